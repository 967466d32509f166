/*
 * Finds out what the edits accepted by the cloud overwrote, by reading version histories.
 * previous_values walks the results in order, uses may_have_replaced to skip requests that
 * revision numbers make needless, and picks the old value out of a history with previous_in. Its
 * entries line up with the results by index, while for an adopted create the old values go into
 * the result's own answer. The offline and unauthorized flags are shared with the caller: once one
 * is set, no further history is requested.
 */
#include "sync/previous_values.hpp"

#include <array>
#include <limits>
#include <map>

#include "log/desktop_log.hpp"
#include "library/edits/record_rows.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_journal {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_journal";
using Json = nlohmann::json;

// These tables name the groups looked up in the history of an adopted create. A group absent from
// its table is not looked for there, so its old value would not be reported.
constexpr std::array<std::string_view, 10> kDriverGroups = {"name",   "short_name", "nationalities", "license_type",
                                                            "date_of_birth", "height_cm", "photo_url", "bio",
                                                            "age_group", "deleted"};
constexpr std::array<std::string_view, 15> kKartGroups = {
    "name",          "chassis",      "engine",        "class",         "engine_class",
    "tires",         "notes",        "engine_make",   "engine_model",  "engine_serial",
    "chassis_make",  "chassis_model", "chassis_year", "chassis_serial", "deleted"};
constexpr std::array<std::string_view, 2> kWeightGroups = {"weight_kg", "deleted"};
constexpr std::array<std::string_view, 8> kLogGroups = {"facts", "values", "time", "pair",
                                                        "place", "confirm", "tag",  "deleted"};

bool accepted(const library::exchange::EditResult& r) { return r.outcome == "applied" || r.outcome == "adopted"; }

// The returned edit and the wire text both point into batch and are valid only as long as it is
// unchanged. If the id is not found, wire is not touched, so the caller must start it as null.
const library::exchange::JournalEdit* sent_edit(const std::vector<SentEdit>& batch, std::string_view edit_id,
                                                const Json** wire) {
    for (const auto& s : batch) {
        if (s.edit.edit_id == edit_id) {
            *wire = &s.wire;
            return &s.edit;
        }
    }
    return nullptr;
}

void log_unread(std::string_view edit_id) {
    desktop_log::info(kTarget, "the versions of a record could not be read; the edit waits", {{"edit_id", edit_id}});
}

}  // namespace

// The spans refer to constants and stay valid. An unknown type gives an empty span, so a loop over
// its groups does nothing.
std::span<const std::string_view> record_groups(std::string_view record_type) {
    if (record_type == "driver") return kDriverGroups;
    if (record_type == "kart_profile") return kKartGroups;
    if (record_type == "driver_weight") return kWeightGroups;
    if (record_type == "track_log_entry") return kLogGroups;
    return {};
}

// Types not named here are read under "session", while a track_log_entry gets no request. The
// caller must tell two outcomes apart: after no_answer or unauthorized the edit can be asked about
// again, whereas an answer without a usable list is final and simply yields no old value.
VersionsRead read_versions(const sync::PassClient& client, std::string_view record_type, std::string_view id) {
    std::string_view kind = "session";
    if (record_type == "lap" || record_type == "driver" || record_type == "kart_profile" ||
        record_type == "driver_weight")
        kind = record_type;
    else if (record_type == "track_log_entry")
        return {};
    // The id comes from the cloud's answer: only one that reads as a UUID goes into the path,
    // in its canonical form; without it no replaced value is known.
    const auto segment = sync::cloud_id_segment(id);
    if (!segment) {
        desktop_log::warn(kTarget, "a record id of the cloud's answer is not a UUID; its versions were not read",
                          {{"record_type", record_type}});
        return {};
    }
    cloud::CloudCall call;
    call.path = "/sync/versions/" + std::string(kind) + "/" + *segment;
    auto outcome = send(std::move(call), client);
    if (auto* failure = std::get_if<SendFailure>(&outcome)) {
        if (failure->kind == SendFailure::Kind::unauthorized) return {VersionsRead::Kind::unauthorized, {}};
        return {VersionsRead::Kind::no_answer, {}};
    }
    const auto& answer = std::get<JournalAnswer>(outcome);
    if (answer.status < 200 || answer.status > 299) return {};
    // Parsing is told not to throw: malformed text gives a discarded value, which is not an object
    // and so ends at the next test.
    const Json body = Json::parse(answer.body, nullptr, false);
    if (!body.is_object()) return {};
    const auto versions = body.find("versions");
    if (versions == body.end() || !versions->is_array()) return {};
    VersionsRead out{VersionsRead::Kind::list, {}};
    for (const auto& entry : *versions) out.entries.push_back(entry);
    return out;
}

