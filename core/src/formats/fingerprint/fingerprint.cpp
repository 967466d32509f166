/*
 * Picks a reader by file type and returns the signature it extracts. extract_fingerprint looks the
 * type up in kReaders, and the chosen function passes errors on as text prefixed with the step
 * that failed. A type without a signature yields an empty optional, which is a success and not an
 * error.
 */
#include "formats/fingerprint/fingerprint.hpp"

#include <fmt/format.h>

#include "formats/csv/aim_csv.hpp"
#include "formats/csv/csv_fingerprint.hpp"
#include "formats/xrk/xrk_parser.hpp"
#include "formats/xrk/xrz_inflate.hpp"

namespace velmora::fingerprint {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The chunked XRK test and reader shared by "xrk", "drk" and the inflated "xrz".
std::expected<content_signature::SessionFingerprint, ParseError> chunked(Bytes data) {
    // Tested first so that other data gets a plain message instead of going to the chunk reader.
    if (!xrk_parser::is_chunked_xrk(data))
        return std::unexpected(ParseError::invalid_data("Invalid XRK file: not a chunked file"));
    return xrk_parser::read_chunked_fingerprint(data);
}

// Also serves "drk", so failures of that type read "xrk fingerprint failed" as well.
FingerprintOutcome from_xrk(Bytes data) {
    auto fp = chunked(data);
    if (!fp) return std::unexpected(fmt::format("xrk fingerprint failed: {}", fp.error().text()));
    return *fp;
}

// Inflating and reading fail with different prefixes, so the text tells a broken container from
// broken content.
FingerprintOutcome from_xrz(Bytes data) {
    auto inflated = xrz_inflate::inflate_xrz(data);
    if (!inflated) return std::unexpected(fmt::format("xrz inflate failed: {}", inflated.error().text()));
    auto fp = chunked(*inflated);
    if (!fp) return std::unexpected(fmt::format("xrz fingerprint failed: {}", fp.error().text()));
    return *fp;
}

// An AiM export by its first line; every other CSV, also one whose first line does not read,
// is read as a generic log.
FingerprintOutcome from_csv(Bytes data) {
    // Needs both a successful test and a true answer. Once a file is taken for an AiM export, a
    // failure there is final: the generic reader is not tried.
    if (const auto aim = parser::is_aim_csv(data); aim && *aim) {
        auto fp = parser::read_aim_csv_fingerprint(data);
        if (!fp) return std::unexpected(fmt::format("AiM CSV fingerprint failed: {}", fp.error().text()));
        return *fp;
    }
    auto fp = parser::read_generic_csv_fingerprint(data);
    if (!fp) return std::unexpected(fmt::format("generic CSV fingerprint failed: {}", fp.error().text()));
    return *fp;
}

FingerprintOutcome none(Bytes) { return std::optional<content_signature::SessionFingerprint>(); }

struct Reader {
    std::string_view type;
    FingerprintOutcome (*read)(Bytes);
};

// A new type needs one entry here. Names are matched exactly, case included, and the function must
// have the signature of Reader::read.
constexpr Reader kReaders[] = {
    {"xrk", from_xrk}, {"drk", from_xrk}, {"xrz", from_xrz}, {"csv", from_csv}, {"zip", none},
};

}  // namespace

FingerprintOutcome extract_fingerprint(std::span<const std::uint8_t> data, std::string_view file_type) {
    for (const auto& r : kReaders) {
        if (r.type == file_type) return r.read(data);
    }
    return std::optional<content_signature::SessionFingerprint>();
}

}  // namespace velmora::fingerprint
