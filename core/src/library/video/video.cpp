/*
 * Stores and reads recordings, their chapters, trims and the alignments that tie a recording to a
 * session, as SQL on the caller's connection. Most reads go through read_all or read_one, which
 * prepare, bind and step a statement and hand the row to a reader function; the first error on the
 * way is returned. insert_recording and delete_recording touch several tables and open a
 * transaction for it. Saving an alignment clears its confirmation, so confirm_alignment has to
 * follow upsert_alignment_with if the pair is to count as confirmed.
 */
#include "library/video/video.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "library/store/value_readers.hpp"
#include "base/uuid.hpp"

namespace velmora::library::video {
namespace {

namespace fs = std::filesystem;

constexpr int kSqliteMismatch = 20;  // SQLITE_MISMATCH: a stored value of the wrong shape

// read_recording takes these columns by position, not by name: a column added or moved here must
// change there as well.
#define RECORDING_COLUMNS                                                                                     \
    "id, camera_serial, camera_model, firmware, file_number, recorded_at, codec, width, height, frame_rate, " \
    "duration_s, size_bytes, created_at"
// The order has to match the chain of reads in read_chapter.
#define CHAPTER_COLUMNS                                                                                            \
    "id, recording_id, chapter_no, file_hash, original_filename, library_path, offset_s, duration_s, size_bytes, " \
    "on_disk"
// read_alignment reads these by position, and its errors name fixed indexes counted from 0:
// anchors is 3 and reliability is 9. A column inserted before either one shifts them.
#define ALIGNMENT_COLUMNS                                                                                        \
    "id, recording_id, session_id, anchors, method, confidence, confirmed_at, confirmed_by_device, updated_at, " \
    "reliability"

// Reads the next column into `out`, keeping the first failure.
class RowReader {
public:
    explicit RowReader(const db::Statement& st) : st_(st) {}
    template <class T>
    RowReader& operator>>(T& out) {
        int column = next_++;
        // After a failure the rest of a chain does nothing and later fields keep their defaults,
        // so a row may be used only once error() is found empty.
        if (error_) return *this;
        auto value = st_.get<T>(column);
        if (value) {
            out = std::move(*value);
        } else {
            error_ = value.error();
        }
        return *this;
    }
    const std::optional<LibraryError>& error() const { return error_; }

private:
    // Held by reference: the statement has to outlive the reader and stay on the same row while
    // its columns are read.
    const db::Statement& st_;
    int next_ = 0;
    std::optional<LibraryError> error_;
};

// Reports text that does not decode as a SQLite type mismatch, with the column's index counted
// from 0.
LibraryError column_error(int column, std::string_view detail) {
    return LibraryError::sqlite(kSqliteMismatch,
                                fmt::format("Conversion error from type Text at index: {}, {}", column, detail));
}

db::Result<RecordingRow> read_recording(const db::Statement& st) {
    RecordingRow row;
    RowReader in(st);
    in >> row.id >> row.camera_serial >> row.camera_model >> row.firmware >> row.file_number >> row.recorded_at >>
        row.codec >> row.width >> row.height >> row.frame_rate >> row.duration_s >> row.size_bytes >> row.created_at;
    if (in.error()) return std::unexpected(*in.error());
    return row;
}

db::Result<ChapterRow> read_chapter(const db::Statement& st) {
    ChapterRow row;
    RowReader in(st);
    in >> row.id >> row.recording_id >> row.chapter_no >> row.file_hash >> row.original_filename >> row.library_path >>
        row.offset_s >> row.duration_s >> row.size_bytes >> row.on_disk;
    if (in.error()) return std::unexpected(*in.error());
    return row;
}

// Anchors and reliability are stored as JSON text, so they are read into local strings first and
// decoded once the plain columns are in. If either does not decode, the whole row fails, and with
// it any list that contains the row.
db::Result<AlignmentRow> read_alignment(const db::Statement& st) {
    AlignmentRow row;
    RowReader in(st);
    std::string anchors;
    std::optional<std::string> reliability;
    in >> row.id >> row.recording_id >> row.session_id >> anchors >> row.method >> row.confidence >> row.confirmed_at >>
        row.confirmed_by_device >> row.updated_at >> reliability;
    if (in.error()) return std::unexpected(*in.error());
    auto list = record_codec::from_text<std::vector<Anchor>>(anchors);
    if (!list) return std::unexpected(column_error(3, list.error().text()));
    row.anchors = std::move(*list);
    // NULL leaves the reliability absent; text that is present has to parse.
    if (reliability) {
        auto value = read_json(*reliability);
        if (!value) return std::unexpected(column_error(9, "the reliability is not JSON"));
        row.reliability = std::move(*value);
    }
    return row;
}

// The args are bound to ?1, ?2 and so on in the order given. The result is every row or an error:
// one unreadable row discards those read before it. A query without rows gives an empty vector.
template <class Row, class... Args>
db::Result<std::vector<Row>> read_all(db::Connection& conn, std::string_view sql,
                                      db::Result<Row> (*read)(const db::Statement&), const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(args...); !bound) return std::unexpected(bound.error());
    std::vector<Row> rows;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return rows;
        auto row = read(*st);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
}

// Reads the first row only, and no row is an empty optional rather than an error. A query that can
// match several rows needs its own ORDER BY to choose among them, as the one for the confirmed
// alignment has.
template <class Row, class... Args>
db::Result<std::optional<Row>> read_one(db::Connection& conn, std::string_view sql,
                                        db::Result<Row> (*read)(const db::Statement&), const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(args...); !bound) return std::unexpected(bound.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<Row>{};
    auto row = read(*st);
    if (!row) return std::unexpected(row.error());
    return std::optional<Row>(std::move(*row));
}

// Drops the count of changed rows, so a statement that matched no row still counts as a success.
db::Result<void> as_void(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// Collects the distinct folders that directly hold a chapter file, in the order they are first
// met. The files /videos/a/1.mp4 and /videos/a/2.mp4 give /videos/a once.
db::Result<std::vector<fs::path>> chapter_roots(db::Connection& conn) {
    static constexpr std::string_view kSql =
        "SELECT DISTINCT library_path FROM recording_chapters WHERE library_path IS NOT NULL";
    auto rows = conn.query_rows<std::string>(kSql);
    if (!rows) return std::unexpected(rows.error());
    std::vector<fs::path> roots;
    for (auto& [text] : *rows) {
        // The chapter's own folder, never a folder above it: the video folder's parent is
        // usually the user's home or library folder, which the media protocol must not serve.
        fs::path file(text);
        // A bare file name has no folder, and a path ending in a slash names no file; neither
        // gives a root.
        if (!file.has_parent_path() || !file.has_filename()) continue;
        fs::path folder = file.parent_path();
        // A file directly under the root, such as /clip.mp4, would otherwise turn the whole file
        // system into a chapter root.
        if (folder == folder.root_path()) continue;
        if (std::find(roots.begin(), roots.end(), folder) == roots.end()) roots.push_back(std::move(folder));
    }
    return roots;
}

db::Result<std::optional<ChapterRow>> chapter_by_hash(db::Connection& conn, std::string_view file_hash) {
    static constexpr std::string_view kSql = "SELECT " CHAPTER_COLUMNS " FROM recording_chapters WHERE file_hash = ?1";
    return read_one(conn, kSql, &read_chapter, file_hash);
}

// created_at decides the order of recordings that share the same recorded_at.
db::Result<std::vector<RecordingRow>> list_recordings(db::Connection& conn) {
    static constexpr std::string_view kSql =
        "SELECT " RECORDING_COLUMNS " FROM recordings ORDER BY recorded_at DESC, created_at DESC";
    return read_all(conn, kSql, &read_recording);
}

// An unknown id gives an empty optional, which lets callers such as delete_recording tell a
// missing recording from a failed read.
db::Result<std::optional<RecordingRow>> recording(db::Connection& conn, std::string_view recording_id) {
    static constexpr std::string_view kSql = "SELECT " RECORDING_COLUMNS " FROM recordings WHERE id = ?1";
    return read_one(conn, kSql, &read_recording, recording_id);
}

db::Result<std::vector<ChapterRow>> chapters(db::Connection& conn, std::string_view recording_id) {
    static constexpr std::string_view kSql =
        "SELECT " CHAPTER_COLUMNS " FROM recording_chapters WHERE recording_id = ?1 ORDER BY chapter_no";
    return read_all(conn, kSql, &read_chapter, recording_id);
}

// Writes the recording and its chapters together or not at all. Each chapter is linked by its own
// recording_id, not by r.id, so the caller has to set both to the same value. created_at is not
// among the inserted columns, and the value in r is ignored.
db::Result<void> insert_recording(db::Connection& conn, const RecordingRow& r, const std::vector<ChapterRow>& list) {
    static constexpr std::string_view kRecording =
        "INSERT INTO recordings (id, camera_serial, camera_model, firmware, file_number, recorded_at, codec, width, "
        "height, frame_rate, duration_s, size_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    static constexpr std::string_view kChapter =
        "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, library_path, "
        "offset_s, duration_s, size_bytes, on_disk) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error());
    // Until the commit succeeds, dropping `tx` rolls back whatever the connection still holds,
    // also after a COMMIT that failed and left the transaction open.
    auto done = conn.execute(kRecording, r.id, r.camera_serial, r.camera_model, r.firmware, r.file_number,
                             r.recorded_at, r.codec, r.width, r.height, r.frame_rate, r.duration_s, r.size_bytes);
    if (!done) return std::unexpected(done.error());
    // The recording is already in at this point, so each chapter refers to an existing row. An
    // empty list stores a recording without chapters.
    for (const auto& c : list) {
        done = conn.execute(kChapter, c.id, c.recording_id, c.chapter_no, c.file_hash, c.original_filename,
                            c.library_path, c.offset_s, c.duration_s, c.size_bytes, c.on_disk);
        if (!done) return std::unexpected(done.error());
    }
    return tx->commit();
}

// False means there was no such recording, and then nothing is written. Only rows are deleted
// here; the chapter files on disk are not touched.
db::Result<bool> delete_recording(db::Connection& conn, std::string_view recording_id) {
    // Rows that refer to the recording go before the recording itself, so no step leaves one
    // pointing at a missing row. A further table keyed by recording_id would need its step ahead
    // of the last one.
    static constexpr std::string_view kSteps[] = {
        "DELETE FROM alignments WHERE recording_id = ?1",
        "DELETE FROM trims WHERE recording_id = ?1",
        "DELETE FROM recording_chapters WHERE recording_id = ?1",
        "DELETE FROM recordings WHERE id = ?1",
    };
    auto existing = recording(conn, recording_id);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return false;
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error());
    // Each statement takes the same id as ?1. A failure in a later step returns without a commit,
    // which also undoes the deletes of the earlier steps.
    for (auto sql : kSteps) {
        if (auto done = conn.execute(sql, recording_id); !done) return std::unexpected(done.error());
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return true;
}

// Both columns are overwritten on each call: an absent library_path stores NULL instead of keeping
// the old path, and chapter_roots then passes over the chapter. An unknown chapter_id changes
// nothing and still succeeds.
db::Result<void> set_chapter_on_disk(db::Connection& conn, std::string_view chapter_id, bool on_disk,
                                     std::optional<std::string_view> library_path) {
    static constexpr std::string_view kSql =
        "UPDATE recording_chapters SET on_disk = ?2, library_path = ?3 WHERE id = ?1";
    return as_void(conn.execute(kSql, chapter_id, on_disk, library_path));
}

db::Result<std::optional<TrimRow>> trim(db::Connection& conn, std::string_view recording_id) {
    static constexpr std::string_view kSql =
        "SELECT recording_id, trim_start_s, trim_end_s FROM trims WHERE recording_id = ?1";
    auto row = conn.query_row<std::string, double, double>(kSql, recording_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TrimRow>{};
    // The first star opens the result and the second the optional; both were checked above.
    auto& [id, start, end] = **row;
    return std::optional<TrimRow>(TrimRow{std::move(id), start, end});
}

db::Result<void> set_trim(db::Connection& conn, std::string_view recording_id, double trim_start_s, double trim_end_s) {
    static constexpr std::string_view kSql =
        "INSERT INTO trims (recording_id, trim_start_s, trim_end_s) VALUES (?1, ?2, ?3) ON CONFLICT(recording_id) DO "
        "UPDATE SET trim_start_s = excluded.trim_start_s, trim_end_s = excluded.trim_end_s, updated_at = "
        "strftime('%Y-%m-%dT%H:%M:%fZ','now')";
    return as_void(conn.execute(kSql, recording_id, trim_start_s, trim_end_s));
}

// A pair has at most one row: the ON CONFLICT clause in upsert_alignment_with needs a unique key
// over the two ids.
db::Result<std::optional<AlignmentRow>> alignment_for_pair(db::Connection& conn, std::string_view recording_id,
                                                           std::string_view session_id) {
    static constexpr std::string_view kSql =
        "SELECT " ALIGNMENT_COLUMNS " FROM alignments WHERE recording_id = ?1 AND session_id = ?2";
    return read_one(conn, kSql, &read_alignment, recording_id, session_id);
}

// The alignment changed last comes at the end of the list.
db::Result<std::vector<AlignmentRow>> alignments_for_recording(db::Connection& conn, std::string_view recording_id) {
    static constexpr std::string_view kSql =
        "SELECT " ALIGNMENT_COLUMNS " FROM alignments WHERE recording_id = ?1 ORDER BY updated_at";
    return read_all(conn, kSql, &read_alignment, recording_id);
}

db::Result<std::vector<std::pair<AlignmentRow, RecordingRow>>> recordings_for_session(db::Connection& conn,
                                                                                      std::string_view session_id) {
    static constexpr std::string_view kSql =
        "SELECT " ALIGNMENT_COLUMNS " FROM alignments WHERE session_id = ?1 ORDER BY updated_at";
    // All alignments are read before the first recording is looked up, so the statement over
    // alignments is finished by then. Each alignment then costs one more query.
    auto alignments = read_all(conn, kSql, &read_alignment, session_id);
    if (!alignments) return std::unexpected(alignments.error());
    std::vector<std::pair<AlignmentRow, RecordingRow>> out;
    for (auto& alignment : *alignments) {
        auto rec = recording(conn, alignment.recording_id);
        if (!rec) return std::unexpected(rec.error());
        // An alignment whose recording is gone is left out here, while
        // confirmed_alignment_for_session treats the same state as an error.
        if (*rec) out.emplace_back(std::move(alignment), std::move(**rec));
    }
    return out;
}

// When several recordings are confirmed for the session, the latest confirmation wins.
// confirm_alignment writes the times as UTC text of one fixed width, so sorting them as text sorts
// them by time.
db::Result<std::optional<ConfirmedAlignment>> confirmed_alignment_for_session(db::Connection& conn,
                                                                              std::string_view session_id) {
    static constexpr std::string_view kSql = "SELECT " ALIGNMENT_COLUMNS
                                             " FROM alignments WHERE session_id = ?1 AND confirmed_at IS NOT NULL "
                                             "ORDER BY confirmed_at DESC LIMIT 1";
    auto alignment = read_one(conn, kSql, &read_alignment, session_id);
    if (!alignment) return std::unexpected(alignment.error());
    if (!*alignment) return std::optional<ConfirmedAlignment>{};
    auto rec = recording(conn, (*alignment)->recording_id);
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return std::unexpected(LibraryError::schema("alignment without a recording"));
    // Runs while rec still holds its id; the return below moves the recording out.
    auto list = chapters(conn, (*rec)->id);
    if (!list) return std::unexpected(list.error());
    return std::optional<ConfirmedAlignment>(
        ConfirmedAlignment{std::move(**alignment), std::move(**rec), std::move(*list)});
}

// Inserts the pair's alignment or replaces the stored one. Each save clears confirmed_at and
// confirmed_by_device, even when the anchors are the same, so the pair has to be confirmed again
// afterwards. An absent confidence or reliability overwrites the stored value with NULL.
db::Result<AlignmentRow> upsert_alignment_with(db::Connection& conn, std::string_view recording_id,
                                               std::string_view session_id, const std::vector<Anchor>& anchors,
                                               std::string_view method, std::optional<double> confidence,
                                               const std::optional<nlohmann::json>& reliability) {
    static constexpr std::string_view kSql =
        "INSERT INTO alignments (id, recording_id, session_id, anchors, method, confidence, reliability, "
        "confirmed_at, confirmed_by_device) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL) ON "
        "CONFLICT(recording_id, session_id) DO UPDATE SET anchors = excluded.anchors, method = excluded.method, "
        "confidence = excluded.confidence, reliability = excluded.reliability, confirmed_at = NULL, "
        "confirmed_by_device = NULL, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')";
    // JSON has no such numbers: a value written as null would make every later read of the
    // row fail, the session list's among them.
    bool finite = std::all_of(anchors.begin(), anchors.end(),
                              [](const Anchor& a) { return std::isfinite(a.elapsed_s) && std::isfinite(a.video_s); });
    // Refused before anything is written, so an alignment already stored stays as it was. An empty
    // list of anchors passes the check.
    if (!finite) return std::unexpected(LibraryError::schema("anchors: each sync point must be a finite time"));
    std::string anchors_text = record_codec::to_text(anchors);
    std::optional<std::string> reliability_text;
    if (reliability) reliability_text = json_text::dump(*reliability);

    // Looked up so that an existing pair is returned under its old id and only a new pair gets a
    // fresh one. A stored row that does not decode ends the call here, before the write.
    auto existing = alignment_for_pair(conn, recording_id, session_id);
    if (!existing) return std::unexpected(existing.error());
    std::string id = *existing ? (*existing)->id : uuid::v4().to_string();
    auto done = conn.execute(kSql, id, recording_id, session_id, anchors_text, method, confidence, reliability_text);
    if (!done) return std::unexpected(done.error());
    // Read back so that the caller gets the row as the database holds it, with the updated_at that
    // was set there.
    auto stored = alignment_for_pair(conn, recording_id, session_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(LibraryError::schema("the alignment was not written"));
    return std::move(**stored);
}

// Marks the stored alignment as it stands; anchors and method are not changed. Confirming a pair
// again is allowed, and then the new time and device replace the earlier ones.
db::Result<AlignmentRow> confirm_alignment(db::Connection& conn, std::string_view recording_id,
                                           std::string_view session_id, std::string_view device) {
    // SQLite keeps 'now' fixed within one statement step, so confirmed_at and updated_at get the
    // same value.
    static constexpr std::string_view kSql =
        "UPDATE alignments SET confirmed_at = strftime('%Y-%m-%dT%H:%M:%fZ','now'), confirmed_by_device = ?3, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE recording_id = ?1 AND session_id = ?2";
    auto changed = conn.execute(kSql, recording_id, session_id, device);
    if (!changed) return std::unexpected(changed.error());
    // An update that matches no row is not an SQL error, so only the count reveals that the pair
    // has no alignment.
    if (*changed == 0) return std::unexpected(LibraryError::schema("no alignment to confirm"));
    auto stored = alignment_for_pair(conn, recording_id, session_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(LibraryError::schema("the alignment was not read back"));
    return std::move(**stored);
}

// False means the pair had no alignment. The recording itself and its alignments with other
// sessions stay.
db::Result<bool> delete_alignment(db::Connection& conn, std::string_view recording_id, std::string_view session_id) {
    static constexpr std::string_view kSql = "DELETE FROM alignments WHERE recording_id = ?1 AND session_id = ?2";
    auto changed = conn.execute(kSql, recording_id, session_id);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

#undef RECORDING_COLUMNS
#undef CHAPTER_COLUMNS
#undef ALIGNMENT_COLUMNS

}  // namespace velmora::library::video
