/*
 * Sends one session's file to the cloud as a form and turns whatever comes back into an
 * UploadAnswer. upload_one reads the file, builds the form and sorts out transport failures, 401
 * and over-long bodies; the other answers go to decide, which maps 201 and 409 to session states
 * and the rest to a failure. The remaining library wrappers list waiting sessions, store an
 * outcome and show stored values. Sending and storing are separate steps, so the library need not
 * be locked during the request.
 */
#include "sync/session_upload.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"

namespace velmora::sync {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync";

// The whole file, or the system's reason.
std::expected<std::string, std::string> read_whole(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::unexpected(std::system_category().message(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, n);
        // A short read means end of file or an error, and ferror tells them apart below. A file of
        // 150,000 bytes reads as 65,536, 65,536 and 18,928; one of exactly 65,536 takes a second
        // read that returns 0.
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed) return std::unexpected(std::system_category().message(error));
    return bytes;
}

const nlohmann::json* member(const nlohmann::json& body, std::string_view key) {
    // A body that did not parse is no object either, so it ends here as a missing member. The
    // returned pointer refers into body and is valid no longer than body is.
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& body, std::string_view key) {
    const auto* value = member(body, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

UploadOutcome outcome(std::string_view session_id, UploadState state, std::optional<std::string> cloud_id = {},
                      std::optional<std::string> payload = {}) {
    UploadOutcome out;
    out.session_id = std::string(session_id);
    out.state = state;
    out.cloud_id = std::move(cloud_id);
    out.payload = std::move(payload);
    return out;
}

// The session's cloud id as the cloud named it: stored only as a UUID, in its one text form,
// since it goes into the routes that address the session. Anything else makes the upload a
// failure that the next pass tries again, so nothing unaddressable is stored.
std::expected<std::optional<std::string>, UploadOutcome> checked_cloud_id(std::string_view session_id,
                                                                          std::optional<std::string> id) {
    // An absent id is no failure: the outcome then simply carries no cloud id.
    if (!id) return std::optional<std::string>{};
    if (auto canonical = uuid::canonical(*id)) return std::optional<std::string>(std::move(*canonical));
    desktop_log::warn(kTarget, "the cloud named an uploaded session with an id that is not a UUID; it is not stored",
                      {{"session_id", session_id}, {"cloud_id", truncate_message(*id, kErrorLimit)}});
    return std::unexpected(
        failed_outcome(session_id, "the cloud named the uploaded session with an id that is not valid"));
}

// The cloud's verdict on an answered upload.
UploadOutcome decide(std::string_view session_id, int status, const std::string& body) {
    // Exceptions are off, so unreadable text gives a discarded value in which text_member finds
    // nothing: a 201 still counts as uploaded, without id or payload, while a 409 falls to the
    // unrecognised case.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (status == 201) {
        std::optional<std::string> payload;
        if (auto import_status = text_member(parsed, "import_status"))
            payload = truncate_message("{\"import_status\":" + json_text::quote(*import_status) + "}", kPayloadLimit);
        auto cloud_id = checked_cloud_id(session_id, text_member(parsed, "session_id"));
        if (!cloud_id) return std::move(cloud_id.error());
        return outcome(session_id, UploadState::Uploaded, std::move(*cloud_id), std::move(payload));
    }
    if (status == 409) {
        const auto match = text_member(parsed, "match_type");
        // An absent match_type compares unequal to both words and ends in the unrecognised
        // failure.
        if (match == "exact") {
            if (auto existing = text_member(parsed, "existing_session_id")) {
                auto cloud_id = checked_cloud_id(session_id, std::move(existing));
                if (!cloud_id) return std::move(cloud_id.error());
                return outcome(session_id, UploadState::Duplicate, std::move(*cloud_id));
            }
            return failed_outcome(session_id,
                                  fmt::format("the cloud reported an exact duplicate with no existing_session_id: {}", body));
        }
        // A semantic match sets no cloud id; the answer body, cut to kPayloadLimit, is kept as the
        // payload.
        if (match == "semantic")
            return outcome(session_id, UploadState::NeedsReview, std::nullopt, truncate_message(body, kPayloadLimit));
        return failed_outcome(session_id, fmt::format("unrecognised 409 response: {}", body));
    }
    return failed_outcome(session_id, fmt::format("upload failed with status {}: {}", http::status_line(status), body));
}

}  // namespace

UploadOutcome failed_outcome(std::string_view session_id, std::string_view message) {
    UploadOutcome out = outcome(session_id, UploadState::Failed);
    out.error = truncate_message(message, kErrorLimit);
    return out;
}

UploadResult outcome_to_result(const UploadOutcome& outcome) {
    // The payload is left out of the report; only the outcome carries it.
    return UploadResult{outcome.session_id, std::string(library::sync::sync_state_text(outcome.state)),
                        outcome.cloud_id, outcome.error};
}

std::string upload_metadata_json(const std::optional<std::string>& pilot_source,
                                 const std::optional<std::string>& pilot,
                                 const std::optional<std::string>& kart_cloud_id) {
    std::string out = "{";
    if (kart_cloud_id) out += "\"kart_profile_id\":" + json_text::quote(*kart_cloud_id);
    // A pilot from any other source is left out. With kart id k1 and a manual pilot P1 the text is
    // {"kart_profile_id":"k1","racer":"P1"}; the comma goes in only when the kart part came first.
    if (pilot_source == "manual" && pilot) {
        if (kart_cloud_id) out += ',';
        out += "\"racer\":" + json_text::quote(*pilot);
    }
    out += '}';
    return out;
}

std::string upload_name(const PendingSession& session) {
    if (session.original_filename) return *session.original_filename;
    // A path ending in a separator has no file name, so that empty case falls to "upload" as well.
    std::string name = std::filesystem::path(session.file_path).filename().string();
    if (!name.empty() && text::is_valid_utf8(name)) return name;
    return "upload";
}

UploadAnswer upload_one(const PassClient& client, const PendingSession& session, bool confirm_unique) {
    // Read before anything is sent: an unreadable file gives a failed outcome without a request.
    auto bytes = read_whole(session.file_path);
    if (!bytes) return failed_outcome(session.id, fmt::format("could not read {}: {}", session.file_path, bytes.error()));

    cloud::CloudCall call;
    call.method = "POST";
    call.path = "/sessions/upload";
    call.version_header = false;
    // The bytes are moved into the form, so they must not be used after this.
    call.form.push_back({"file", std::move(*bytes), upload_name(session)});
    call.form.push_back({"metadata", upload_metadata_json(session.pilot_source, session.pilot,
                                                          session.kart_profile_cloud_id),
                         std::nullopt});
    if (confirm_unique) call.form.push_back({"confirm_unique", "true", std::nullopt});

    const auto sent = send(client, call);
    if (const auto* failure = std::get_if<http::HttpFailure>(&sent)) {
        // Held is tested before the general cases so that its own fixed text is returned and the
        // session stays pending.
        if (failure->kind == http::FailureKind::Held) return UploadNoAnswer{std::string(server_check::kHeld)};
        // With a broken body the status is still known, and a 401 counts on its own.
        if (failure->kind == http::FailureKind::BodyRead) {
            // The status arrived; the body broke off.
            if (failure->status == 401) return UploadUnauthorized{};
            std::string text =
                fmt::format("could not read the response body: {}", transport_error_message(*failure));
            if (is_no_answer(*failure)) return UploadNoAnswer{std::move(text)};
            return failed_outcome(session.id, text);
        }
        // is_no_answer splits the remaining failures: those it accepts keep the session pending,
        // the others become a failed outcome.
        if (is_no_answer(*failure)) return UploadNoAnswer{transport_error_message(*failure)};
        return failed_outcome(session.id, transport_error_message(*failure));
    }
    const auto& answer = std::get<http::HttpAnswer>(sent);
    // Tested before the size cap, so that an over-long 401 still ends as unauthorized and not as a
    // failed session.
    if (answer.status == 401) return UploadUnauthorized{};
    if (answer.body_over_cap) return failed_outcome(session.id, http::over_cap_sentence(answer.cap));
    // The JSON parser rejects malformed UTF-8, and decide also quotes the body in error texts, so
    // the body is converted first.
    return decide(session.id, answer.status, text::to_valid_utf8(answer.body));
}

std::expected<std::vector<PendingSession>, std::string> pending_sessions(library::Library& lib) {
    auto rows = library::sync::pending_sessions(lib.connection());
    if (!rows) return std::unexpected(rows.error().text());
    return std::move(*rows);
}

std::expected<void, std::string> write_outcome(library::Library& lib, const UploadOutcome& outcome) {
    auto written = library::sync::write_outcome(lib.connection(), outcome);
    if (!written) return std::unexpected(written.error().text());
    return {};
}

void show_stored_images(library::Library& lib, const library::journal::Scope& scope, std::string_view session_id,
                        library::exchange::GroupSet set) {
    const auto shown = library::exchange::show_stored_images(lib.connection(), scope, session_id, set);
    if (!shown) {
        desktop_log::warn(kTarget, "could not show the stored cloud values of a session",
                          {{"session_id", session_id}, {"error", shown.error().text()}});
        return;
    }
    // Nothing is logged when no value was shown.
    if (*shown > 0)
        desktop_log::info(kTarget, "a session that took its cloud id shows the stored cloud values",
                          {{"session_id", session_id}, {"shown", *shown}});
}

}  // namespace velmora::sync
