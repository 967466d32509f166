/*
 * Reads and writes the stored copies of cloud values, one row per scope, record and group, and
 * interprets the stamps that come with them. A write goes to sync_server_images first and then
 * raises the record's number in sync_records; both steps refuse to go back to a lower revision.
 * Single images try a plain UPDATE before the upsert, while groups of one record and whole pages
 * go through multi-row upserts whose SQL texts are built once and picked by row count. The stamp
 * functions work on JSON alone and touch no database.
 */
#include "library/journal/server_images.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/json_text.hpp"
#include "library/journal/session_groups.hpp"
#include "base/uuid.hpp"

namespace velmora::library::journal {

using nlohmann::json;

// The result views either a literal or the caller's own text, so it must not outlive that text.
// The queries below match group names exactly as given, so a name with a lap id has to pass
// through here before it can find its image.
std::string_view image_group_name(std::string_view group) {
    return lap_role_lap_id(group) ? std::string_view("lap_role") : group;
}

db::Result<std::optional<ServerImage>> server_image(db::Connection& conn, const Scope& scope,
                                                    std::string_view record_type, std::string_view record_id,
                                                    std::string_view group) {
    static constexpr std::string_view kSql =
        "SELECT value, stamp, record_revision FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 "
        "AND record_type = ?3 AND record_id = ?4 AND group_name = ?5";
    auto row = conn.query_row<std::string, std::optional<std::string>, std::int64_t>(
        kSql, scope.base_url, scope.account_user_id, record_type, record_id, group);
    if (!row) return std::unexpected(row.error());
    // The outer result tells a failed read, the inner optional a missing row; a missing image is a
    // normal answer and no error.
    if (!*row) return std::optional<ServerImage>{};
    auto& [value, stamp, revision] = **row;
    // A NULL stamp becomes JSON null, the reverse of the writers, which store a JSON null stamp as
    // NULL.
    return std::optional<ServerImage>(
        ServerImage{value_of_text(value), stamp ? value_of_text(*stamp) : json(nullptr), revision});
}

db::Result<std::map<std::string, ServerImage, std::less<>>> record_images(db::Connection& conn, const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id) {
    static constexpr std::string_view kSql =
        "SELECT group_name, value, stamp, record_revision FROM sync_server_images WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND record_type = ?3 AND record_id = ?4";
    auto rows = conn.query_rows<std::string, std::string, std::optional<std::string>, std::int64_t>(
        kSql, scope.base_url, scope.account_user_id, record_type, record_id);
    if (!rows) return std::unexpected(rows.error());
    // The transparent comparator allows lookups by string_view without building a string. No
    // emplace meets a duplicate: the upsert's conflict target needs a unique key on scope, record
    // and group name, and the query fixes all of these but the group name.
    std::map<std::string, ServerImage, std::less<>> out;
    for (auto& [group, value, stamp, revision] : *rows)
        out.emplace(std::move(group),
                    ServerImage{value_of_text(value), stamp ? value_of_text(*stamp) : json(nullptr), revision});
    return out;
}

db::Result<std::map<std::string, json, std::less<>>> record_image_values(db::Connection& conn, const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view record_id) {
    static constexpr std::string_view kSql =
        "SELECT group_name, value FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = ?3 AND record_id = ?4";
    auto rows = conn.query_rows<std::string, std::string>(kSql, scope.base_url, scope.account_user_id, record_type,
                                                          record_id);
    if (!rows) return std::unexpected(rows.error());
    std::map<std::string, json, std::less<>> out;
    for (auto& [group, value] : *rows) out.emplace(std::move(group), value_of_text(value));
    return out;
}

namespace {

// The statement cache keys on the SQL text, so each group count keeps its own prepared text.
// An image the cloud reports again as it is stored (the same value, stamp, revision and session)
// leaves its row alone: a pull page repeats most images of a record, and rewriting one changed
// nothing but the time it was stored, which nothing reads, at the price of a b-tree write.
constexpr std::string_view kImageInsert =
    "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, "
    "value, stamp, record_revision) VALUES ";
// With revision 7 stored, an incoming 6 changes nothing, a 7 replaces the row if its value, stamp
// or session differs, and an 8 replaces it in any case. IS NOT treats two NULLs as equal, where <>
// would give NULL and miss a stamp or session that changes to or from NULL.
constexpr std::string_view kImageUpsert =
    " ON CONFLICT (base_url, account_user_id, record_type, record_id, group_name) DO UPDATE SET value = "
    "excluded.value, stamp = excluded.stamp, record_revision = excluded.record_revision, session_cloud_id = "
    "excluded.session_cloud_id, stored_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE excluded.record_revision "
    ">= sync_server_images.record_revision AND (excluded.record_revision <> sync_server_images.record_revision OR "
    "excluded.value IS NOT sync_server_images.value OR excluded.stamp IS NOT sync_server_images.stamp OR "
    "excluded.session_cloud_id IS NOT sync_server_images.session_cloud_id)";

// The rows share ?1 to ?5 for scope, record and session and ?6 for the revision; each adds three
// parameters for group, value and stamp. Row 0 takes ?7 to ?9 and row 1 takes ?10 to ?12, the
// order in which write_images binds them. Zero rows give a text without a VALUES row, which must
// not be prepared.
std::string image_rows_sql(std::size_t rows) {
    std::string sql(kImageInsert);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) sql += ", ";
        const std::size_t p = 7 + 3 * i;
        sql += "(?1, ?2, ?3, ?4, ?5, ?" + std::to_string(p) + ", ?" + std::to_string(p + 1) + ", ?" +
               std::to_string(p + 2) + ", ?6)";
    }
    sql += kImageUpsert;
    return sql;
}

