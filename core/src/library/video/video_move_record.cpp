/*
 * Keeps the state of a move and the list of its link probes as JSON text under two settings keys.
 * Readers turn an absent or unreadable value into none and pass on only database errors. The probe
 * functions read the whole list, change it in memory and store it again. No transaction is opened
 * here, so a caller can make a write part of its own.
 */
#include "library/video/video_move_record.hpp"

#include <nlohmann/json.hpp>

#include "library/store/settings.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_paths.hpp"

namespace velmora::library::video_move {

MoveRecord MoveRecord::copying(const std::filesystem::path& from, const std::filesystem::path& to) {
    return {display(from), display(to), std::string(kPhaseCopying)};
}

// The phase is compared first, which spares the disk reads of `same_folder` when it differs.
bool MoveRecord::is(std::string_view phase_text, const std::filesystem::path& folder) const {
    return phase == phase_text && same_folder(std::filesystem::path(to), folder);
}

db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record) {
    if (!record.made.empty()) return write_setting(conn, kMoveRecordKey, record_codec::to_text(record));
    // A move into a folder that stood already keeps the record's three-key form.
    nlohmann::ordered_json value;
    value["from"] = record.from;
    value["to"] = record.to;
    value["phase"] = record.phase;
    // With the `replace` handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw on them. The -1 keeps the text on one line.
    return write_setting(conn, kMoveRecordKey, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

db::Result<std::optional<MoveRecord>> read_move_record(db::Connection& conn) {
    auto value = setting_value(conn, kMoveRecordKey);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<MoveRecord>{};
    auto record = record_codec::from_text<MoveRecord>(**value);
    if (!record) return std::optional<MoveRecord>{};
    return std::optional<MoveRecord>(std::move(*record));
}

db::Result<void> clear_move_record(db::Connection& conn) { return remove_setting(conn, kMoveRecordKey); }

db::Result<std::vector<LinkProbe>> read_link_probes(db::Connection& conn) {
    auto value = setting_value(conn, kLinkProbesKey);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::vector<LinkProbe>{};
    auto probes = record_codec::from_text<std::vector<LinkProbe>>(**value);
    if (!probes) return std::vector<LinkProbe>{};
    return std::move(*probes);
}

namespace {

db::Result<void> store_link_probes(db::Connection& conn, const std::vector<LinkProbe>& probes) {
    if (probes.empty()) return remove_setting(conn, kLinkProbesKey);
    return write_setting(conn, kLinkProbesKey, record_codec::to_text(probes));
}

}  // namespace

db::Result<void> note_link_probe(db::Connection& conn, const LinkProbe& probe) {
    auto probes = read_link_probes(conn);
    if (!probes) return std::unexpected(probes.error());
    // Dropping an older entry first keeps each path in the list once, with the device and inode of
    // the newest probe.
    std::erase_if(*probes, [&](const LinkProbe& p) { return p.path == probe.path; });
    probes->push_back(probe);
    return store_link_probes(conn, *probes);
}

db::Result<void> forget_link_probe(db::Connection& conn, const LinkProbe& probe) {
    auto probes = read_link_probes(conn);
    if (!probes) return std::unexpected(probes.error());
    const auto before = probes->size();
    std::erase_if(*probes, [&](const LinkProbe& p) { return p.path == probe.path; });
    // Without a match nothing is written, so even a stored value that did not read as a list stays
    // as it was.
    if (probes->size() == before) return {};
    return store_link_probes(conn, *probes);
}

}  // namespace velmora::library::video_move
