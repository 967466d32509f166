/*
 * Answers the four sync routes from maps in memory, one Account per user id, so that tests can
 * push edits and read back what the store made of them. A push runs each edit through apply, which
 * settles it against the stamp the group holds and, if it wins, moves the account's position on;
 * seed and add_weather move the same position without a request. The two feeds compare that
 * position with the one in the caller's horizon to choose what to send, then cut the result into
 * pages. One mutex guards this state, and apply counts on its caller holding it.
 */
#include "support/fake_journal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/time_text.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::testing {
namespace {

using Json = nlohmann::json;

FakeAnswer refuse(int status, const std::string& text) { return FakeAnswer::json(status, {{"error", text}}); }

// A missing parameter reads as an empty string, which the feeds take as their start.
std::string param(const RecordedRequest& r, const std::string& key) {
    const auto it = r.params.find(key);
    return it == r.params.end() ? std::string() : it->second;
}

// "h12" and the like: the position after which a feed continues.
std::uint64_t position_of(const std::string& token) {
    // Without a horizon the answer is 0, and as stored changes have positions from 1 up, the
    // caller gets the whole feed. Otherwise the first character is dropped, so "h12" and "w12"
    // both give 12.
    if (token.size() < 2) return 0;
    return std::stoull(token.substr(1));
}

// Gives the time as text so that apply can compare it with a held stamp's time as a string. An
// edit without a time gives an empty text, which sorts before any other, so it can replace a timed
// value only when it was based on it.
std::string edit_time_of(const Json& edit) {
    const auto time = edit.find("time");
    if (time == edit.end() || !time->is_object() || !time->contains("wall_ms")) return {};
    return time_text::ms_to_rfc3339((*time)["wall_ms"].get<std::int64_t>());
}

}  // namespace

void FakeJournal::set_page_size(std::size_t size) {
    std::lock_guard lock(mutex_);
    // At least 1: with 0, next_page would repeat the offset just asked for and a client would
    // never reach the end.
    page_size_ = std::max<std::size_t>(1, size);
}

// The rule runs inside apply while the mutex is held, so it must not call back into this journal's
// locking methods. An empty function turns refusals off.
void FakeJournal::refuse_when(std::function<std::optional<std::string>(const Json&)> rule) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(rule);
}

// Writes the group directly: the held stamp is not compared, and neither a version entry nor a
// stored result is made.
void FakeJournal::seed(const std::string& user_id, const std::string& record_type, const std::string& record_id,
                       const std::string& group, Json value) {
    std::lock_guard lock(mutex_);
    auto& account = accounts_[user_id];
    auto& record = account.records[{record_type, record_id}];
    record.record_type = record_type;
    record.record_id = record_id;
    record.session_id = record_id;
    // The position keeps the ids of one account apart: its first change gets an id that ends in
    // 000000000001.
    const std::string edit_id = "00000000-0000-4000-8000-" + fmt::format("{:012}", ++account.position);
    record.groups[group] = {std::move(value),
                            {{"edit_device", "web"}, {"edit_id", edit_id}, {"edit_time", "2024-01-01T00:00:00.000Z"}}};
    ++record.revision;
    // Taken after the increment above, so that a feed asked with the previous horizon finds this
    // record.
    record.changed = account.position;
}

void FakeJournal::add_weather(const std::string& user_id, Json row) {
    std::lock_guard lock(mutex_);
    auto& account = accounts_[user_id];
    // Weather rows draw on the same counter as the records, so they are stored in rising order and
    // their feed needs no sort.
    account.weather.emplace_back(++account.position, std::move(row));
}

std::optional<Json> FakeJournal::value(const std::string& user_id, const std::string& record_type,
                                       const std::string& record_id, const std::string& group) const {
    std::lock_guard lock(mutex_);
    // Uses find at each level, so that asking about an unknown user, record or group creates
    // nothing.
    const auto account = accounts_.find(user_id);
    if (account == accounts_.end()) return std::nullopt;
    const auto record = account->second.records.find({record_type, record_id});
    if (record == account->second.records.end()) return std::nullopt;
    const auto g = record->second.groups.find(group);
    if (g == record->second.groups.end()) return std::nullopt;
    return g->second.value;
}

// Counts edits as they arrive, so resent, refused and lost ones are included.
std::size_t FakeJournal::edits_received() const {
    std::lock_guard lock(mutex_);
    return edits_received_;
}

