#pragma once
// UUIDs (RFC 9562): random version 4, time-ordered version 7, version 8 derived from
// SHA-256; read in the four usual text forms, always written lower-case hyphenated.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

enum class UuidVariant { Ncs, Rfc, Microsoft, Future };

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};  // network order, as in the text
    // Byte order, which is also the order of the lower-case text.
    auto operator<=>(const Uuid&) const = default;

    // The high four bits of byte 6 (meaningful for the Rfc variant).
    int version() const { return bytes[6] >> 4; }
    UuidVariant variant() const;
    bool is_nil() const;
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
    std::string to_string() const;
};

namespace uuid {

// 122 random bits from the system's cryptographic generator.
Uuid v4();

// 48-bit big-endian Unix milliseconds (negative times count as 0, times past 48 bits
// stop at its largest value), version 7, 12 bits `rand_a`, the variant 10, 62 bits `rand_b`;
// the bits of rand_a and rand_b above those widths are ignored.
Uuid v7_from(std::int64_t unix_ms, std::uint16_t rand_a, std::uint64_t rand_b);
// The same with random bits.
Uuid v7(std::int64_t unix_ms);

// The first 16 bytes of SHA-256(bytes), with version 8 in the high four bits of byte 6 and
// the variant 10 in the high two bits of byte 8. The same bytes always give the same id.
Uuid v8_from_sha256(std::span<const std::uint8_t> bytes);
Uuid v8_from_sha256(std::string_view bytes);

// Hyphenated (8-4-4-4-12), hyphenated in braces, hyphenated after "urn:uuid:" (the prefix
// in either case), or 32 plain hex digits; hex digits of either case. No blanks around.
std::optional<Uuid> parse(std::string_view text);

inline std::string to_string(const Uuid& u) { return u.to_string(); }

// An id from outside as it is stored: any form `parse` reads, in the lower-case hyphenated
// form; none for a text that is no UUID.
std::optional<std::string> canonical(std::string_view text);

}  // namespace uuid
}  // namespace velmora

template <>
struct std::hash<velmora::Uuid> {
    std::size_t operator()(const velmora::Uuid& u) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
        for (auto b : u.bytes) h = (h ^ b) * 0x100000001b3ull;
        return static_cast<std::size_t>(h);
    }
};
