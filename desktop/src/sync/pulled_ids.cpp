/*
 * Rewrites the ids of a pulled page in place to one canonical text. Session records come first and
 * may be dropped; the other record kinds, their tombstones and their facts then go through
 * make_canonical, which leaves an unreadable id as it is.
 */
#include "sync/pulled_ids.hpp"

#include <string>

#include "base/uuid.hpp"
#include "library/edits/record_rows.hpp"
#include "log/desktop_log.hpp"

namespace velmora::sync_journal {
namespace {

void make_canonical(std::string& id) {
    if (auto canonical = uuid::canonical(id)) id = std::move(*canonical);
}

// A session record's ids key its rows in the journal's record and image tables as they come:
// each that reads is made canonical, and a record with one that does not is left out here.
bool keeps_session_ids(library::exchange::FeedRecord& record) {
    auto id = uuid::canonical(record.record_id);
    // The empty string stands for a record without a session id, which is allowed; only an id that
    // is present and does not read turns this into nullopt.
    std::optional<std::string> session = std::string();
    if (!record.session_id.empty()) session = uuid::canonical(record.session_id);
    if (!id || !session) {
        // With both ids unreadable the warning names record_id.
        desktop_log::warn("velmora_desktop::sync_journal", "a pulled record with a value that does not read was left out",
                          {{"record_type", record.record_type}, {"field", id ? "session_id" : "record_id"}});
        return false;
    }
    record.record_id = std::move(*id);
    if (!record.session_id.empty()) record.session_id = std::move(*session);
    return true;
}

}  // namespace

void canonical_record_ids(library::exchange::PullPage& page, library::exchange::records::PageExtras& extras) {
    namespace records = library::edits::records;
    std::erase_if(page.records, [](auto& record) { return record.record_type == "session" && !keeps_session_ids(record); });
    for (auto& record : page.records)
        if (records::is_record_type(record.record_type)) make_canonical(record.record_id);
    for (auto& stone : extras.record_tombstones)
        if (records::is_record_type(stone.record_type)) make_canonical(stone.record_id);
    for (auto& [key, facts] : extras.facts) {
        // These names refer into the key itself, so make_canonical changes the stored id and the
        // facts carry the same id text as their record.
        auto& [type, id] = key;
        if (!records::is_record_type(type)) continue;
        make_canonical(id);
        if (type != "driver_weight" || !facts.is_object()) continue;
        // A missing or non-string driver_id is left as it came.
        if (const auto driver = facts.find("driver_id"); driver != facts.end() && driver->is_string()) {
            auto text = driver->get<std::string>();
            make_canonical(text);
            *driver = std::move(text);
        }
    }
}

}  // namespace velmora::sync_journal
