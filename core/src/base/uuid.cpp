/*
 * Makes, reads and writes 16-byte UUIDs. The random and hash-based makers fill the bytes first and
 * then overwrite the six version and variant bits, while the time-ordered one packs its fields
 * directly around them. Reading picks the text form by length alone, strips any wrapper and hands
 * the digits to one shared parser; canonical text is that result written back out.
 */
#include "base/uuid.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/sha256.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

// RAND_bytes reads the kernel's generator; should OpenSSL fail, ask the kernel directly.
// Without any source of randomness no id can be made that would not collide.
void random_bytes(std::uint8_t* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    std::size_t done = 0;
    while (done < n) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues from `done` until the buffer is full.
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "uuid: no random bytes available\n");
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

void set_version_and_variant(Uuid& u, std::uint8_t version) {
    // Replaces only the high four bits here and the high two of byte 8: with version 4, 0xab
    // becomes 0x4b, and a byte 8 of 0xff becomes 0xbf.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | (version << 4));
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);
}

// 32 hex digits, with hyphens after digits 8, 12, 16 and 20 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
    // The length is not checked here: the caller must pass exactly 32 characters, or 36 when
    // `hyphenated`, or the indexing below runs past the end.
    Uuid u;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (s[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int hi = text::hex_value(s[pos]);
        const int lo = text::hex_value(s[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return u;
}

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        // Only `s` is folded, so `prefix` must already be lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

UuidVariant Uuid::variant() const {
    const std::uint8_t b = bytes[8];
    // The tests go from the shortest bit prefix to the longest, and each relies on the earlier
    // ones having failed: 0xa3 has its top bit set, and its top two bits are 10, so it is Rfc.
    if ((b & 0x80) == 0) return UuidVariant::Ncs;
    if ((b & 0xc0) == 0x80) return UuidVariant::Rfc;
    if ((b & 0xe0) == 0xc0) return UuidVariant::Microsoft;
    return UuidVariant::Future;
}

bool Uuid::is_nil() const {
    for (auto b : bytes)
        if (b != 0) return false;
    return true;
}

// Written into its place at once: a session list page writes some two thousand ids, and a
// character at a time was a sixth of the page's objects.
std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    // 32 digits and 4 hyphens make 36. The hyphens are already in place, so the loop merely steps
    // over positions 8, 13, 18 and 23.
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = kHex[bytes[i] >> 4];
        out[at++] = kHex[bytes[i] & 0x0f];
    }
    return out;
}

namespace uuid {

Uuid v4() {
    Uuid u;
    random_bytes(u.bytes.data(), u.bytes.size());
    set_version_and_variant(u, 4);
    return u;
}

Uuid v7_from(std::int64_t unix_ms, std::uint16_t rand_a, std::uint64_t rand_b) {
    constexpr std::uint64_t kMaxTimestamp = (std::uint64_t{1} << 48) - 1;
    // The sign is tested before the cast, because a negative time would turn into a huge unsigned
    // value and be clamped to the largest timestamp instead of 0.
    const std::uint64_t ts =
        unix_ms < 0 ? 0 : (static_cast<std::uint64_t>(unix_ms) > kMaxTimestamp ? kMaxTimestamp : static_cast<std::uint64_t>(unix_ms));
    Uuid u;
    // The most significant byte goes first, so comparing ids byte by byte puts an earlier
    // millisecond before a later one.
    for (int i = 0; i < 6; ++i) u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ts >> (8 * (5 - i)));
    u.bytes[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0f));
    u.bytes[7] = static_cast<std::uint8_t>(rand_a);
    u.bytes[8] = static_cast<std::uint8_t>(0x80 | ((rand_b >> 56) & 0x3f));
    for (int i = 9; i < 16; ++i) u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
    return u;
}

Uuid v7(std::int64_t unix_ms) {
    // Two bytes for rand_a and eight for rand_b; v7_from keeps 74 of these 80 bits. Ids made
    // within the same millisecond are therefore in random order.
    std::uint8_t r[10];
    random_bytes(r, sizeof r);
    const auto rand_a = static_cast<std::uint16_t>(r[0] << 8 | r[1]);
    std::uint64_t rand_b = 0;
    for (int i = 2; i < 10; ++i) rand_b = rand_b << 8 | r[i];
    return v7_from(unix_ms, rand_a, rand_b);
}

Uuid v8_from_sha256(std::span<const std::uint8_t> bytes) {
    const auto d = sha256::digest(bytes);
    Uuid u;
    for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = d[i];
    // Must follow the copy, which would otherwise overwrite the version and variant bits with
    // digest bits.
    set_version_and_variant(u, 8);
    return u;
}

Uuid v8_from_sha256(std::string_view bytes) {
    return v8_from_sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Uuid> parse(std::string_view s) {
    // The accepted lengths differ for each form (38 is 36 plus two braces, 45 is 36 plus the
    // nine-character prefix), so parse_digits gets the exact length it needs. Version and variant
    // are not checked.
    switch (s.size()) {
        case 32:
            return parse_digits(s, false);
        case 36:
            return parse_digits(s, true);
        case 38:
            if (s.front() != '{' || s.back() != '}') return std::nullopt;
            return parse_digits(s.substr(1, 36), true);
        case 45:
            if (!starts_with_ignoring_ascii_case(s, "urn:uuid:")) return std::nullopt;
            return parse_digits(s.substr(9), true);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> canonical(std::string_view text) {
    const auto read = parse(text);
    if (!read) return std::nullopt;
    return read->to_string();
}

}  // namespace uuid
}  // namespace velmora
