/*
 * Opens ZIP data held in memory through libzip, lists and reads its entries under size limits, and
 * finds a .drk and a .rrk entry that share a stem. Classification and extraction both start by
 * scanning the raw bytes for the declared entry count, and only then let libzip open the archive
 * and collect stems. Classification stops at comparing stems; extraction goes on to read both
 * entries against one shared budget. An open archive borrows the caller's bytes, which must
 * outlive it.
 */
#include "formats/zip_kind.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zip.h>

#include "base/le_bytes.hpp"
#include "formats/parse_limits.hpp"
#include "base/text.hpp"

namespace velmora::zip_kind {

namespace {

// The record is 22 bytes and its comment at most 65535, so 65557 is the largest; this leaves 15
// bytes more.
constexpr std::size_t kTailBytes = 65572;  // the largest EOCD record with its comment, and a little
constexpr std::size_t kWindowBytes = 65536;
constexpr std::size_t kEocdBytes = 22;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndOfDirectory = 0x06054B50;

bool signature_at(std::span<const std::uint8_t> d, std::size_t pos, std::uint32_t sig) {
    return le_bytes::read_u32le(d, pos) == sig;
}

// The last central-directory header signature lying wholly before `end`, searched backwards
// in 64 KiB windows that overlap by 3 bytes.
std::optional<std::size_t> last_header_before(std::span<const std::uint8_t> d, std::size_t end) {
    std::size_t window_end = end;
    while (window_end >= 4) {
        const std::size_t window_start = window_end > kWindowBytes ? window_end - kWindowBytes : 0;
        // Starts at window_end - 4, the last position where four bytes still fit, and p-- tests
        // before it steps, so the unsigned p does not wrap at 0.
        for (std::size_t p = window_end - 4 + 1; p-- > window_start;) {
            if (d[p] == 'P' && signature_at(d, p, kCentralHeader)) return p;
        }
        if (window_start == 0) break;
        // The next window's first candidate is window_start - 1, so a signature straddling the
        // boundary is still tested, and no position is tested twice.
        window_end = window_start + 3;
    }
    return std::nullopt;
}

// Each entry pairs a lower-case base name without its extension with the entry's archive index.
// Duplicates are kept, in archive order.
struct Stems {
    std::vector<std::pair<std::string, std::uint64_t>> drk;
    std::vector<std::pair<std::string, std::uint64_t>> rrk;
};

// Steps shared by the verdict and the extraction: pre-check, open, entry count, stems.
std::optional<std::pair<ZipArchive, Stems>> open_with_stems(std::span<const std::uint8_t> data) {
    if (!check_declared_entries(data)) return std::nullopt;
    auto archive = ZipArchive::open(data);
    if (!archive) return std::nullopt;
    const std::uint64_t count = archive->entry_count();
    // This is the count libzip arrived at, which can differ from the one scanned out of the raw
    // bytes. It is tested before the loop because each name lookup there also opens the entry.
    if (count > parse_limits::MAX_ZIP_ENTRIES.value) {
        (void)parse_limits::limit_exceeded(parse_limits::MAX_ZIP_ENTRIES, count);
        return std::nullopt;
    }
    Stems stems;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto base = archive->entry_base_name(i);
        if (!base) continue;
        if (base->ends_with(".drk")) {
            // logs/Run1.DRK is stored as run1. Directories are gone by now, so files from
            // different folders can match.
            stems.drk.emplace_back(base->substr(0, base->size() - 4), i);
        } else if (base->ends_with(".rrk")) {
            stems.rrk.emplace_back(base->substr(0, base->size() - 4), i);
        }
    }
    return std::make_pair(std::move(*archive), std::move(stems));
}

}  // namespace

std::expected<void, ParseError> check_declared_entries(std::span<const std::uint8_t> data) {
    using parse_limits::MAX_ZIP_ENTRIES;
    const std::size_t n = data.size();
    const std::size_t tail_start = n > kTailBytes ? n - kTailBytes : 0;
    // A long comment can push the whole directory ahead of the tail, so the search is seeded from
    // the bytes before it. With a 65535-byte comment, only 15 tail bytes precede the end record.
    std::optional<std::size_t> latest_header = last_header_before(data, tail_start);
    std::uint64_t declared = 0;
    for (std::size_t p = tail_start; p + kEocdBytes <= n; ++p) {
        if (signature_at(data, p, kCentralHeader)) {
            latest_header = p;
        } else if (signature_at(data, p, kEndOfDirectory)) {
            const std::uint16_t on_disk = le_bytes::load_u16(data.data() + p + 8);
            const std::uint16_t total = le_bytes::load_u16(data.data() + p + 10);
            const std::uint32_t size = le_bytes::load_u32(data.data() + p + 12);
            const std::uint32_t offset = le_bytes::load_u32(data.data() + p + 16);
            // These all-ones values mean the real figures are in a ZIP64 record. That record is
            // not read here, so the data is refused.
            if (total == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF)
                return std::unexpected(parse_limits::limit_exceeded(MAX_ZIP_ENTRIES, 65535));
            // An end record counts only if a directory header was seen before it, at or after the
            // directory offset it declares. With a header at 900, an offset of 800 counts and one
            // of 1000 does not.
            if (latest_header && total != 0 && *latest_header >= offset) {
                // Several end records may qualify, so their counts are added up, taking the larger
                // of the two fields from each.
                declared += std::max(on_disk, total);
                if (declared > MAX_ZIP_ENTRIES.value)
                    return std::unexpected(parse_limits::limit_exceeded(MAX_ZIP_ENTRIES, declared));
            }
        }
    }
    return {};
}