// Compares the new revision with what this device's own edits explain: the base, one for each
// earlier accepted edit counted for the record, and one for this edit. With base 4 and two earlier
// edits that makes 7, so revision 7 replaced nothing unknown, while revision 8 means someone else
// wrote in between. A missing or unreadable base answers true, which costs a request but loses no
// value.
bool may_have_replaced(const Json& wire, const library::exchange::EditResult& result, std::uint64_t applied_before) {
    if (!accepted(result) || !result.record_revision) return false;
    const std::int64_t revision = *result.record_revision;
    const auto base = wire.find("base");
    if (base == wire.end() || !base->is_object()) return true;
    const auto base_revision = base->find("record_revision");
    if (base_revision == base->end() || !base_revision->is_number()) return true;
    // The written form decides: 4.0 is a fraction even though its value is whole.
    if (base_revision->is_number_float()) return true;
    // An unsigned number above the signed maximum would turn negative in the conversion below, so
    // it is treated as an unreadable base.
    if (base_revision->is_number_unsigned() &&
        base_revision->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return true;
    const std::int64_t b = base_revision->get<std::int64_t>();
    // B may be as large as 2^63-1 and the count adds to it: a sum past the largest signed
    // value is more than any revision can be.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The count must fit the signed type before it is cast for the addition.
    if (applied_before > static_cast<std::uint64_t>(kMax)) return false;
    std::int64_t explained = 0;
    if (__builtin_add_overflow(b, static_cast<std::int64_t>(applied_before), &explained)) return false;
    if (__builtin_add_overflow(explained, std::int64_t{1}, &explained)) return false;
    return revision > explained;
}

// For record types the cloud's id is preferred, first from the answer and then from the sent edit,
// because the history is looked up in the cloud. sent may be null. Without either id the result's
// own record_id is used.
std::string versions_id(const library::exchange::EditResult& result,
                        const library::exchange::records::RecordAnswer& answer,
                        const library::exchange::JournalEdit* sent) {
    if (library::edits::records::is_record_type(result.record_type)) {
        if (answer.cloud_id) return *answer.cloud_id;
        if (sent && sent->cloud_id) return *sent->cloud_id;
    }
    return result.record_id;
}

// Returns the first entry that was written by this edit, has the reason edit or restore, and holds
// the group; entries of another shape are skipped. None means that no such entry exists, which
// differs from a found value of JSON null.
std::optional<PreviousValue> previous_in(const std::vector<Json>& entries, std::string_view edit_id,
                                         std::string_view group) {
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("edit_id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != edit_id) continue;
        const auto reason = entry.find("reason");
        if (reason == entry.end() || !reason->is_string()) continue;
        const auto& why = reason->get_ref<const std::string&>();
        if (why != "edit" && why != "restore") continue;
        const auto previous = entry.find("previous");
        if (previous == entry.end() || !previous->is_object()) continue;
        const auto held = previous->find(std::string(group));
        if (held == previous->end()) continue;
        // The group is present, so something was recorded: a missing value or stamp, or a group
        // that is not an object, stays JSON null.
        PreviousValue out{nullptr, nullptr};
        if (held->is_object()) {
            if (auto v = held->find("value"); v != held->end()) out.value = *v;
            if (auto s = held->find("stamp"); s != held->end()) out.stamp = *s;
        }
        return out;
    }
    return std::nullopt;
}

std::vector<PreviousEntry> previous_values(std::vector<PushResult>& results, const std::vector<SentEdit>& batch,
                                           const sync::PassClient& client, bool& offline, bool& unauthorized) {
    std::vector<PreviousEntry> entries(results.size());
    std::map<std::string, std::uint64_t> applied_before;
    const auto read = [&](const PushResult& pr, const library::exchange::JournalEdit* sent,
                          PreviousEntry& entry) -> std::optional<std::vector<Json>> {
        // After the first lost answer or refused sign-in, each later edit that needs a history is
        // marked unread without a request, so it is not mistaken for one that replaced nothing.
        if (offline || unauthorized) {
            entry.unread = true;
            return std::nullopt;
        }
        auto versions = read_versions(client, pr.result.record_type, versions_id(pr.result, pr.answer, sent));
        switch (versions.kind) {
            case VersionsRead::Kind::unauthorized:
            case VersionsRead::Kind::no_answer:
                log_unread(pr.result.edit_id);
                (versions.kind == VersionsRead::Kind::unauthorized ? unauthorized : offline) = true;
                entry.unread = true;
                return std::nullopt;
            case VersionsRead::Kind::no_list:
                return std::nullopt;
            case VersionsRead::Kind::list:
                break;
        }
        return std::move(versions.entries);
    };

    for (std::size_t i = 0; i < results.size(); ++i) {
        auto& pr = results[i];
        const auto& r = pr.result;
        if (r.record_type == "track_log_entry") continue;
        const Json* wire = nullptr;
        const auto* sent = sent_edit(batch, r.edit_id, &wire);
        // A create has no group value of its own to look up. When the cloud adopted it into an
        // existing record, one history is read and searched for each group of the type.
        if (r.group == "create" && library::edits::records::is_record_type(r.record_type)) {
            if (r.outcome != "adopted") continue;
            auto list = read(pr, sent, entries[i]);
            if (!list) continue;
            for (std::string_view group : record_groups(r.record_type)) {
                auto found = previous_in(*list, r.edit_id, group);
                if (!found) continue;
                // Indexing by name would throw on an array or a string, so anything but an object
                // is replaced by an empty one first.
                if (!pr.answer.groups || !pr.answer.groups->is_object()) pr.answer.groups = Json::object();
                (*pr.answer.groups)[std::string(group)] = Json{{"value", found->value}, {"stamp", found->stamp}};
            }
            continue;
        }
        // sent is tested first because wire is null without it. The map gives 0 for a record seen
        // for the first time.
        if (sent && may_have_replaced(*wire, r, applied_before[r.record_id])) {
            if (auto list = read(pr, sent, entries[i])) entries[i].value = previous_in(*list, r.edit_id, r.group);
        }
        // Counted after the test, so an edit does not explain itself twice. Two edits sent on base
        // 4 that become revisions 5 and 6 are compared with 5 and 6, and neither needs a request.
        if (accepted(r)) ++applied_before[r.record_id];
    }
    return entries;
}

}  // namespace velmora::sync_journal
