/*
 * Works out which of the account's cloud sessions the local library lacks. The list pages and
 * their file hashes are fetched first, then the library is read under one short lock, and the two
 * sides are compared in memory by cloud id and file hash. Ids and hashes are lowercased on both
 * sides before comparison, so a new lookup must do the same. Failed list reads end the work with a
 * sentence for the user, while some failed hash reads only mark the result incomplete. The trash
 * state is asked for last, and only when a row needs it.
 */
#include "sync/sessions_not_here.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "base/text.hpp"
#include "base/utc_time.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"
#include "sync/hidden_sessions.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_sessions_down {
namespace {

using Json = nlohmann::ordered_json;
using sync_tracks::GetError;

// The cast to unsigned char is required because std::tolower is undefined for negative char
// values, which bytes above 127 can be.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An absent value becomes JSON null, so the key is still present in the output.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// True for empty text as well; parse_date checks the length first, so its slices are never empty.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Json CloudSessionRow::to_value() const {
    Json o = Json::object();
    o["cloud_id"] = cloud_id;
    o["name"] = name;
    o["original_filename"] = opt(original_filename);
    o["track_name"] = track_name;
    o["track_city"] = opt(track_city);
    o["track_short_name"] = opt(track_short_name);
    o["session_date"] = session_date;
    o["session_time"] = opt(session_time);
    o["start_utc"] = opt(start_utc);
    o["utc_offset_minutes"] = opt(utc_offset_minutes);
    o["driver"] = opt(driver);
    o["lap_count"] = lap_count;
    o["best_lap_ms"] = opt(best_lap_ms);
    o["import_status"] = import_status;
    o["file_hash"] = opt(file_hash);
    o["file_size"] = opt(file_size);
    o["downloadable"] = downloadable;
    o["reason"] = opt(reason);
    o["hidden"] = hidden;
    return o;
}

// A null trash_purge_enabled means that the state was either not needed or could not be read.
Json CloudSessionsNotHere::to_value() const {
    Json o = Json::object();
    Json rows = Json::array();
    for (const auto& r : sessions) rows.push_back(r.to_value());
    o["sessions"] = std::move(rows);
    o["cloud_total"] = cloud_total;
    o["held_here"] = held_here;
    o["complete"] = complete;
    o["list_capped"] = list_capped;
    o["trash_purge_enabled"] = opt(trash_purge_enabled);
    return o;
}

// Checks the shape first, then the calendar. " 2024-02-28 " comes back trimmed, while "2024-02-30"
// has the right shape but is refused by is_valid_date.
std::expected<std::optional<std::string>, std::string> parse_date(const std::optional<std::string>& text) {
    if (!text) return std::optional<std::string>{};
    const std::string trimmed(text::trim(*text));
    if (trimmed.empty()) return std::optional<std::string>{};
    const auto refusal = fmt::format("The date {} is not a date (YYYY-MM-DD).", trimmed);
    // The length test must come first, since it makes the fixed positions used here and in the
    // slices below valid.
    if (trimmed.size() != 10 || trimmed[4] != '-' || trimmed[7] != '-') return std::unexpected(refusal);
    const std::string_view t(trimmed);
    if (!all_digits(t.substr(0, 4)) || !all_digits(t.substr(5, 2)) || !all_digits(t.substr(8, 2)))
        return std::unexpected(refusal);
    // The digit checks above keep std::stoi from throwing, and four digits cannot overflow an int.
    const int year = std::stoi(trimmed.substr(0, 4));
    const auto month = static_cast<std::uint32_t>(std::stoi(trimmed.substr(5, 2)));
    const auto day = static_cast<std::uint32_t>(std::stoi(trimmed.substr(8, 2)));
    if (!is_valid_date(year, month, day)) return std::unexpected(refusal);
    return std::optional<std::string>{trimmed};
}

// Rows with deleted_at set are left out, so a session deleted here can be listed as not here. A
// row may add an id, a hash, both or neither, and the sets fold duplicates.
std::expected<HeldHere, std::string> held_here(library::db::Connection& conn) {
    auto rows = conn.query_rows<std::optional<std::string>, std::optional<std::string>>(
        "SELECT cloud_id, file_hash FROM sessions WHERE deleted_at IS NULL");
    if (!rows) return std::unexpected(rows.error().text());
    HeldHere held;
    held.cloud_ids.reserve(rows->size());
    held.file_hashes.reserve(rows->size());
    for (const auto& [cloud_id, hash] : *rows) {
        if (cloud_id) held.cloud_ids.insert(lower_ascii(*cloud_id));
        if (hash) held.file_hashes.insert(lower_ascii(*hash));
    }
    return held;
}