// The images of several records: each row names its record, its session and its revision.
std::string page_image_rows_sql(std::size_t rows) {
    std::string sql(kImageInsert);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) sql += ", ";
        sql += "(?1, ?2";
        // Seven parameters a row after the two of the scope: row 0 has ?3 to ?9, row 1 has ?10 to
        // ?16. They follow the column order of kImageInsert from record_type on, and the binder in
        // store_page_images must keep to it.
        for (std::size_t k = 0; k < 7; ++k) sql += ", ?" + std::to_string(3 + 7 * i + k);
        sql += ")";
    }
    sql += kImageUpsert;
    return sql;
}

std::string page_revision_rows_sql(std::size_t rows) {
    std::string sql = "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) sql += ", ";
        // Row 0 takes ?3 to ?5 and row 1 takes ?6 to ?8, for type, id and revision.
        const std::size_t p = 3 + 3 * i;
        sql += "(?1, ?2, ?" + std::to_string(p) + ", ?" + std::to_string(p + 1) + ", ?" + std::to_string(p + 2) + ")";
    }
    // max keeps the number from falling: a page that brings revision 5 for a record known at 8
    // leaves 8.
    sql +=
        " ON CONFLICT (base_url, account_user_id, record_type, record_id) DO UPDATE SET record_revision = "
        "max(sync_records.record_revision, excluded.record_revision)";
    return sql;
}

// Up to this many rows a statement; each count below it keeps a prepared text of its own.
constexpr std::size_t kPageRows = 64;

// `rows` rows of `sql_of`'s statement for the `rows`, each bound by `bind_row` from its first
// parameter on; the scope is ?1 and ?2.
template <class Row, class Bind>
db::Result<void> write_rows(db::Connection& conn, const Scope& scope, const std::vector<std::string>& texts,
                            std::span<const Row> rows, int per_row, Bind&& bind_row) {
    // 130 rows go out as statements of 64, 64 and 2. No rows means no statement, so the text for
    // zero rows is never reached.
    for (std::size_t first = 0; first < rows.size(); first += kPageRows) {
        const auto chunk = rows.subspan(first, std::min(kPageRows, rows.size() - first));
        // The chunk's size is the index, so the caller's list must hold a text for each count up
        // to kPageRows.
        auto st = conn.prepare(texts[chunk.size()]);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_any(1, scope.base_url); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(2, scope.account_user_id); !b) return std::unexpected(b.error());
        // per_row has to equal both the parameters that the SQL text gives a row and those that
        // bind_row fills; otherwise later rows would bind to their neighbours' places.
        int index = 3;
        for (const Row& row : chunk) {
            if (auto b = bind_row(*st, index, row); !b) return b;
            index += per_row;
        }
        if (auto done = st->run(); !done) return std::unexpected(done.error());
    }
    return {};
}

