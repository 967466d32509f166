#pragma once
// The move record: which video-folder move is under way and how far it got, kept in the
// library's settings so that its "committed" phase is stored in the same transaction as the
// switch of the chapter paths.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_codec.hpp"
#include "library/store/db.hpp"

namespace velmora::library::video_move {

inline constexpr std::string_view kMoveRecordKey = "video_move";
inline constexpr std::string_view kPhaseCopying = "copying";
inline constexpr std::string_view kPhaseCommitted = "committed";

struct MoveRecord {
    std::string from;
    std::string to;
    std::string phase;
    // The folders the move creates for `to`, outer ones first, noted before they are made, so
    // that a roll-back can take away the ones it left empty. Stored only when there are any.
    std::vector<std::string> made{};
    bool operator==(const MoveRecord&) const = default;

    static MoveRecord copying(const std::filesystem::path& from, const std::filesystem::path& to);
    // The phase matches exactly and the record's new folder is `folder`, however spelled.
    bool is(std::string_view phase_text, const std::filesystem::path& folder) const;
};
constexpr auto describe_record(record_codec::Tag<MoveRecord>) {
    using namespace record_codec;
    return record("MoveRecord", required<&MoveRecord::from>("from"), required<&MoveRecord::to>("to"),
                  required<&MoveRecord::phase>("phase"), defaulted<&MoveRecord::made>("made"));
}

db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record);
// A stored value that does not read as a record is no record.
db::Result<std::optional<MoveRecord>> read_move_record(db::Connection& conn);
db::Result<void> clear_move_record(db::Connection& conn);

// A hard link made for a moment to learn whether a folder takes links to the old files: its
// path (display text) and the device and inode of the file it links to, which tell it apart
// from any file of the user's that could stand at that path. Each is noted in the settings
// (key `video_link_probes`, a list) before it is made and forgotten once it is gone, so that
// the start knows what a kill between the two left.
inline constexpr std::string_view kLinkProbesKey = "video_link_probes";
struct LinkProbe {
    std::string path;
    std::int64_t device = 0;
    std::int64_t inode = 0;
    bool operator==(const LinkProbe&) const = default;
};
constexpr auto describe_record(record_codec::Tag<LinkProbe>) {
    using namespace record_codec;
    return record("LinkProbe", required<&LinkProbe::path>("path"), required<&LinkProbe::device>("device"),
                  required<&LinkProbe::inode>("inode"));
}

db::Result<void> note_link_probe(db::Connection& conn, const LinkProbe& probe);
// Takes the probe of that path out of the list; the key goes with the last one.
db::Result<void> forget_link_probe(db::Connection& conn, const LinkProbe& probe);
// A stored value that does not read as a list of probes is none.
db::Result<std::vector<LinkProbe>> read_link_probes(db::Connection& conn);

}  // namespace velmora::library::video_move
