/*
 * Brings sessions from the cloud into the local library, one id after another. download_pass runs
 * the reference passes first, then for each id streams the file into a staging folder of its own,
 * checks it against the cloud's length and hash, and imports and links it under the library lock.
 * Each fetch ends in one FetchOutcome, which decides whether the pass records a result and goes on
 * or ends early. The stop flag in the control is shared by the loop, the transfer and the class
 * read. Network waits for files and classes happen without the library lock.
 */
#include "commands/sessions_download.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/session_class.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "clock/cloud_clock.hpp"
#include "cloud/cloud_call.hpp"
#include "http/http_stream.hpp"
#include "commands/devices/logger.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/import/import.hpp"
#include "library/sessions/session_class.hpp"
#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"
#include "seam/media.hpp"
#include "server/server_check.hpp"
#include "status/cloud_reachability.hpp"
#include "sync/hidden_sessions.hpp"
#include "sync/sessions_down_records.hpp"
#include "sync/sessions_not_here.hpp"

namespace velmora::sync_sessions_down {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kCancelled = "The download was cancelled.";
// Serves twice: as the message of a "not_stored" result and as the exact text a 404 body is
// compared with. Changing a character here alone would make such answers count as a session that
// is gone.
constexpr std::string_view kNotStoredText = "The original file of this session is not stored on the server.";
// Bounds the memory a 404 answer's body may take, since that body is collected whole before it is
// parsed.
constexpr std::size_t kErrorBodyCap = 65'536;

// A session file is taken whole by the import only up to its limit: a larger one from the
// cloud is refused before it fills the drive.
constexpr std::uint64_t kFileCap = library::import::kMaxFileBytes;

std::string file_too_large() {
    return fmt::format("The cloud's file is larger than {}, the most a session file may be. Nothing was imported.",
                       commands::library::human_bytes(kFileCap));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares against the room left rather than adding first, because an unsigned sum would wrap
    // to a small number. With b = 5 and a two below the maximum, a is greater than maximum - 5, so
    // the maximum is returned.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A header's first value, only when every byte is a tab or visible ASCII.
std::optional<std::string> clean_header(const http::Headers& headers, const std::string& name) {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    // One byte out of range drops the whole value, which callers then treat like a missing header.
    // A file name sent as raw UTF-8 therefore counts as no name, while a percent-encoded one
    // passes.
    for (unsigned char c : it->second)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return it->second;
}

http::HttpRequest bearer_get(const sync::PassClient& client, std::string path) {
    http::HttpRequest request;
    request.url = cloud::cloud_url(client.base_url, path);
    request.headers.emplace_back("Authorization", "Bearer " + client.token);
    return request;
}

// Called for each status, errors included: even a 401 or a 500 shows that the cloud was reached.
void note_answer(const http::Headers& headers) {
    status::mark_cloud_answered();
    clock::note_answer(headers);
}

// A transport failure of the fetch: building, redirect and time-outs after connecting are
// failures of this file; everything else means the cloud could not be reached.
constexpr std::string_view kIncomplete = "The download from the cloud was incomplete. Nothing was imported.";

// The choice matters to the whole pass: Failed costs only this file and the loop goes on, while
// NoAnswer ends the pass as offline. Building is tested first so that a request that could not be
// made is not taken for an unreachable cloud.
FetchOutcome classify(const http::HttpFailure& failure) {
    const std::string text = sync::transport_error_message(failure);
    if (failure.kind == http::FailureKind::Building) return fetch::Failed{text};
    if (sync::is_no_answer(failure)) return fetch::NoAnswer{text};
    return fetch::Failed{text};
}

std::string could_not_write(const fs::path& path, const std::string& error) {
    return fmt::format("could not write {}: {}", path.string(), error);
}

}  // namespace

// Brings an id to one spelling, so that sizes given under another letter case or with spaces
// around still match. Text that is no uuid is trimmed and lowered instead, which lets an invalid
// id find its size too.
std::string size_key(std::string_view text) {
    const auto trimmed = text::trim(text);
    if (auto id = uuid::parse(trimmed)) return id->to_string();
    return lower_ascii(trimmed);
}

// The total is usable only if each id has a size; one gap clears `complete` and the pass then
// reports no total. An id listed twice is counted twice, matching the loop that handles it twice.
// For sizes 100 and 300 the total is 400; without the second it stays at 100 and is marked
// incomplete.
PassSizes PassSizes::make(const std::vector<std::string>& ids, const std::map<std::string, std::uint64_t>& given) {
    PassSizes out;
    for (const auto& [k, v] : given)
        if (v > 0) out.sizes[size_key(k)] = v;
    for (const auto& id : ids) {
        const auto size = out.size_of(id);
        if (!size) out.complete = false;
        else out.total = saturating_add(out.total, *size);
    }
    return out;
}

std::optional<std::uint64_t> PassSizes::size_of(std::string_view id) const {
    const auto it = sizes.find(size_key(id));
    if (it == sizes.end()) return std::nullopt;
    return it->second;
}

CloudDownloadResult CloudDownloadResult::failed(std::string cloud_id, std::string message) {
    return {std::move(cloud_id), "failed", std::nullopt, 0, std::move(message)};
}

CloudDownloadResult already_here(std::string cloud_id, std::string session_id) {
    return {std::move(cloud_id), "already_here", std::move(session_id), 0, std::string("Already on this computer.")};
}

// Absent values are written as null rather than left out, so the keys are the same for each
// outcome.
Json CloudDownloadResult::to_value() const {
    Json o = Json::object();
    o["cloud_id"] = cloud_id;
    o["outcome"] = outcome;
    o["session_id"] = session_id ? Json(*session_id) : Json(nullptr);
    o["lap_count"] = lap_count;
    o["message"] = message ? Json(*message) : Json(nullptr);
    return o;
}

Json CloudDownloadReport::to_value() const {
    Json o = Json::object();
    Json list = Json::array();
    for (const auto& r : results) list.push_back(r.to_value());
    o["results"] = std::move(list);
    o["offline"] = offline;
    o["unauthorized"] = unauthorized;
    o["cancelled"] = cancelled;
    o["stopped"] = stopped;
    o["message"] = message ? Json(*message) : Json(nullptr);
    return o;
}

Json CloudDownloadProgress::to_value() const {
    Json o = Json::object();
    o["cloud_id"] = cloud_id;
    o["index"] = index;
    o["total"] = total;
    o["received"] = received;
    o["expected"] = expected;
    o["done_bytes"] = done_bytes;
    o["total_bytes"] = total_bytes ? Json(*total_bytes) : Json(nullptr);
    o["phase"] = phase;
    return o;
}

// Removes the folder with all it holds, so a fetch that fails halfway leaves no part file behind.
// An empty path owns nothing. The file rule is asked first, and if it refuses, the folder stays
// where it is; errors of the removal are ignored because a destructor has no way to report them.
StagingDir::~StagingDir() {
    if (path_.empty()) return;
    if (!library::file_rule::check_io(path_)) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Walks the parts between semicolons. A usable "filename*=" wins at once, wherever it stands,
// while a plain "filename=" is only remembered and a later one replaces it. For `attachment;
// filename="a.csv"; filename*=UTF-8''b%20c.csv` the second part sets a.csv as the candidate, then
// the third is cut after the two quotes, decoded and returned as "b c.csv".
std::optional<std::string> filename_from_disposition(std::string_view value) {
    std::optional<std::string> candidate;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto semi = value.find(';', start);
        const auto end = semi == std::string_view::npos ? value.size() : semi;
        const std::string_view part = text::trim(value.substr(start, end - start));
        start = end + 1;
        if (!part.empty()) {
            // The prefix compared is ten characters long, the length of "filename*="; the plain
            // form below takes nine. The min keeps a shorter part whole.
            const std::string key = lower_ascii(part.substr(0, std::min<std::size_t>(part.size(), 10)));
            if (key == "filename*=") {
                std::string_view rest = part.substr(10);
                if (const auto quotes = rest.find("''"); quotes != std::string_view::npos) rest = rest.substr(quotes + 2);
                std::string decoded = seam::media::percent_decode(rest);
                // An extended name that decodes to nothing is passed over, leaving a plain name to
                // be used.
                if (!decoded.empty()) return decoded;
            } else if (lower_ascii(part.substr(0, std::min<std::size_t>(part.size(), 9))) == "filename=") {
                std::string_view v = text::trim(part.substr(9));
                if (v.size() > 1 && v.front() == '"' && v.back() == '"') {
                    v = v.substr(1, v.size() - 2);
                    // An empty pair of quotes is no name and must not replace a candidate found
                    // earlier.
                    if (v.empty()) continue;
                }
                if (!v.empty()) candidate = std::string(v);
            }
        }
        if (semi == std::string_view::npos) break;
    }
    return candidate;
}

// Downloads one file and says how it ended. The header handler settles all that can be known
// before the body: status, name, size, whether the session is already here and whether there is
// room. The data handler then writes and hashes piece by piece. A handler that gives up stores its
// reason in `decided` and returns false, and the code after the transfer reads that reason first.
// Only a Fetched outcome hands the staging folder on; on any other end its destructor clears it.
FetchOutcome fetch_one(const FetchInputs& in) {
    const std::string cloud_id(in.cloud_id);
    auto request = bearer_get(in.client, "/sessions/" + cloud_id + "/file");
    // A true result means the request is held back: nothing is sent, and the pass ends as it does
    // for a cloud that cannot be reached.
    if (server_check::Runtime::process().wait_ready(request.url)) return fetch::NoAnswer{std::string(server_check::kHeld)};

    std::optional<FetchOutcome> decided;  // an end the answer's headers or body decided
    bool collecting_404 = false;
    std::string error_body;
    // Set only once the part file is open, so it also tells that `fd` is valid and that the body
    // belongs to a session file.
    bool streaming = false;
    std::optional<StagingDir> staging;
    fs::path part_path;
    fs::path final_path;
    int fd = -1;
    sha256::Hasher hasher;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    std::optional<std::string> cloud_hash;

    http::StreamHandlers handlers;
    handlers.on_headers = [&](int status, const http::Headers& headers, std::optional<std::uint64_t> length) {
        note_answer(headers);
        if (status == 401) {
            decided = fetch::Unauthorized{};
            return false;
        }
        // The body is let through because a 404 has two meanings, and only its text tells a file
        // that is not stored from a session that is gone.
        if (status == 404) {
            collecting_404 = true;
            return true;
        }
        if (status < 200 || status > 299) {
            desktop_log::warn(kLogTarget, "the file download answered an error", {{"cloud_id", cloud_id}, {"status", status}});
            decided = fetch::Failed{"The cloud answered with an error. Try again later."};
            return false;
        }
        if (auto hash = clean_header(headers, "x-file-hash")) {
            // Lowered so that the later comparison with the computed hex digest does not depend on
            // letter case. A blank header counts as no hash.
            std::string h = lower_ascii(text::trim(*hash));
            if (!h.empty()) cloud_hash = std::move(h);
        }
        std::optional<std::string> name;
        if (auto disposition = clean_header(headers, "content-disposition")) name = filename_from_disposition(*disposition);
        if (!name) {
            decided = fetch::Failed{"The cloud did not name the file."};
            return false;
        }
        // A control character (a decoded "%00" among them) would cut or bend the name where
        // the file is opened.
        const bool control = std::any_of(name->begin(), name->end(), [](char c) {
            return static_cast<unsigned char>(c) < 32 || c == 127;
        });
        // The name comes from the server and becomes part of a local path, so it has to get past
        // staged_filename; a refusal ends the download before any folder is made.
        auto safe = control ? std::expected<std::string, std::string>(std::unexpected(std::string(
                                  "the name holds a control character")))
                            : commands::devices::staged_filename(*name);
        if (!safe) {
            desktop_log::warn(kLogTarget, "the cloud's file name was refused", {{"cloud_id", cloud_id}, {"error", safe.error()}});
            decided = fetch::Failed{"The cloud named the file with an unsafe name."};
            return false;
        }
        // Zero stands for a length that was not given. The early limit and the room check can then
        // do nothing, and the count kept in the data handler has to enforce the limit.
        expected = length.value_or(0);
        if (expected > kFileCap) {
            desktop_log::warn(kLogTarget, "the cloud's file is larger than a session file may be",
                              {{"cloud_id", cloud_id}, {"length", expected}, {"limit", kFileCap}});
            decided = fetch::Failed{file_too_large()};
            return false;
        }
        // With a hash at hand, a file the library already holds is found before its body is
        // transferred. The lock ends with this block, so the library is not held while the data
        // streams in.
        if (cloud_hash) {
            auto guard = in.lib.lock();
            if (!guard || !**guard) {
                decided = fetch::Failed{"the library lock was poisoned"};
                return false;
            }
            auto existing = in.core.existing_session_for_hash(***guard, *cloud_hash);
            if (!existing) {
                decided = fetch::Failed{existing.error().text()};
                return false;
            }
            if (*existing) {
                decided = fetch::AlreadyHere{**existing};
                return false;
            }
        }
        if (expected > 0) {
            if (auto room = commands::library::check_import_reserve(in.sessions_dir, expected, in.probe); !room) {
                decided = fetch::Failed{room.error()};
                return false;
            }
        }
        // A fresh uuid gives each download its own folder, so equal file names from two sessions
        // cannot meet.
        const fs::path folder = in.staging_root / uuid::v4().to_string();
        // The owner is set up before the folder is created, so that a failure in any later step
        // still clears what was made.
        staging.emplace(folder);
        // The data goes to a ".part" name and gets its real name only after all checks, so a file
        // under the final name is a complete one.
        part_path = folder / (*safe + ".part");
        final_path = folder / *safe;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            decided = fetch::Failed{fmt::format("could not create {}: {}", folder.string(), ec.message())};
            return false;
        }
        auto opened = library::file_rule::open_for_write(part_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!opened) {
            // Permission denied can come from the file rule or from the system. Asking the rule
            // again tells them apart, so that the user reads the rule's own sentence where it was
            // the cause.
            const bool refused = opened.error() == std::errc::permission_denied &&
                                 !library::file_rule::check_io(part_path);
            decided = fetch::Failed{refused ? std::string(library::file_rule::kRefusal)
                                            : could_not_write(part_path, opened.error().message())};
            return false;
        }
        fd = *opened;
        streaming = true;
        // A first event with zero bytes lets the display move to this file before any data has
        // come.
        in.progress(0, expected);
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (collecting_404) {
            // Stopping here leaves the text cut short and `decided` empty. The code after the
            // transfer then judges the 404 by what was collected.
            if (error_body.size() + piece.size() > kErrorBodyCap) return false;
            error_body.append(piece);
            return true;
        }
        if (in.stop.load()) {
            decided = fetch::Cancelled{};
            return false;
        }
        // Checked before the piece is written, so the file on disk does not pass the limit even
        // when the cloud gave no length or a wrong one.
        if (received + piece.size() > kFileCap) {
            desktop_log::warn(kLogTarget, "the cloud's file is larger than a session file may be",
                              {{"cloud_id", cloud_id}, {"limit", kFileCap}});
            decided = fetch::Failed{file_too_large()};
            return false;
        }
        hasher.update(piece);
        std::size_t written = 0;
        // A single write may take only part of the piece, and a signal may interrupt it before it
        // takes anything. The loop goes on from where the last write ended; stopping after one
        // call could leave a hole in the file that the hash, fed from memory, would not show.
        while (written < piece.size()) {
            const auto n = ::write(fd, piece.data() + written, piece.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                decided = fetch::Failed{could_not_write(part_path, std::error_code(errno, std::generic_category()).message())};
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        // Counted only after the whole piece is written, so progress does not run ahead of the
        // file.
        received += piece.size();
        in.progress(received, expected);
        return true;
    };
    // Lets a Cancel end a stalled transfer in which no data arrives to trigger the check in the
    // data handler. It takes effect only once the file is being streamed.
    handlers.should_stop = [&] { return streaming && in.stop.load(); };

    const http::ClientOptions options = in.client.http.options();
    const auto end = http::perform_stream(options, request, handlers);
    // Closes the part file on each return below. It holds a reference, so setting `fd` to -1 after
    // the explicit close keeps it from closing the number a second time. Being declared after
    // `staging`, it runs first, and the file is closed before its folder is removed.
    struct CloseFd {
        int& fd;
        ~CloseFd() {
            if (fd >= 0) ::close(fd);
        }
    } close_fd{fd};

    // Comes before the look at `end`, because a handler that returned false also cuts the transfer
    // short, and its own reason is the precise one.
    if (decided) return std::move(*decided);
    if (end.stopped == http::StreamStop::Poll) return fetch::Cancelled{};
    if (collecting_404) {
        // A body that broke off counts as empty.
        const auto parsed = nlohmann::json::parse(end.failure ? std::string() : error_body, nullptr, false);
        // Both the shape and the exact text must match. Text that does not parse, another type of
        // "error" or another sentence leads to Gone.
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string() &&
            parsed["error"].get<std::string>() == kNotStoredText)
            return fetch::NotStored{};
        return fetch::Gone{};
    }
    if (end.failure) {
        // The file had begun to arrive and its body broke off: the cloud was reached, the file
        // is incomplete. A stall or a time-out keeps its own sentence.
        const auto& failure = *end.failure;
        if (streaming && failure.kind == http::FailureKind::BodyRead && !failure.stalled && !failure.timed_out) {
            desktop_log::warn(kLogTarget, "the file download was short",
                              {{"cloud_id", cloud_id}, {"received", received}, {"expected", expected}});
            return fetch::Failed{std::string(kIncomplete)};
        }
        return classify(failure);
    }
    if (!streaming) return fetch::Failed{"The cloud did not name the file."};
    // A Cancel that came with the last bytes is still honoured here, before the file is synced and
    // checked.
    if (in.stop.load()) return fetch::Cancelled{};
    // Forces the data to the drive before the file gets its final name, and brings out write
    // errors the system had put off, such as a full drive.
    if (::fsync(fd) != 0)
        return fetch::Failed{could_not_write(part_path, std::error_code(errno, std::generic_category()).message())};
    ::close(fd);
    fd = -1;
    // Only possible when a length was announced. With 1000 expected and 900 received the file is
    // refused even though the transfer itself reported no failure.
    if (expected > 0 && received != expected) {
        desktop_log::warn(kLogTarget, "the file download was short",
                          {{"cloud_id", cloud_id}, {"received", received}, {"expected", expected}});
        return fetch::Failed{std::string(kIncomplete)};
    }
    const std::string hash = hasher.finish_hex();
    if (!cloud_hash) {
        desktop_log::info(kLogTarget, "the cloud sent no hash for this file; the import's own duplicate check applies",
                          {{"cloud_id", cloud_id}});
    } else if (*cloud_hash != hash) {
        desktop_log::warn(kLogTarget, "the downloaded file does not match the cloud's hash",
                          {{"cloud_id", cloud_id}, {"cloud_hash", *cloud_hash}, {"hash", hash}});
        return fetch::Failed{"The downloaded file does not match the cloud's copy. Nothing was imported."};
    }
    // The rule is asked about both paths because a rename touches both. Either refusal lands in
    // `ec`, so all three failures share one message.
    std::error_code ec;
    if (auto allowed = library::file_rule::check_io(part_path); !allowed) ec = allowed.error();
    else if (auto allowed2 = library::file_rule::check_io(final_path); !allowed2) ec = allowed2.error();
    else fs::rename(part_path, final_path, ec);
    if (ec) return fetch::Failed{could_not_write(final_path, ec.message())};
    // Ownership of the folder passes to the outcome: the file lives as long as that object does,
    // so the caller must keep it until the import is over.
    return fetch::Fetched{std::move(*staging), final_path};
}

// Reads the class the cloud holds for a session. The class is an extra, so each failure, a Cancel
// included, is logged and comes back as no value, and the caller goes on without it. A class this
// computer does not know is dropped in the same way rather than stored.
std::optional<std::string> cloud_class(const sync::PassClient& client, std::string_view cloud_id_view,
                                       std::chrono::milliseconds timeout, const std::atomic<bool>& stop) {
    const std::string cloud_id(cloud_id_view);
    if (stop.load()) return std::nullopt;
    auto request = bearer_get(client, "/sessions/" + cloud_id);
    // Bounds the whole request, since the import of a file already fetched waits for this answer.
    request.total_timeout = timeout;
    auto read_error = [&](const std::string& error) -> std::optional<std::string> {
        desktop_log::warn(kLogTarget, "could not read the class of a cloud session", {{"cloud_id", cloud_id}, {"error", error}});
        return std::nullopt;
    };
    if (server_check::Runtime::process().wait_ready(request.url)) return read_error(std::string(server_check::kHeld));
    std::string body;
    int status = 0;
    http::StreamHandlers handlers;
    handlers.on_headers = [&](int s, const http::Headers& headers, std::optional<std::uint64_t>) {
        note_answer(headers);
        status = s;
        // Error statuses are read on as well, because their body goes into the logged sentence.
        return true;
    };
    bool over_cap = false;
    handlers.on_data = [&](std::string_view piece) {
        if (body.size() + piece.size() > http::kAnswerCap) {
            over_cap = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    handlers.should_stop = [&] { return stop.load(); };
    const auto end = http::perform_stream(client.http.options(), request, handlers);
    // The order of these checks picks the truest reason: a Cancel and the size cap come first, as
    // both cut the transfer short on our side. Then come the statuses with a meaning of their own.
    if (end.stopped == http::StreamStop::Poll) {
        desktop_log::info(kLogTarget, "the class read stopped at Cancel", {{"cloud_id", cloud_id}});
        return std::nullopt;
    }
    if (over_cap) return read_error(http::over_cap_sentence(http::kAnswerCap));
    if (status == 401) return read_error(sync_tracks::GetError{sync_tracks::GetError::Kind::unauthorized, 0, {}}.sentence());
    if (status == 404) return read_error(sync_tracks::GetError{sync_tracks::GetError::Kind::not_found, 0, {}}.sentence());
    // A status of 0 means no headers came at all. Once a status is known, an error status outranks
    // a body that broke off; a break in a good answer is caught further down.
    if (end.failure && status == 0) return read_error(sync_tracks::failed_request(*end.failure).sentence());
    if (status < 200 || status > 299)
        return read_error(sync_tracks::GetError{sync_tracks::GetError::Kind::status, static_cast<std::uint16_t>(status),
                                                body}.sentence());
    if (end.failure) return read_error(sync_tracks::failed_request(*end.failure).sentence());
    auto record = read_record<CloudClass>(body);
    if (!record) return read_error(fmt::format("the cloud's response was not understood: {}", record.error()));
    // A record without a class is a normal answer, so nothing is logged.
    if (!record->class_) return std::nullopt;
    if (!session_class::is_session_class(*record->class_)) {
        desktop_log::warn(kLogTarget, "the cloud's class is not known on this computer",
                          {{"cloud_id", cloud_id}, {"class", *record->class_}});
        return std::nullopt;
    }
    return record->class_;
}

// Gives a local session its cloud id, but only if it has none. The caller must hold the library
// lock.
std::expected<void, std::string> link_existing(library::Library& lib, std::string_view session_id,
                                               std::string_view cloud_id) {
    auto& conn = lib.connection();
    auto row = conn.query_row<std::optional<std::string>>(
        "SELECT cloud_id FROM sessions WHERE id = ?1 AND deleted_at IS NULL", session_id);
    if (!row) return std::unexpected(row.error().text());
    // Two quiet ends that count as success: no live session with this id, or one that already has
    // a cloud id, which is left as it is.
    if (!*row || std::get<0>(**row)) return {};
    library::sync::UploadOutcome outcome{std::string(session_id), library::sync::SyncState::Uploaded,
                                         std::string(cloud_id), std::nullopt, std::nullopt};
    if (auto w = library::sync::write_outcome(conn, outcome); !w) return std::unexpected(w.error().text());
    return {};
}

// Nothing is returned because a class that could not be stored does not change the outcome of the
// download. A count of zero means the library left the session as it was, and that is not logged.
void adopt_class(library::Library& lib, std::string_view session_id, std::string_view cloud_id,
                 const std::optional<std::string>& klass) {
    if (!klass) return;
    auto changed = library::session_class::adopt_cloud_class(lib.connection(), session_id, *klass);
    if (!changed) {
        desktop_log::warn(kLogTarget, "could not store the cloud class of a session already here",
                          {{"cloud_id", cloud_id}, {"session_id", session_id}, {"error", changed.error().text()}});
    } else if (*changed > 0) {
        desktop_log::info(kLogTarget, "a session already here took its cloud class",
                          {{"cloud_id", cloud_id}, {"session_id", session_id}, {"class", *klass}});
    }
}

// Imports the staged file and ties the session to its cloud id; call it with the library lock
// held. Once the import has succeeded, a failure to link or to store the class is only logged: the
// session is on this computer, and calling it failed would be wrong.
CloudDownloadResult import_and_link(library::Library& lib, const fs::path& sessions_dir, const fs::path& file,
                                    std::string_view cloud_id_view, const library::journal::Scope& scope,
                                    const std::optional<std::string>& klass,
                                    const commands::library::FreeSpaceProbe& probe, commands::common::CoreLibrary& core) {
    const std::string cloud_id(cloud_id_view);
    auto report = commands::library::import_one_file(lib, sessions_dir, file.string(), std::nullopt, probe, core);
    auto& conn = lib.connection();
    if (report.outcome == "imported" && report.session_id) {
        const std::string& id = *report.session_id;
        library::sync::UploadOutcome outcome{id, library::sync::SyncState::Uploaded, cloud_id, std::nullopt, std::nullopt};
        if (auto w = library::sync::write_outcome(conn, outcome); !w)
            desktop_log::warn(kLogTarget, "could not link a downloaded session to its cloud id",
                              {{"cloud_id", cloud_id}, {"session_id", id}, {"error", w.error().text()}});
        (void)library::exchange::show_stored_images(conn, scope, id, library::exchange::GroupSet::Editable);
        if (klass) {
            if (auto c = library::session_class::set_cloud_class(conn, id, *klass); !c)
                desktop_log::warn(kLogTarget, "could not store the class of a downloaded session",
                                  {{"cloud_id", cloud_id}, {"session_id", id}, {"error", c.error().text()}});
        }
        return {cloud_id, "imported", id, report.lap_count, std::nullopt};
    }
    // The import found the same content already here, which the earlier hash lookup misses when
    // the cloud sent no hash. The local session is linked if it has no cloud id, and the answer
    // matches that of a file recognised before its download.
    if (report.outcome == "duplicate" && report.session_id) {
        const std::string& id = *report.session_id;
        if (auto l = link_existing(lib, id, cloud_id); !l)
            desktop_log::warn(kLogTarget, "could not link a local session to its cloud id",
                              {{"cloud_id", cloud_id}, {"session_id", id}, {"error", l.error()}});
        (void)library::exchange::show_stored_images(conn, scope, id, library::exchange::GroupSet::Editable);
        adopt_class(lib, id, cloud_id, klass);
        return already_here(cloud_id, id);
    }
    // Also takes in an "imported" or "duplicate" report that carries no session id, since without
    // one there is nothing to link.
    return CloudDownloadResult::failed(cloud_id, report.error.value_or("The import failed."));
}

// Starts the follow-up pull only if at least one result names a local session, whether imported or
// already here. A cancelled pass still pulls for what it brought, while one that ended offline or
// unauthorized does not, as the pull would need the same cloud and sign-in.
bool pull_after_download(const DownloadServices& services, app::AppLibrary& lib, auth::CloudState& cloud,
                         const auth::CloudSession& session, const CloudDownloadReport& report) {
    if (report.offline || report.unauthorized || !services.start_pull) return false;
    const bool any = std::any_of(report.results.begin(), report.results.end(),
                                 [](const CloudDownloadResult& r) { return r.session_id.has_value(); });
    if (!any) return false;
    services.start_pull(lib, cloud, session);
    return true;
}

namespace {

// Runs `job` on the blocking pool and waits; the text of a job that broke off.
template <class T>
std::expected<T, std::string> on_blocking_pool(app::TaskRunner* runner, std::function<T()> job) {
    // Turns exceptions into text on the thread that runs the job, so the promise below gets a
    // value even when the job throws.
    auto run = [&job]() -> std::expected<T, std::string> {
        try {
            return job();
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        } catch (...) {
            return std::unexpected(std::string("the task broke off"));
        }
    };
    // Without a runner the job runs on the calling thread, with the same handling of exceptions.
    if (!runner) return run();
    std::promise<std::expected<T, std::string>> promise;
    auto future = promise.get_future();
    // Capturing by reference is sound only because this function blocks on the future until the
    // job has set its value.
    runner->spawn_blocking([&] { promise.set_value(run()); });
    return future.get();
}

}  // namespace

// Runs one whole download pass. An error is returned only when the pass cannot begin, because
// another is running or nobody is signed in; all later trouble goes into the report. A failed id
// does not stop the others, but a Cancel, a changed sign-in, a refused token or an unreachable
// cloud ends the loop, and results gathered until then are kept.
std::expected<PassAnswer, std::string> download_pass(app::AppLibrary& lib, auth::CloudState& cloud,
                                                     app::CloudDownloadControl& control,
                                                     const std::vector<std::string>& ids,
                                                     const std::map<std::string, std::uint64_t>& sizes,
                                                     const fs::path& staging_root, const fs::path& sessions_dir,
                                                     const DownloadServices& services, const ProgressSink& progress) {
    auto permit = control.try_acquire();  // held on every way out
    if (!permit) return std::unexpected(std::string(app::CloudDownloadControl::kBusy));
    // Clears a Cancel left from an earlier pass. It must come after the permit, or a second caller
    // that is about to be turned away would wipe out the Cancel of the pass still running.
    control.stop.store(false);
    const auto session = cloud.active_session();
    if (!session) return std::unexpected(std::string(kSignInFirst));
    const auto client = sync::cloud_client(session->base_url, session->token, session->user_id, sync::kPassConnect,
                                           sync::kPassTotal);
    const auto scope = library::journal::Scope::make(session->base_url, session->user_id);
    commands::common::CoreLibrary& core = services.core ? *services.core : commands::common::core_library();
    auto now = [&] { return services.now ? services.now() : std::chrono::steady_clock::now(); };

    PassAnswer answer;
    auto& report = answer.report;
    // These passes run before the sessions, in this order. Only "unauthorized" ends the work,
    // since the same token would be refused for each file; other failures do not hold up the
    // downloads.
    for (const ReferencePass* pass : {&services.tracks_pass, &services.people_pass, &services.setup_fields_pass}) {
        if (!*pass) continue;
        const auto failure = (*pass)(lib, cloud, client, *session);
        if (failure && *failure == "unauthorized") {
            report.unauthorized = true;
            report.message = std::string(kSignInExpired);
            return answer;
        }
    }

    const PassSizes pass_sizes = PassSizes::make(ids, sizes);
    // Either a total that covers each id or none at all, as a partial sum would let the progress
    // run past its end.
    const std::optional<std::uint64_t> total_bytes =
        pass_sizes.complete ? std::optional<std::uint64_t>(pass_sizes.total) : std::nullopt;
    std::uint64_t done_bytes = 0;
    // With all sizes known, an id counts with its listed size however it ended, so the sum arrives
    // at the total. For sizes 100 and 300 with the first already here, the second starts at 100 of
    // 400 though nothing was received. Otherwise only the bytes that came are counted.
    const auto add_done = [&](const std::string& id, std::uint64_t received) {
        done_bytes = saturating_add(done_bytes, pass_sizes.complete ? pass_sizes.size_of(id).value_or(0) : received);
    };

    for (std::size_t index = 0; index < ids.size(); ++index) {
        const std::string& given = ids[index];
        if (control.stop.load()) {
            report.cancelled = true;
            report.message = std::string(kCancelled);
            break;
        }
        // Checked anew for each id, because the user may sign out or change accounts during a long
        // pass and later files must not be fetched under the old sign-in.
        if (!cloud.is_current_session(*session)) {
            report.stopped = true;
            report.message = std::string(kSignInFirst);
            break;
        }
        // The id becomes part of the request path, so only a parsed uuid in its standard spelling
        // goes further. The failed result keeps the text as given, so that the caller can match it
        // to its request.
        const auto parsed = uuid::parse(text::trim(given));
        if (!parsed) {
            report.results.push_back(CloudDownloadResult::failed(given, "The cloud session id is not valid."));
            if (pass_sizes.complete) add_done(given, 0);
            continue;
        }
        const std::string cloud_id = parsed->to_string();
        std::uint64_t received = 0;
        std::optional<std::chrono::steady_clock::time_point> last_event;
        const FetchProgress reporter = [&](std::uint64_t got, std::uint64_t expected) {
            // Stored before the throttle below, so the count is right even when the event itself
            // is dropped.
            received = got;
            const auto t = now();
            const bool complete = expected > 0 && got >= expected;
            // At most one event in 100 ms, except that the first and the completing one go
            // through. With events at 0, 40 and 120 ms the middle one is dropped. Without a known
            // length no event counts as completing.
            if (last_event && t - *last_event < std::chrono::milliseconds(100) && !complete) return;
            last_event = t;
            std::uint64_t part = got;
            // A listed size may be smaller than the real file. With 300 listed and 320 received,
            // 300 is counted, so the sum does not overshoot and then fall back at the next file.
            if (pass_sizes.complete)
                if (auto size = pass_sizes.size_of(cloud_id); size && *size < got) part = *size;
            progress({cloud_id, index, ids.size(), got, expected, saturating_add(done_bytes, part), total_bytes,
                      "downloading"});
        };
        FetchOutcome fetched = fetch_one(
            {client, cloud_id, staging_root, sessions_dir, services.probe, lib, core, control.stop, reporter});

        std::optional<CloudDownloadResult> result;
        bool end_pass = false;
        std::visit(
            [&](auto& o) {
                using O = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<O, fetch::Fetched>) {
                    // Read before the library lock is taken, so that a slow cloud does not block
                    // others who need the library.
                    const auto klass = cloud_class(client, cloud_id, control.timeout(), control.stop);
                    std::error_code ec;
                    const auto on_disk = fs::file_size(o.file, ec);
                    // The size only feeds the progress event, so a failure to read it shows as
                    // zero and does not stop the import.
                    const std::uint64_t staged = ec ? 0 : on_disk;
                    progress({cloud_id, index, ids.size(), staged, staged,
                              saturating_add(done_bytes, pass_sizes.complete ? pass_sizes.size_of(cloud_id).value_or(0)
                                                                             : received),
                              total_bytes, "importing"});
                    auto imported = on_blocking_pool<std::expected<CloudDownloadResult, std::string>>(
                        services.runner, [&]() -> std::expected<CloudDownloadResult, std::string> {
                            auto guard = lib.lock();
                            if (!guard || !**guard) return std::unexpected(std::string("the library lock was poisoned"));
                            return import_and_link(***guard, sessions_dir, o.file, cloud_id, scope, klass,
                                                   services.probe, core);
                        });
                    // Two layers of failure: the outer one means the job threw, the inner one that
                    // the library could not be locked. After either, as after a success, the
                    // staging folder is given to a short-lived owner and removed at once, before
                    // the next file needs the room.
                    if (!imported)
                        result = CloudDownloadResult::failed(cloud_id, "the import task did not finish: " + imported.error());
                    else if (!*imported) result = CloudDownloadResult::failed(cloud_id, imported->error());
                    else result = **imported;
                    { StagingDir done(std::move(o.dir)); }
                } else if constexpr (std::is_same_v<O, fetch::AlreadyHere>) {
                    // Asks under a short lock whether the session wants a class, and lets the lock
                    // go before the request to the cloud. A failed lookup counts as no, which
                    // saves a request and costs only the class.
                    bool wants = false;
                    {
                        auto guard = lib.lock();
                        if (guard && **guard) {
                            auto w = library::session_class::wants_cloud_class((**guard)->connection(), o.session_id);
                            wants = w && *w;
                        }
                    }
                    std::optional<std::string> klass;
                    if (wants) klass = cloud_class(client, cloud_id, control.timeout(), control.stop);
                    // Locked again for the writes. The session may have changed in between, which
                    // link_existing allows for by reading the row anew.
                    auto guard = lib.lock();
                    if (!guard || !**guard) {
                        result = CloudDownloadResult::failed(cloud_id, "The library is not available.");
                        // Leaves only the visitor: the failed result is recorded below and the
                        // loop goes on with the next id.
                        return;
                    }
                    auto& l = ***guard;
                    if (auto linked = link_existing(l, o.session_id, cloud_id); !linked)
                        desktop_log::warn(kLogTarget, "could not link a local session to its cloud id",
                                          {{"cloud_id", cloud_id}, {"error", linked.error()}});
                    (void)library::exchange::show_stored_images(l.connection(), scope, o.session_id,
                                                                library::exchange::GroupSet::Editable);
                    adopt_class(l, o.session_id, cloud_id, klass);
                    result = already_here(cloud_id, o.session_id);
                } else if constexpr (std::is_same_v<O, fetch::NotStored>) {
                    result = CloudDownloadResult{cloud_id, "not_stored", std::nullopt, 0, std::string(kNotStoredText)};
                } else if constexpr (std::is_same_v<O, fetch::Gone>) {
                    result = CloudDownloadResult::failed(cloud_id, "The cloud no longer holds that session.");
                } else if constexpr (std::is_same_v<O, fetch::Failed>) {
                    result = CloudDownloadResult::failed(cloud_id, o.text);
                } else if constexpr (std::is_same_v<O, fetch::Unauthorized>) {
                    report.message = expire(lib, cloud, *session);
                    report.unauthorized = true;
                    // The id that met the refusal gets no result of its own; the report's flag and
                    // message speak for it and for the ids left over.
                    end_pass = true;
                } else if constexpr (std::is_same_v<O, fetch::NoAnswer>) {
                    desktop_log::info(kLogTarget, "the cloud gave no answer to a file download",
                                      {{"cloud_id", cloud_id}, {"error", o.text}});
                    report.offline = true;
                    report.message = std::string(kCannotReach);
                    end_pass = true;
                } else {
                    report.cancelled = true;
                    report.message = std::string(kCancelled);
                    end_pass = true;
                }
            },
            fetched);
        // Must come before `result` is read: the outcomes that end the pass leave it empty.
        if (end_pass) break;
        if (result->outcome == "failed")
            desktop_log::warn(kLogTarget, "a cloud session download failed",
                              {{"cloud_id", cloud_id}, {"error", result->message.value_or("")}});
        else if (result->outcome == "imported")
            desktop_log::info(kLogTarget, "downloaded and imported a cloud session",
                              {{"cloud_id", cloud_id}, {"session_id", result->session_id.value_or("")},
                               {"lap_count", result->lap_count}});
        else
            desktop_log::info(kLogTarget, "a cloud session download finished",
                              {{"cloud_id", cloud_id}, {"outcome", result->outcome}});
        report.results.push_back(std::move(*result));
        add_done(cloud_id, received);
    }
    // Reached after an early end of the loop as well, so sessions brought in before a Cancel are
    // still followed by a pull.
    answer.pull_started = pull_after_download(services, lib, cloud, *session, report);
    return answer;
}

}  // namespace velmora::sync_sessions_down