// Does not touch the journal's own state, so the handlers call it before they take the mutex. An
// empty result makes them answer 401.
std::string FakeJournal::user_of(FakeCloud& cloud, const RecordedRequest& request) const {
    const auto account = cloud.account_of(request);
    return account ? account->user_id : std::string();
}

// Settles one edit as applied, refused or lost and returns the answer for it. The caller must hold
// the mutex.
Json FakeJournal::apply(Account& account, const std::string& device_id, const Json& edit) {
    const std::string edit_id = edit.value("edit_id", "");
    // Answering from the first result keeps a repeated push from adding a second version or
    // raising the revision again, even if the refusal rule has changed since.
    if (const auto seen = account.results.find(edit_id); seen != account.results.end()) return seen->second;
    const std::string record_type = edit.value("record_type", "");
    const std::string record_id = edit.value("record_id", "");
    const std::string group = edit.value("group", "");
    // The record comes into being even if the edit is then refused. Its changed stays 0 in that
    // case, so the feed leaves it out until an edit is applied.
    auto& record = account.records[{record_type, record_id}];
    record.record_type = record_type;
    record.record_id = record_id;
    record.session_id = edit.value("session_id", record_id);
    if (edit.contains("lap") && !edit["lap"].is_null()) record.lap = edit["lap"];

    Json result = {{"edit_id", edit_id},   {"record_type", record_type}, {"record_id", record_id},
                   {"group", group},       {"reason", nullptr}};
    std::optional<std::string> refusal;
    if (refuse_) refusal = refuse_(edit);
    const auto current = record.groups.find(group);
    const std::string edit_time = edit_time_of(edit);
    std::string outcome = "applied";
    if (refusal) {
        outcome = "refused";
        result["reason"] = *refusal;
    } else if (current != record.groups.end() && current->second.stamp.is_object()) {
        const Json& held = current->second.stamp;
        Json base_stamp = nullptr;
        if (edit.contains("base") && edit["base"].is_object()) base_stamp = edit["base"].value("stamp", Json());
        // Being based on the held value means naming the same edit id; the times then play no
        // part. Against a value held from 2024-01-01, an edit with another base made in 2023 is
        // lost, one made in June 2024 is applied, and one with the same time is lost.
        const bool based_on_held = base_stamp.is_object() && base_stamp.value("edit_id", "") == held.value("edit_id", "");
        // A concurrent edit wins only when it was made later than the value it would replace.
        if (!based_on_held && edit_time <= held.value("edit_time", "")) outcome = "lost";
    }
    if (outcome == "applied") {
        Json previous = Json::object();
        previous[group] = current == record.groups.end()
                              ? Json{{"value", nullptr}, {"stamp", nullptr}}
                              : Json{{"value", current->second.value}, {"stamp", current->second.stamp}};
        // Must come before the group is overwritten, because the version keeps the value and stamp
        // that are about to be replaced. For a group's first value both are null.
        account.versions[{record_type, record_id}].push_back(
            {{"edit_id", edit_id}, {"reason", "edit"}, {"previous", previous}});
        record.groups[group] = {edit.value("value", Json()),
                                {{"edit_device", device_id}, {"edit_id", edit_id}, {"edit_time", edit_time}}};
        ++record.revision;
        // Only an applied edit moves the position, so a lost or refused one does not make the
        // record appear in the feed again.
        record.changed = ++account.position;
    }
    result["outcome"] = outcome;
    // Looked up again because the group may have been added just now. After a loss or a refusal
    // the answer thus carries the value that still stands.
    const auto now = record.groups.find(group);
    result["value"] = now == record.groups.end() ? Json() : now->second.value;
    result["stamp"] = now == record.groups.end() ? Json() : now->second.stamp;
    result["record_revision"] = record.revision;
    account.results[edit_id] = result;
    return result;
}

