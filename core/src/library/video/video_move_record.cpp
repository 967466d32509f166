#include "library/video/video_move_record.hpp"

#include "library/store/settings.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_paths.hpp"

namespace velmora::library::video_move {

MoveRecord MoveRecord::copying(const std::filesystem::path& from, const std::filesystem::path& to) {
    return {display(from), display(to), std::string(kPhaseCopying)};
}

bool MoveRecord::is(std::string_view phase_text, const std::filesystem::path& folder) const {
    return phase == phase_text && same_folder(std::filesystem::path(to), folder);
}

db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record) {
    return write_setting(conn, kMoveRecordKey, record_codec::to_text(record));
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

}  // namespace velmora::library::video_move
