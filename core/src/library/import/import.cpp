/*
 * Turns the bytes of one logger file into a parsed session and hands it to the transaction that
 * stores it. The extension alone picks the type, the type picks a reader, and the reader's data
 * travels on as a ParsedFile, so the parsing half touches no database and the storing half takes
 * over what it produced. Failures of a reader keep their own kind inside ImportError, which later
 * decides both what is logged and which sentence the user sees.
 */
#include "library/import/import.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "formats/fingerprint/fingerprint.hpp"
#include "base/logging.hpp"
#include "formats/parse_limits.hpp"
#include "formats/csv/aim_csv.hpp"
#include "formats/csv/generic_csv.hpp"
#include "session/session_name.hpp"
#include "base/sha256.hpp"
#include "formats/alfano/alfano.hpp"
#include "formats/drk_rrk/drk_rrk.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "formats/xrk/xrk_parser.hpp"
#include "formats/zip_kind.hpp"

namespace velmora::library::import {
namespace {

constexpr std::string_view kUnreadableText =
    "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading the "
    "same file again will give the same result.";
// Compared character for character with the message of an InvalidData parse error in user_text. If
// the two texts differ, the user gets the technical message instead of the fixed sentence.
constexpr std::string_view kNotChunked = "Invalid XRK file: not a chunked file";

struct Parsed {
    TelemetryData data;
    std::string file_type;
    std::optional<xrk_parser::StartPoint> device_start;
};

// `type` must be a value that file_type_for returns: whatever is not xrz, xrk, drk or csv falls
// through to the zip branch without a further check. `now` is passed on to the readers, except the
// Alfano one, which takes no time.
std::expected<Parsed, ImportError> read_file(std::span<const std::uint8_t> bytes, const std::string& type,
                                             UtcTime now) {
    const auto parse_failed = [](ParseError e) { return std::unexpected(ImportError::of_parse(std::move(e))); };
    if (type == "xrz") {
        auto inflated = xrz_inflate::inflate_xrz(bytes);
        if (!inflated) return std::unexpected(ImportError::of_inflate(std::move(inflated.error())));
        // The start point is read from the inflated bytes, the same ones parse_xrk gets, not from
        // the compressed input.
        const auto start = xrk_parser::read_device_start_point(*inflated);
        auto data = xrk_parser::parse_xrk(*inflated, now);
        if (!data) return parse_failed(std::move(data.error()));
        return Parsed{std::move(*data), type, start};
    }
    if (type == "xrk" || type == "drk") {
        auto data = xrk_parser::parse_xrk(bytes, now);
        if (!data) return parse_failed(std::move(data.error()));
        return Parsed{std::move(*data), type, xrk_parser::read_device_start_point(bytes)};
    }
    if (type == "csv") {
        // Two answers in one: the outer result says whether the check itself failed, the inner
        // bool whether the file is AiM's. A failed check ends the import and does not fall back to
        // the generic reader.
        auto aim = parser::is_aim_csv(bytes);
        if (!aim) return parse_failed(std::move(aim.error()));
        auto data = *aim ? parser::parse_aim_csv(bytes, now) : parser::parse_generic_csv(bytes, now);
        if (!data) return parse_failed(std::move(data.error()));
        return Parsed{std::move(*data), type, std::nullopt};
    }
    // "zip"
    switch (zip_kind::classify_zip_kind(bytes)) {
        // A recognised pair is decided before the Alfano check. The result carries the type
        // "drk_rrk" in place of "zip", and that is what the session row stores.
        case zip_kind::ZipKind::DrkRrkPair: {
            auto pair = zip_kind::extract_drk_rrk_pair(bytes);
            if (!pair)
                return parse_failed(ParseError::limit(
                    fmt::format("DRK_RRK_MAX_INFLATED is {}, or an entry of the .drk+.rrk pair does not read",
                                parse_limits::DRK_RRK_MAX_INFLATED.value)));
            auto data = drk_rrk::decode_drk_rrk(pair->drk, pair->rrk, now);
            if (!data) return parse_failed(std::move(data.error()));
            return Parsed{std::move(*data), "drk_rrk", std::nullopt};
        }
        // Half a pair is refused here with advice to the user; falling through would end in the
        // vaguer refusal for unknown zip contents.
        case zip_kind::ZipKind::IncompletePair:
            return std::unexpected(ImportError::unsupported(
                "legacy AiM import needs both the .drk and .rrk in the zip - add the missing file and import the zip "
                "again"));
        case zip_kind::ZipKind::Other: break;
    }
    if (!parser::is_alfano_zip(bytes))
        return std::unexpected(ImportError::unsupported("zip without a known .drk+.rrk pair or Alfano contents"));
    auto data = parser::parse_alfano_zip(bytes);
    if (!data) return parse_failed(std::move(data.error()));
    return Parsed{std::move(*data), type, std::nullopt};
}

// Only a parse limit and a failed inflate are logged; other refusals reach the caller without a
// log line. The kind is tested before `parse` or `inflate` is dereferenced, because each is filled
// only for its own kind.
void log_refusal(const ImportError& e, std::string_view file) {
    auto logger = logging::get("velmora::library::import");
    if (e.kind == ImportError::Kind::Parse && e.parse->kind == ParseError::Kind::Limit)
        logger->warn("the import refused a file past a parse limit file={} limit={}", file, e.parse->message);
    else if (e.kind == ImportError::Kind::Inflate)
        logger->warn("the import refused a compressed file that did not inflate file={} reason={}", file,
                     e.inflate->text());
}

}  // namespace

std::string ImportError::text() const {
    switch (kind) {
        case Kind::UnsupportedFileType: return "unsupported file type: " + detail;
        case Kind::Parse: return "parse: " + parse->text();
        case Kind::Inflate: return "inflate: " + inflate->text();
        case Kind::Library: return "library: " + library->text();
        case Kind::Sqlite: return "sqlite: " + detail;
        case Kind::Json: return "json: " + detail;
    }
    // Reached only if `kind` holds a value outside the enumerators, since each of them returns
    // above.
    return detail;
}

// Limit errors, failed inflates and files that are not chunked share one fixed sentence. Other
// errors, such as an unsupported type, show text() unchanged, so the wording there is user-visible
// too.
std::string ImportError::user_text() const {
    const bool unreadable =
        kind == Kind::Inflate ||
        (kind == Kind::Parse && (parse->kind == ParseError::Kind::Limit ||
                                 (parse->kind == ParseError::Kind::InvalidData && parse->message == kNotChunked)));
    return unreadable ? std::string(kUnreadableText) : text();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return sha256::to_hex(sha256::digest(bytes)); }

std::optional<std::string> file_type_for(std::string_view file_name) {
    // The last dot counts: "run.1.XRK" gives "xrk", while "run" and "run." give none.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
    const std::string ext = text::ascii_lower(file_name.substr(dot + 1));
    if (ext == "xrz" || ext == "hrz") return "xrz";
    if (ext == "xrk" || ext == "drk" || ext == "csv" || ext == "zip") return ext;
    return std::nullopt;
}

// The type comes from the stripped device name, not from the name as the caller got it. An
// unsupported name is refused before the bytes are looked at.
std::expected<ParsedFile, ImportError> parse_file(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                                  const Clock& clock) {
    std::string name = session_name::device_filename(file_name);
    const auto type = file_type_for(name);
    if (!type) return std::unexpected(ImportError::unsupported(std::move(name)));

    std::optional<content_signature::SessionFingerprint> fingerprint;
    // A fingerprint is optional: a failed, empty or partial one leaves the field unset and the
    // import goes on. It is kept only with both a UTC start and a first GPS fix.
    if (auto taken = fingerprint::extract_fingerprint(bytes, *type); taken && *taken && (*taken)->start_time_utc &&
                                                                      (*taken)->first_gps)
        fingerprint = std::move(**taken);

    auto parsed = read_file(bytes, *type, clock.now_utc());
    if (!parsed) {
        log_refusal(parsed.error(), name);
        return std::unexpected(std::move(parsed.error()));
    }
    // The size is that of the file as received, so for an XRZ it is the compressed size.
    return ParsedFile{std::move(name),          std::move(parsed->data),  std::move(parsed->file_type),
                      parsed->device_start,     std::move(fingerprint),   bytes.size()};
}

std::expected<ImportOutcome, ImportError> store_parsed_file(db::Connection& conn, ParsedFile parsed,
                                                            std::string_view file_hash, const ImportSource& source,
                                                            const Clock& clock) {
    // The source is const and its stored path and driver name are still needed, so a copy takes
    // the parsed name.
    ImportSource stripped = source;
    stripped.file_name = std::move(parsed.file_name);
    return store_parsed_session(conn, std::move(parsed.data), file_hash, parsed.file_type, parsed.device_start,
                                stripped, parsed.file_size, std::move(parsed.fingerprint), clock);
}

std::expected<ImportOutcome, ImportError> import_file_hashed(db::Connection& conn, std::span<const std::uint8_t> bytes,
                                                             std::string_view file_hash, const ImportSource& source,
                                                             const Clock& clock) {
    auto parsed = parse_file(bytes, source.file_name, clock);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return store_parsed_file(conn, std::move(*parsed), file_hash, source, clock);
}

std::optional<std::string> rfc3339_text(const OffsetDateTime& t) {
    return rfc3339::format(t, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
}

}  // namespace velmora::library::import
