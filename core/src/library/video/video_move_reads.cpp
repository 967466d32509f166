/*
 * Reads chapter paths and recording ids in full, sorted by id so that an unchanged library gives
 * the same order each time, and passes database errors on to the caller.
 */
#include "library/video/video_move_reads.hpp"

namespace velmora::library::video_move {

db::Result<std::vector<ChapterPath>> read_chapter_paths(db::Connection& conn) {
    // Rows without a path are left out in the query because the columns are read as plain strings.
    static constexpr std::string_view kSql =
        "SELECT id, recording_id, library_path, file_hash FROM recording_chapters WHERE library_path IS NOT NULL "
        "ORDER BY id";
    auto rows = conn.query_rows<std::string, std::string, std::string, std::string>(kSql);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ChapterPath> out;
    out.reserve(rows->size());
    for (auto& [id, recording_id, library_path, file_hash] : *rows)
        out.push_back({std::move(id), std::move(recording_id), std::move(library_path), std::move(file_hash)});
    return out;
}

db::Result<std::vector<std::string>> read_recording_ids(db::Connection& conn) {
    static constexpr std::string_view kSql = "SELECT id FROM recordings ORDER BY id";
    auto rows = conn.query_rows<std::string>(kSql);
    if (!rows) return std::unexpected(rows.error());
    // No recordings give an empty list, not an error.
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (auto& [id] : *rows) out.push_back(std::move(id));
    return out;
}

}  // namespace velmora::library::video_move