// Answers how many image rows were inserted or changed, which store_server_image turns into its
// yes or no. Rows that the upsert's WHERE leaves alone do not count. Needs at least one group,
// which both callers ensure.
db::Result<std::int64_t> write_images(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                      std::string_view record_id, std::optional<std::string_view> session_cloud_id,
                                      std::span<const GroupImage> groups, std::int64_t record_revision) {
    // A pull page asks for these texts once a record; they are built once a process.
    static const std::vector<std::string> kTexts = [] {
        std::vector<std::string> texts;
        for (std::size_t rows = 0; rows <= 32; ++rows) texts.push_back(image_rows_sql(rows));
        return texts;
    }();
    const std::size_t count = groups.size();
    // The list covers up to 32 groups; 33 or more get a text built for this call. It is held in a
    // local so that the view given to prepare stays valid until the function ends.
    const std::string built = count < kTexts.size() ? std::string() : image_rows_sql(count);
    auto st = conn.prepare(count < kTexts.size() ? std::string_view(kTexts[count]) : std::string_view(built));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_any(1, scope.base_url); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(2, scope.account_user_id); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(3, record_type); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(4, record_id); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(5, session_cloud_id); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(6, record_revision); !b) return std::unexpected(b.error());
    // Parameters 1 to 6 are shared by the rows; from here on the three of each group follow in the
    // order of image_rows_sql.
    int index = 7;
    for (const auto& g : groups) {
        std::optional<std::string> stamp_text;
        // A JSON null stamp stays an empty optional and is bound as NULL, not as the text "null".
        if (!g.stamp.is_null()) stamp_text = json_text::dump(g.stamp);
        if (auto b = st->bind_any(index++, g.group); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, json_text::dump(g.value)); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, stamp_text); !b) return std::unexpected(b.error());
    }
    return st->run();
}

