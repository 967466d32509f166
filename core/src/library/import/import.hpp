#pragma once
// One logger file into one session of the library. The caller has read the whole file,
// hashed it with sha256_hex, refused it when a live session has that hash
// (sessions::existing_session_for_hash), stored its copy in the sessions folder, and holds
// the library lock for the call. Everything is decided before one deferred transaction
// writes the session, its channels, laps, packed telemetry, lap analyses, clock verdict and
// journaled kart profile; any failure rolls all of it back.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "formats/content_signature.hpp"
#include "library/store/db.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "formats/xrk/xrk_laps.hpp"
#include "formats/xrk/xrz_inflate.hpp"

namespace velmora::library::import {

struct ImportSource {
    // As the caller got it; a Wi-Fi download's staged name still carries its prefix.
    std::string file_name;
    std::filesystem::path stored_path;  // the library's copy, stored in sessions.file_path
    std::optional<std::string> driver_name;  // wins over every other pilot source
};

struct ImportOutcome {
    std::string session_id;
    std::uint64_t lap_count = 0;  // after the re-cut
    std::string lap_cut_source;   // "track_line" or "device"
    bool operator==(const ImportOutcome&) const = default;
};

struct ImportError {
    enum class Kind { UnsupportedFileType, Parse, Inflate, Library, Sqlite, Json };
    Kind kind;
    std::string detail;  // UnsupportedFileType, Sqlite, Json
    std::optional<ParseError> parse;
    std::optional<xrz_inflate::XrzInflateError> inflate;
    std::optional<LibraryError> library;

    static ImportError unsupported(std::string what) { return {Kind::UnsupportedFileType, std::move(what), {}, {}, {}}; }
    static ImportError of_parse(ParseError e) { return {Kind::Parse, {}, std::move(e), {}, {}}; }
    static ImportError of_inflate(xrz_inflate::XrzInflateError e) { return {Kind::Inflate, {}, {}, std::move(e), {}}; }
    static ImportError of_library(LibraryError e) { return {Kind::Library, {}, {}, {}, std::move(e)}; }
    // A statement of the import itself failed; the engine's message.
    static ImportError of_sqlite(const LibraryError& e) { return {Kind::Sqlite, e.message, {}, {}, {}}; }

    // "unsupported file type: {}", "parse: {}", "inflate: {}", "library: {}", "sqlite: {}", "json: {}".
    std::string text() const;
    // What the user sees: a fixed sentence for a file that cannot be read, else text().
    std::string user_text() const;
};

// The largest logger file an import reads: no reader takes in more than this from one file (an
// XRZ inflates to at most this, and the zip readers inflate at most this from an archive).
inline constexpr std::uint64_t kMaxFileBytes = xrz_inflate::kInflateLimit;

// 64 lower-case hex digits: the file's content hash and the key of the duplicate check.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// "xrz" (also for .hrz), "xrk", "drk", "csv" or "zip" from the extension, ASCII letters in
// any case; none for anything else.
std::optional<std::string> file_type_for(std::string_view file_name);

// `clock` gives the moment of parsing and every later "now" of the import.
std::expected<ImportOutcome, ImportError> import_file_hashed(db::Connection& conn, std::span<const std::uint8_t> bytes,
                                                             std::string_view file_hash, const ImportSource& source,
                                                             const Clock& clock);

// A file read into what the transaction stores. Reading needs no library, so a caller may
// parse without the library lock and take it only for store_parsed_file.
struct ParsedFile {
    std::string file_name;  // the device file name (the download prefix stripped)
    TelemetryData data;
    std::string file_type;
    std::optional<xrk_parser::StartPoint> device_start;  // XRK family only
    std::optional<content_signature::SessionFingerprint> fingerprint;  // only when complete
    std::uint64_t file_size = 0;
};

// The first half of import_file_hashed: the name, the type, the fingerprint and the reader.
// A reader's refusal is logged as import_file_hashed logs it.
std::expected<ParsedFile, ImportError> parse_file(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                                  const Clock& clock);
// The second half: the transaction, with `source.file_name` replaced by the parsed name.
std::expected<ImportOutcome, ImportError> store_parsed_file(db::Connection& conn, ParsedFile parsed,
                                                            std::string_view file_hash, const ImportSource& source,
                                                            const Clock& clock);

// The transaction on its own, for a file already read: `source.file_name` is already the
// device file name; `device_start` exists for the XRK family only.
std::expected<ImportOutcome, ImportError> store_parsed_session(
    db::Connection& conn, TelemetryData parsed, std::string_view file_hash, std::string_view file_type,
    std::optional<xrk_parser::StartPoint> device_start, const ImportSource& source, std::uint64_t file_size,
    std::optional<content_signature::SessionFingerprint> fingerprint, const Clock& clock);

// RFC 3339 with a fraction only when it is not zero and "Z" for a zero offset; none for a
// year outside 0..9999.
std::optional<std::string> rfc3339_text(const OffsetDateTime& t);

}  // namespace velmora::library::import