std::optional<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> data) {
    auto archive = open_or_reason(data);
    if (!archive) return std::nullopt;
    return std::move(*archive);
}

std::expected<ZipArchive, std::string> ZipArchive::open_or_reason(std::span<const std::uint8_t> data) {
    zip_error_t error;
    zip_error_init(&error);
    const auto fail = [&error] {
        // Copied before zip_error_fini, which may free the text.
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(reason));
    };
    // The 0 tells libzip not to free the buffer; it still reads from it for as long as the archive
    // is open.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!source) return fail();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // zip_open_from_source takes over the source only on success, so a failed open must free
        // it here.
        zip_source_free(source);
        return fail();
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

// The source is left null, so its destructor does not discard the same archive again.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t ZipArchive::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    // libzip gives -1 for a null archive, so a moved-from object reports no entries.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipArchive::entry_name(std::uint64_t index) const {
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (!name) return std::nullopt;
    std::string text(name);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> ZipArchive::located_entry_name(std::uint64_t index) const {
    auto name = entry_name(index);
    if (!name) return std::nullopt;
    // libzip finds an entry's local header only on the first read of its data.
    zip_file_t* file = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (!file) return std::nullopt;
    std::uint8_t probe = 0;
    const zip_int64_t got = zip_fread(file, &probe, 1);
    zip_fclose(file);
    // An empty entry reads 0 bytes and is kept; only a read error drops the name. Reading in
    // compressed form means nothing has to be inflated for the probe.
    if (got < 0) return std::nullopt;
    return name;
}

std::optional<std::string> ZipArchive::entry_base_name(std::uint64_t index) const {
    auto name = located_entry_name(index);
    if (!name) return std::nullopt;
    return text::to_lower(base_name(*name));
}

// Returns a view into the argument, which must stay alive. A name ending in a slash gives an empty
// result.
std::string_view base_name(std::string_view entry_name) {
    const auto slash = entry_name.rfind('/');
    return slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
}

std::expected<std::vector<std::uint8_t>, EntryReadError> read_entry(const ZipArchive& archive, std::uint64_t index,
                                                                    std::uint64_t budget) {
    using Kind = EntryReadError::Kind;
    zip_file_t* file = zip_fopen_index(archive.handle(), index, 0);
    if (!file) return std::unexpected(EntryReadError{Kind::Open, zip_strerror(archive.handle())});
    std::vector<std::uint8_t> out;
    zip_stat_t st;
    zip_stat_init(&st);
    // The declared size is the file's word: it only sizes the buffer when within the budget.
    if (zip_stat_index(archive.handle(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= budget)
        out.reserve(static_cast<std::size_t>(st.size));
    std::vector<std::uint8_t> buf(65536);
    // One byte past the budget is enough to prove an overrun: with a budget of 10, reading stops
    // at 11 bytes and the reported size is 11, whatever the entry's full length. UINT64_MAX is
    // kept as it is because adding 1 would wrap to 0 and read nothing.
    const std::uint64_t most = budget == UINT64_MAX ? budget : budget + 1;
    while (out.size() < most) {
        const zip_int64_t got = zip_fread(file, buf.data(), std::min<std::uint64_t>(buf.size(), most - out.size()));
        if (got < 0) {
            // The message must be fetched while the file is still open.
            EntryReadError error{Kind::Read, zip_file_strerror(file)};
            zip_fclose(file);
            return std::unexpected(std::move(error));
        }
        if (got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    zip_fclose(file);
    if (out.size() > budget) return std::unexpected(EntryReadError{Kind::OverBudget, {}, out.size()});
    return out;
}

std::optional<std::vector<std::uint8_t>> read_entry_bytes(const ZipArchive& archive, std::uint64_t index,
                                                          std::uint64_t budget) {
    auto content = read_entry(archive, index, budget);
    if (!content) return std::nullopt;
    return std::move(*content);
}

ZipKind classify_zip_kind(std::span<const std::uint8_t> data) {
    auto opened = open_with_stems(data);
    if (!opened) return ZipKind::Other;
    const Stems& s = opened->second;
    if (s.drk.empty() && s.rrk.empty()) return ZipKind::Other;
    // Only names are compared, so a pair found here can still fail extraction when its content
    // cannot be read or exceeds the budget.
    for (const auto& d : s.drk) {
        for (const auto& r : s.rrk) {
            if (d.first == r.first) return ZipKind::DrkRrkPair;
        }
    }
    return ZipKind::IncompletePair;
}

std::optional<DrkRrkPair> extract_drk_rrk_pair(std::span<const std::uint8_t> data) {
    return extract_drk_rrk_pair(data, parse_limits::DRK_RRK_MAX_INFLATED.value);
}

std::optional<DrkRrkPair> extract_drk_rrk_pair(std::span<const std::uint8_t> data, std::uint64_t budget) {
    auto opened = open_with_stems(data);
    if (!opened) return std::nullopt;
    const ZipArchive& archive = opened->first;
    const Stems& s = opened->second;
    for (const auto& d : s.drk) {
        for (const auto& r : s.rrk) {
            if (d.first != r.first) continue;
            // Only the first pair is tried.
            auto drk = read_entry_bytes(archive, d.second, budget);
            if (!drk) return std::nullopt;
            // The second file gets what the first left over: 60 bytes used from a budget of 100
            // leave 40. The subtraction cannot wrap, as read_entry returns no more than its
            // budget.
            auto rrk = read_entry_bytes(archive, r.second, budget - drk->size());
            if (!rrk) return std::nullopt;
            return DrkRrkPair{std::move(*drk), std::move(*rrk)};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::zip_kind