void FakeJournal::install(FakeCloud& cloud) {
    // The handlers keep pointers to this journal and to the cloud, so both must outlive the
    // requests.
    cloud.route("POST", "/sync/push", [this, &cloud](const RecordedRequest& r) {
        const std::string user = user_of(cloud, r);
        if (user.empty()) return refuse(401, "Sign in again.");
        // Parsing without exceptions turns broken JSON into a discarded value, which is not an
        // object and so gets the 400 below.
        const Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("edits") || !body["edits"].is_array())
            return refuse(400, "edits are needed");
        std::lock_guard lock(mutex_);
        auto& account = accounts_[user];
        Json results = Json::array();
        for (const auto& edit : body["edits"]) {
            ++edits_received_;
            results.push_back(apply(account, body.value("device_id", ""), edit));
        }
        return FakeAnswer::json(200, {{"results", results}});
    });

    cloud.route("GET", "/sync/changes", [this, &cloud](const RecordedRequest& r) {
        const std::string user = user_of(cloud, r);
        if (user.empty()) return refuse(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        auto& account = accounts_[user];
        const std::uint64_t after = position_of(param(r, "horizon"));
        const std::size_t offset = param(r, "page").empty() ? 0 : std::stoull(param(r, "page").substr(1));
        // Pointers into the map are enough, since the mutex is held until the answer is built.
        std::vector<const Record*> changed;
        for (const auto& [key, record] : account.records)
            if (record.changed > after) changed.push_back(&record);
        // The map runs by type and id; the feed has to run from the oldest change to the newest.
        std::ranges::sort(changed, {}, &Record::changed);
        Json records = Json::array();
        for (std::size_t i = offset; i < changed.size() && i < offset + page_size_; ++i) {
            const Record& rec = *changed[i];
            Json groups = Json::object();
            for (const auto& [name, g] : rec.groups) groups[name] = {{"value", g.value}, {"stamp", g.stamp}};
            Json out = {{"record_type", rec.record_type}, {"record_id", rec.record_id},
                        {"session_id", rec.session_id},   {"record_revision", rec.revision},
                        {"groups", groups}};
            if (!rec.lap.is_null()) out["lap"] = rec.lap;
            records.push_back(out);
        }
        // With 250 changes and pages of 100, offsets 0 and 100 give "o100" and "o200" as the next
        // page, and offset 200 is complete as 300 >= 250. An empty feed is complete at once.
        const bool complete = offset + page_size_ >= changed.size();
        Json page = {{"records", records},
                     {"tombstones", Json::array()},
                     {"aliases", Json::array()},
                     {"horizon", "h" + std::to_string(account.position)},
                     {"complete", complete}};
        page["next_page"] = complete ? Json() : Json("o" + std::to_string(offset + page_size_));
        return FakeAnswer::json(200, page);
    });

    cloud.route("GET", "/sync/versions/:kind/:id", [this, &cloud](const RecordedRequest& r) {
        const std::string user = user_of(cloud, r);
        if (user.empty()) return refuse(401, "Sign in again.");
        // The handler gets the whole path, so it cuts the type and id out itself at the first
        // slash after the prefix.
        const std::string rest = r.path.substr(std::string_view("/sync/versions/").size());
        const auto slash = rest.find('/');
        const std::string kind = rest.substr(0, slash);
        const std::string id = rest.substr(slash + 1);
        std::lock_guard lock(mutex_);
        Json versions = Json::array();
        // A record without history gives an empty list, not an error.
        for (const auto& v : accounts_[user].versions[{kind, id}]) versions.push_back(v);
        return FakeAnswer::json(200, {{"versions", versions}});
    });

    cloud.route("GET", "/sync/session-weather", [this, &cloud](const RecordedRequest& r) {
        const std::string user = user_of(cloud, r);
        if (user.empty()) return refuse(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        auto& account = accounts_[user];
        const std::uint64_t after = position_of(param(r, "horizon"));
        const std::size_t offset = param(r, "page").empty() ? 0 : std::stoull(param(r, "page").substr(1));
        std::vector<const Json*> rows;
        for (const auto& [at, row] : account.weather)
            if (at > after) rows.push_back(&row);
        Json out = Json::array();
        for (std::size_t i = offset; i < rows.size() && i < offset + page_size_; ++i) out.push_back(*rows[i]);
        const bool complete = offset + page_size_ >= rows.size();
        // The horizon is the account's position, so it also moves on when records change and no
        // weather is added.
        Json page = {{"rows", out}, {"horizon", "w" + std::to_string(account.position)}, {"complete", complete}};
        page["next_page"] = complete ? Json() : Json("o" + std::to_string(offset + page_size_));
        return FakeAnswer::json(200, page);
    });
}

}  // namespace velmora::testing
