#pragma once
// Zip archives held in memory: the declared-entry pre-check that every zip routine runs
// first, an archive handle over the bytes, and the verdict on a legacy .drk+.rrk pair.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/parse_error.hpp"

struct zip;  // libzip's archive

namespace velmora::zip_kind {

enum class ZipKind : std::uint8_t { DrkRrkPair = 0, IncompletePair = 1, Other = 2 };

// Refuses, before the zip reader sees the archive, one whose end-of-central-directory
// records declare more than MAX_ZIP_ENTRIES entries or that is marked ZIP64, so that a forged
// directory cannot make the reader allocate for millions of entries.
std::expected<void, ParseError> check_declared_entries(std::span<const std::uint8_t> data);

// A libzip archive over caller-owned bytes, read only.
class ZipArchive {
public:
    // Runs no pre-check of its own; none when the archive does not open.
    static std::optional<ZipArchive> open(std::span<const std::uint8_t> data);
    // The same, with the zip reader's reason when the archive does not open.
    static std::expected<ZipArchive, std::string> open_or_reason(std::span<const std::uint8_t> data);
    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    std::uint64_t entry_count() const;
    // The stored name as UTF-8, decoded as code page 437 when it is not UTF-8.
    std::optional<std::string> entry_name(std::uint64_t index) const;
    // entry_name of an entry whose local header can be found; none otherwise. The entry lists
    // of every zip routine leave the other entries out.
    std::optional<std::string> located_entry_name(std::uint64_t index) const;
    // The part after the last "/" of the name, fully lower-cased; none when the name does not
    // decode or the entry's local header cannot be found.
    std::optional<std::string> entry_base_name(std::uint64_t index) const;
    ::zip* handle() const { return archive_; }

private:
    explicit ZipArchive(::zip* archive) : archive_(archive) {}
    ::zip* archive_ = nullptr;
};

// The part of an entry name after its last "/", the whole name when there is none.
std::string_view base_name(std::string_view entry_name);

struct EntryReadError {
    enum class Kind : std::uint8_t { Open, Read, OverBudget };
    Kind kind;
    std::string reason;            // the zip reader's words for Open and Read
    std::uint64_t bytes_read = 0;  // OverBudget: budget + 1, the bytes that showed it
};

// The entry's whole inflated content (a failed inflation or checksum is a Read error); at
// most budget + 1 bytes are ever inflated.
std::expected<std::vector<std::uint8_t>, EntryReadError> read_entry(const ZipArchive& archive, std::uint64_t index,
                                                                    std::uint64_t budget);
// read_entry without the reason: none on any failure.
std::optional<std::vector<std::uint8_t>> read_entry_bytes(const ZipArchive& archive, std::uint64_t index,
                                                          std::uint64_t budget);

// Decides by entry names alone; every problem answers Other.
ZipKind classify_zip_kind(std::span<const std::uint8_t> data);

struct DrkRrkPair {
    std::vector<std::uint8_t> drk;
    std::vector<std::uint8_t> rrk;
};

// The first .drk entry with a .rrk of the same stem, both inflated within `budget` bytes
// together; none on any problem.
std::optional<DrkRrkPair> extract_drk_rrk_pair(std::span<const std::uint8_t> data);
std::optional<DrkRrkPair> extract_drk_rrk_pair(std::span<const std::uint8_t> data, std::uint64_t budget);

}  // namespace velmora::zip_kind