// Every INSERT into the image and revision tables builds the lists of their record-type CHECK
// constraints once a statement; an UPDATE that leaves the record type and the session cloud id
// as they are checks neither and touches no index, at a fraction of the cost. So a record known
// already has its revision raised, and a stored image of the same session its value replaced,
// by an UPDATE, and only what that does not cover goes through the upsert: the row and its
// rowid come out as the upsert alone would leave them. A record not known to be stored goes
// straight to the upsert, as a first UPDATE would then most often find nothing.
db::Result<void> raise_revision(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                std::string_view record_id, std::int64_t record_revision, bool known = false) {
    static constexpr std::string_view kRaise =
        "UPDATE sync_records SET record_revision = max(record_revision, ?5) WHERE base_url = ?1 AND account_user_id = "
        "?2 AND record_type = ?3 AND record_id = ?4";
    if (known) {
        auto raised = conn.execute(kRaise, scope.base_url, scope.account_user_id, record_type, record_id, record_revision);
        if (!raised) return std::unexpected(raised.error());
        // SQLite counts a matched row as changed even when max leaves its number as it was, so
        // zero means that the record has no row yet and the insert below must make one.
        if (*raised > 0) return {};
    }
    static constexpr std::string_view kRevision =
        "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES (?1, "
        "?2, ?3, ?4, ?5) ON CONFLICT (base_url, account_user_id, record_type, record_id) DO UPDATE SET "
        "record_revision = max(sync_records.record_revision, excluded.record_revision)";
    if (auto done = conn.execute(kRevision, scope.base_url, scope.account_user_id, record_type, record_id,
                                 record_revision);
        !done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace

db::Result<bool> store_server_image(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::optional<std::string_view> session_cloud_id,
                                    std::string_view group, const json& value, const json& stamp,
                                    std::int64_t record_revision) {
    // IS lets a NULL session match a NULL one. A row of another session is not matched here, since
    // this statement does not set session_cloud_id; the upsert below handles it.
    static constexpr std::string_view kReplace =
        "UPDATE sync_server_images SET value = ?6, stamp = ?7, record_revision = ?8, stored_at = "
        "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_id = ?4 AND group_name = ?5 AND session_cloud_id IS ?9 AND ?8 >= record_revision AND (?8 <> "
        "record_revision OR value IS NOT ?6 OR stamp IS NOT ?7)";
    std::optional<std::string> stamp_text;
    if (!stamp.is_null()) stamp_text = json_text::dump(stamp);
    auto replaced = conn.execute(kReplace, scope.base_url, scope.account_user_id, record_type, record_id, group,
                                 json_text::dump(value), stamp_text, record_revision, session_cloud_id);
    if (!replaced) return std::unexpected(replaced.error());
    // Zero rows can mean no image, another session, a newer stored revision or an identical image.
    // The upsert below sorts these out with its own conditions, so they need not be told apart
    // here.
    if (*replaced > 0) {
        // A record with a stored image almost always has its revision row as well.
        if (auto done = raise_revision(conn, scope, record_type, record_id, record_revision, true); !done)
            return std::unexpected(done.error());
        return true;
    }
    // GroupImage holds references to value and stamp, which is enough here as both outlive the
    // call.
    const GroupImage image{group, value, stamp};
    auto written = write_images(conn, scope, record_type, record_id, session_cloud_id,
                                std::span<const GroupImage>(&image, 1), record_revision);
    if (!written) return std::unexpected(written.error());
    // Runs even when the image was left alone, so the record's revision row exists afterwards; an
    // older number cannot lower it.
    if (auto done = raise_revision(conn, scope, record_type, record_id, record_revision); !done)
        return std::unexpected(done.error());
    // False means that the stored image was newer or identical, not that the write failed.
    return *written > 0;
}

db::Result<void> store_server_images(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     std::string_view record_id, std::optional<std::string_view> session_cloud_id,
                                     std::span<const GroupImage> groups, std::int64_t record_revision) {
    // Besides sparing work, this keeps write_images from preparing the text for zero rows. The
    // record's revision is not raised either.
    if (groups.empty()) return {};
    auto written = write_images(conn, scope, record_type, record_id, session_cloud_id, groups, record_revision);
    if (!written) return std::unexpected(written.error());
    return raise_revision(conn, scope, record_type, record_id, record_revision);
}

db::Result<void> store_page_images(db::Connection& conn, const Scope& scope, std::span<const RecordImagesOfPage> records) {
    static const std::vector<std::string> kImageTexts = [] {
        std::vector<std::string> texts;
        // The bound is inclusive: 65 texts, so that a full chunk of 64 rows finds its own at index
        // 64. A full image statement has 2 + 7 * 64 = 450 parameters.
        for (std::size_t rows = 0; rows <= kPageRows; ++rows) texts.push_back(page_image_rows_sql(rows));
        return texts;
    }();
    static const std::vector<std::string> kRevisionTexts = [] {
        std::vector<std::string> texts;
        for (std::size_t rows = 0; rows <= kPageRows; ++rows) texts.push_back(page_revision_rows_sql(rows));
        return texts;
    }();
    // Pairs one image with its record, so that a chunk can run across record borders. Both
    // pointers lead into the caller's spans, which must stay in place until the writes are done.
    struct ImageRow {
        const RecordImagesOfPage* record;
        const GroupImage* image;
    };
    std::vector<ImageRow> images;
    std::vector<const RecordImagesOfPage*> revisions;
    // Has to be a reference, as the addresses of r and g are kept beyond the loop; those of copies
    // would dangle.
    for (const auto& r : records) {
        // A record without groups writes nothing, its revision included, as store_server_images.
        if (r.groups.empty()) continue;
        for (const auto& g : r.groups) images.push_back({&r, &g});
        // One revision row per record, however many groups it has. A record with three groups adds
        // three image rows and one revision row.
        revisions.push_back(&r);
    }
    // The stride of 7 matches page_image_rows_sql, and the binder fills i to i + 6 in its column
    // order.
    auto written = write_rows(conn, scope, kImageTexts, std::span<const ImageRow>(images), 7,
                              [](db::Statement& st, int i, const ImageRow& row) -> db::Result<void> {
                                  const auto& r = *row.record;
                                  const auto& g = *row.image;
                                  std::optional<std::string> stamp_text;
                                  if (!g.stamp.is_null()) stamp_text = json_text::dump(g.stamp);
                                  // The braces run the binds from left to right before the loop
                                  // looks at any result; the first failure in that order is the
                                  // one returned.
                                  for (auto b : {st.bind_any(i, r.record_type), st.bind_any(i + 1, r.record_id),
                                                 st.bind_any(i + 2, r.session_cloud_id), st.bind_any(i + 3, g.group),
                                                 st.bind_any(i + 4, json_text::dump(g.value)),
                                                 st.bind_any(i + 5, stamp_text), st.bind_any(i + 6, r.record_revision)})
                                      if (!b) return std::unexpected(b.error());
                                  return {};
                              });
    if (!written) return written;
    // Reached only after the image statements succeeded, so a failed image write raises no
    // revision in this call.
    return write_rows(conn, scope, kRevisionTexts, std::span<const RecordImagesOfPage* const>(revisions), 3,
                      [](db::Statement& st, int i, const RecordImagesOfPage* r) -> db::Result<void> {
                          for (auto b : {st.bind_any(i, r->record_type), st.bind_any(i + 1, r->record_id),
                                         st.bind_any(i + 2, r->record_revision)})
                              if (!b) return std::unexpected(b.error());
                          return {};
                      });
}

// Tells a stamp left by an edit from a placeholder. The id must be present, a string, a parsable
// UUID and not nil. The device can only rule a stamp out: a missing or non-string "edit_device"
// still passes, the text "unknown" does not.
bool stamp_is_known(const json& stamp) {
    if (!stamp.is_object()) return false;
    const auto id = stamp.find("edit_id");
    if (id == stamp.end() || !id->is_string()) return false;
    const auto parsed = uuid::parse(id->get_ref<const std::string&>());
    if (!parsed || parsed->is_nil()) return false;
    const auto device = stamp.find("edit_device");
    return !(device != stamp.end() && device->is_string() && device->get_ref<const std::string&>() == "unknown");
}

// Looks at the device alone and does not ask whether the stamp is known, so a null stamp, a
// missing device or the text "unknown" all give "other_device". Callers that need the distinction
// check stamp_is_known first, as side_of_stamp does. The result views a constant and stays valid.
std::string_view stamp_source(const json& stamp, std::string_view device_id) {
    if (stamp.is_object()) {
        const auto device = stamp.find("edit_device");
        if (device != stamp.end() && device->is_string()) {
            const auto& text = device->get_ref<const std::string&>();
            if (text == device_id) return kSourceThisMac;
            if (text == "web") return kSourceWeb;
        }
    }
    return kSourceOtherDevice;
}

std::optional<std::string> stamp_edit_time(const json& stamp) {
    // A time beside a nil or missing edit id is withheld, as it belongs to no real edit.
    if (!stamp_is_known(stamp)) return std::nullopt;
    const auto time = stamp.find("edit_time");
    if (time == stamp.end() || !time->is_string()) return std::nullopt;
    return time->get<std::string>();
}

Side side_of_stamp(const json& value, const json& stamp, std::string_view device_id) {
    // Concerns objects only. A null stamp passes on to the next line and comes out as
    // "other_device" without a time, whereas an object with a nil edit id comes out as "cloud".
    if (stamp.is_object() && !stamp_is_known(stamp)) return Side{std::string(kSourceCloud), std::nullopt, value};
    Side side{std::string(stamp_source(stamp, device_id)), std::nullopt, value};
    if (stamp.is_object()) {
        const auto time = stamp.find("edit_time");
        // An object that gets this far is known, so its time can be taken directly; one that is
        // missing or not a string leaves the side without a time.
        if (time != stamp.end() && time->is_string()) side.time = time->get<std::string>();
    }
    return side;
}

db::Result<bool> has_pending(db::Connection& conn, std::string_view session_id, std::string_view group) {
    // Group names are compared whole, so asking for "lap_role" does not find an edit of
    // "lap_role:" with a lap id. The scope is not part of the condition: bound and unbound edits
    // both count. One row is enough for the answer, hence the limit.
    auto row = conn.query_value<std::int64_t>("SELECT 1 FROM sync_journal WHERE session_id = ?1 AND group_name = ?2 LIMIT 1",
                                              session_id, group);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

}  // namespace velmora::library::journal