std::expected<std::unordered_map<std::string, std::string>, std::string> track_cities(library::db::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::string>(
        "SELECT id, city FROM tracks WHERE city IS NOT NULL AND trim(city) <> ''");
    if (!rows) return std::unexpected(rows.error().text());
    std::unordered_map<std::string, std::string> out;
    for (auto& [id, city] : *rows) {
        // SQLite's trim() only takes spaces off; a city of other white space counts as blank too.
        if (text::trim(city).empty()) continue;
        // The city is kept untrimmed. If two track ids differ only in letter case, the first row
        // read wins.
        out.emplace(lower_ascii(id), std::move(city));
    }
    return out;
}

// Encodes byte by byte, so a UTF-8 letter becomes several escapes. A track_name of "A 1&2" gives
// "track_name=A+1%262".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view s) {
        // The unsigned type keeps the table index within 0 to 15: byte 0xC3 gives 12 and 3,
        // written as "%C3".
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
            else if (c == ' ') out += '+';
            else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        encode(out, k);
        out += '=';
        encode(out, v);
    }
    return out;
}

template <class T>
std::expected<T, GetError> cloud_read(const sync::PassClient& client, std::string path, std::string query) {
    cloud::CloudCall call;
    call.path = std::move(path);
    call.query = std::move(query);
    call.version_header = false;
    const auto body = sync_tracks::get_text(client, call);
    if (!body) return std::unexpected(body.error());
    auto record = read_record<T>(*body);
    // A body that does not decode becomes an ordinary GetError of kind other, so callers handle it
    // on the same path as a failed request.
    if (!record)
        return std::unexpected(
            GetError{GetError::Kind::other, 0, fmt::format("the cloud's response was not understood: {}", record.error())});
    return std::move(*record);
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here. Reading a new record type from elsewhere needs its own line.
template std::expected<ListPage, GetError> cloud_read<ListPage>(const sync::PassClient&, std::string, std::string);
template std::expected<FingerprintsPage, GetError> cloud_read<FingerprintsPage>(const sync::PassClient&, std::string,
                                                                               std::string);
template std::expected<TrashState, GetError> cloud_read<TrashState>(const sync::PassClient&, std::string, std::string);
template std::expected<CloudClass, GetError> cloud_read<CloudClass>(const sync::PassClient&, std::string, std::string);

std::string expire(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session) {
    auth::mark_expired_locked(lib, cloud, session);
    return std::string(kSignInExpired);
}

// The user gets a general sentence while the details go to the log. The unauthorized case also
// changes state: it marks the sign-in expired, which takes the library lock, so the caller must
// not hold that lock.
std::string read_error_sentence(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session,
                                std::string_view what, const GetError& error) {
    switch (error.kind) {
        case GetError::Kind::timed_out: return "The cloud did not answer in time. Try again later.";
        case GetError::Kind::no_answer:
            desktop_log::info(kLogTarget, "the cloud gave no answer to a read", {{"error", error.sentence()}, {"what", what}});
            return std::string(kCannotReach);
        case GetError::Kind::unauthorized: return expire(lib, cloud, session);
        case GetError::Kind::not_found:
        case GetError::Kind::status:
        case GetError::Kind::other:
            desktop_log::warn(kLogTarget, "the cloud answered a read with an error",
                              {{"error", error.sentence()}, {"what", what}});
            return "The cloud answered with an error. Try again later.";
    }
    return "The cloud answered with an error. Try again later.";
}

// Any failure, a 401 included, is only logged and gives no value. The comparison is already
// finished by then and is still returned.
std::optional<bool> read_trash_purge(const sync::PassClient& client) {
    auto trash = cloud_read<TrashState>(client, "/sessions/trash", "");
    if (!trash) {
        desktop_log::warn(kLogTarget, "the cloud's trash state was not read", {{"error", trash.error().sentence()}});
        return std::nullopt;
    }
    return trash->purge_enabled;
}

std::expected<CloudSessionsNotHere, std::string> not_here_with_page_cap(
    app::AppLibrary& lib, auth::CloudState& cloud, const std::optional<std::string>& track_query,
    const std::optional<std::string>& date_from_text, const std::optional<std::string>& date_to_text,
    std::size_t page_cap) {
    // Both dates are checked before the sign-in, so a malformed date is reported without any
    // request being made.
    auto date_from = parse_date(date_from_text);
    if (!date_from) return std::unexpected(date_from.error());
    auto date_to = parse_date(date_to_text);
    if (!date_to) return std::unexpected(date_to.error());
    std::optional<std::string> track;
    // A blank track filter counts as no filter.
    if (track_query) {
        std::string t(text::trim(*track_query));
        if (!t.empty()) track = std::move(t);
    }
    const auto session = cloud.active_session();
    if (!session) return std::unexpected(std::string(kSignInFirst));
    const auto client =
        sync::cloud_client(session->base_url, session->token, session->user_id, sync::kPassConnect, sync::kShortTotal);

    CloudSessionsNotHere out;
    std::vector<ListItem> items;
    std::unordered_map<std::string, Fingerprint> fingerprints;
    // Pages count from 1. With total_pages 5 and a cap of 2, pages 1 and 2 are read and
    // list_capped is set; with total_pages 2 the first test ends the loop and the list is not
    // capped. At least one page is read, even with a cap of 0.
    for (std::int64_t page = 1;; ++page) {
        std::vector<std::pair<std::string, std::string>> q{{"page", std::to_string(page)}, {"per_page", "500"}};
        if (track) q.emplace_back("track_name", *track);
        // The outer value is the expected, already checked above; the inner one is the optional
        // date.
        if (*date_from) q.emplace_back("date_from", **date_from);
        if (*date_to) q.emplace_back("date_to", **date_to);
        auto list = cloud_read<ListPage>(client, "/sessions", form_query(q));
        if (!list) return std::unexpected(read_error_sentence(lib, cloud, *session, "sessions", list.error()));
        if (!list->sessions.empty()) {
            // Finds the earliest and latest date of this page to bound the hash request. Comparing
            // as text gives calendar order for YYYY-MM-DD dates. The iterators are valid to read
            // because the page is not empty, and they must be used before the items are moved out
            // below.
            auto [lo, hi] = std::minmax_element(
                list->sessions.begin(), list->sessions.end(),
                [](const ListItem& a, const ListItem& b) { return a.session_date < b.session_date; });
            auto hashes = cloud_read<FingerprintsPage>(
                client, "/mobile/sessions/fingerprints",
                form_query({{"date_from", lo->session_date}, {"date_to", hi->session_date}}));
            if (!hashes) {
                // A refused sign-in or an unreachable cloud ends the whole read. With other
                // failures the comparison goes on, but sessions of this page without a known hash
                // can be matched by id alone, hence complete becomes false.
                const auto kind = hashes.error().kind;
                if (kind == GetError::Kind::unauthorized || kind == GetError::Kind::no_answer)
                    return std::unexpected(read_error_sentence(lib, cloud, *session, "fingerprints", hashes.error()));
                desktop_log::warn(kLogTarget, "the cloud's hash list was not read", {{"error", hashes.error().sentence()}});
                out.complete = false;
            } else {
                // A missing truncated flag is taken as truncated, so completeness is claimed only
                // when the cloud states it.
                if (hashes->truncated.value_or(true)) out.complete = false;
                // Entries are keyed by id, so a session returned for two overlapping date ranges
                // is stored once, with the later answer replacing the earlier one.
                for (auto& f : hashes->sessions)
                    fingerprints[lower_ascii(f.id)] =
                        Fingerprint{std::move(f.file_hash), std::move(f.original_filename), f.file_stored};
            }
        }
        std::move(list->sessions.begin(), list->sessions.end(), std::back_inserter(items));
        if (page >= list->pagination.total_pages) break;
        if (static_cast<std::size_t>(page) >= page_cap) {
            out.list_capped = true;
            break;
        }
    }

    HeldHere held;
    std::unordered_map<std::string, std::string> cities;
    HiddenSet hidden;
    {
        // The lock is taken only after the list and hash requests and is released before the trash
        // request. The three reads share it and are copied into local containers, so the
        // comparison below needs no lock.
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string("library lock"));
        auto& conn = (**guard)->connection();
        auto h = held_here(conn);
        if (!h) return std::unexpected(h.error());
        held = std::move(*h);
        auto c = track_cities(conn);
        if (!c) return std::unexpected(c.error());
        cities = std::move(*c);
        auto s = read_hidden(conn);
        if (!s) return std::unexpected(s.error());
        hidden = std::move(*s);
    }

    std::size_t not_downloadable = 0;
    std::size_t hidden_rows = 0;
    bool wants_trash = false;
    out.sessions.reserve(items.size());
    for (auto& item : items) {
        // Made before item.id is moved into the row; the hidden lookup further down still needs
        // it.
        const std::string key = lower_ascii(item.id);
        const auto fp = fingerprints.find(key);
        // The pointer stays valid because the map is not changed after the page loop. It is null
        // when no hash answer named this session.
        const Fingerprint* f = fp == fingerprints.end() ? nullptr : &fp->second;
        // Either match is enough. The hash finds a session whose file is in the library under
        // another cloud id or under none.
        if (held.cloud_ids.contains(key) || (f && f->file_hash && held.file_hashes.contains(lower_ascii(*f->file_hash))))
            continue;
        CloudSessionRow row;
        row.cloud_id = std::move(item.id);
        row.name = std::move(item.name);
        if (f) row.original_filename = f->original_filename;
        row.track_name = std::move(item.track_name);
        if (item.track_id)
            if (auto c = cities.find(lower_ascii(*item.track_id)); c != cities.end()) row.track_city = c->second;
        row.track_short_name = std::move(item.track_short_name);
        row.session_date = std::move(item.session_date);
        row.session_time = std::move(item.session_time);
        row.start_utc = std::move(item.start_utc);
        row.utc_offset_minutes = item.utc_offset_minutes;
        // The first name present wins, in the order driver_name, pilot, racer. An empty string
        // counts as present.
        row.driver = item.driver_name ? std::move(item.driver_name) : item.pilot ? std::move(item.pilot) : std::move(item.racer);
        row.lap_count = item.lap_count;
        row.best_lap_ms = item.best_lap_time_ms;
        row.import_status = std::move(item.import_status);
        if (f) row.file_hash = f->file_hash;
        // A negative size is left out of the row instead of being shown.
        if (item.file_size && *item.file_size >= 0) row.file_size = item.file_size;
        // An id that does not read as a UUID is never put into a download's path: such a
        // session is not offered for download.
        const bool id_reads = sync::cloud_id_segment(text::trim(row.cloud_id)).has_value();
        // Only an explicit false means not stored; a missing hash entry or a missing flag leaves
        // the file assumed stored.
        const bool stored = !(f && f->file_stored == false);
        row.downloadable = stored && id_reads;
        // One reason is given per row, and "not_stored" takes precedence when the id is unreadable
        // as well.
        if (!stored) row.reason = "not_stored";
        else if (!id_reads) row.reason = "invalid_id";
        row.hidden = hidden.contains(key);
        if (!row.downloadable) ++not_downloadable;
        if (row.hidden) ++hidden_rows;
        // Hidden rows do not trigger the trash request. However many rows qualify, it is sent
        // once, after the loop.
        if (!row.downloadable && !row.hidden) wants_trash = true;
        out.sessions.push_back(std::move(row));
    }
    // Counts the list items actually read, so a capped list or a filter makes it smaller than the
    // account's total. With 10 items and 7 rows kept, held_here is 3.
    out.cloud_total = items.size();
    out.held_here = items.size() - out.sessions.size();
    if (wants_trash) out.trash_purge_enabled = read_trash_purge(client);
    desktop_log::info(kLogTarget, "read the cloud sessions not on this computer",
                      {{"cloud_total", out.cloud_total}, {"held_here", out.held_here},
                       {"not_here", out.sessions.size()}, {"complete", out.complete},
                       {"list_capped", out.list_capped}, {"not_downloadable", not_downloadable},
                       {"hidden", hidden_rows}});
    return out;
}

}  // namespace velmora::sync_sessions_down
