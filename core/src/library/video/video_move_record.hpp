#pragma once
// The move record: which video-folder move is under way and how far it got, kept in the
// library's settings so that its "committed" phase is stored in the same transaction as the
// switch of the chapter paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
    bool operator==(const MoveRecord&) const = default;

    static MoveRecord copying(const std::filesystem::path& from, const std::filesystem::path& to);
    // The phase matches exactly and the record's new folder is `folder`, however spelled.
    bool is(std::string_view phase_text, const std::filesystem::path& folder) const;
};
constexpr auto describe_record(record_codec::Tag<MoveRecord>) {
    using namespace record_codec;
    return record("MoveRecord", required<&MoveRecord::from>("from"), required<&MoveRecord::to>("to"),
                  required<&MoveRecord::phase>("phase"));
}

db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record);
// A stored value that does not read as a record is no record.
db::Result<std::optional<MoveRecord>> read_move_record(db::Connection& conn);
db::Result<void> clear_move_record(db::Connection& conn);

}  // namespace velmora::library::video_move
