#include "library/sessions/sessions.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "library/journal/scope.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/store/value_readers.hpp"
#include "library/video/video_state.hpp"
#include "base/text.hpp"

namespace velmora::library::sessions {
namespace {

constexpr std::string_view kLapCount = "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id)";
constexpr std::string_view kFlaggedBest =
    "(SELECT l.lap_time_ms FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1 ORDER BY l.lap_time_ms ASC LIMIT 1)";
constexpr std::string_view kBestRacingFilter =
    "FROM laps l WHERE l.session_id = s.id AND l.lap_time_ms > 0 AND l.lap_type = 'racing' AND l.is_valid = 1"
    " ORDER BY l.lap_time_ms ASC, l.lap_number ASC LIMIT 1";

// The driver and kart profile rows are joined once per session by the rowid that the scope
// rule chooses, so each is looked up once and gives all its columns; the stored scopes are
// bound as ?1 to ?4.
// Which rows a list statement reads: all the live ones; those whose rowid lies in [?5, ?6); those
// whose rowid is in the JSON array ?5. The last two answer each row's rowid after the shared
// columns.
enum class Rowids { All, Range, Listed };

std::string list_sql(bool with_laps, bool ordered, Rowids rowids = Rowids::All) {
    const std::string laps =
        with_laps ? fmt::format("{}, {}, (SELECT l.id {}), (SELECT l.lap_time_ms {})", kLapCount, kFlaggedBest,
                                kBestRacingFilter, kBestRacingFilter)
                  : std::string("0, NULL, NULL, NULL");
    return fmt::format(
        "SELECT s.id, s.name, s.session_date, s.created_at, s.track_name, t.name, s.track_id, s.pilot, s.device_id,"
        " s.driver_id, s.sync_state, s.cloud_id, s.file_type, s.weather,"
        " CASE WHEN kp.deleted = 1 THEN NULL ELSE s.kart_profile_id END, s.session_type, s.import_status,"
        " s.import_error, s.archived_at IS NOT NULL, s.metadata, {},"
        " s.class, dv.name, dv.short_name, CASE WHEN kp.deleted = 0 THEN kp.name END, t.short_name, t.city, s.label"
        "{} FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id"
        " LEFT JOIN drivers dv ON dv.rowid = {}"
        " LEFT JOIN kart_profiles kp ON kp.rowid = {}"
        " WHERE s.deleted_at IS NULL{}{}",
        laps, rowids == Rowids::All ? "" : ", s.rowid", read::bound_scoped_rowid_expr(read::PeopleTable::Drivers, 1),
        read::bound_scoped_rowid_expr(read::PeopleTable::KartProfiles, 1),
        rowids == Rowids::Range    ? " AND s.rowid >= ?5 AND s.rowid < ?6"
        : rowids == Rowids::Listed ? " AND s.rowid IN (SELECT value FROM json_each(?5))"
                                   : "",
        ordered ? " ORDER BY s.session_date DESC, s.created_at DESC" : "");
}

// The unordered lists of the rows that a reader's part or a page reads, without lap facts.
const std::string& ranged_sql() {
    static const std::string text = list_sql(false, false, Rowids::Range);
    return text;
}
const std::string& listed_sql() {
    static const std::string text = list_sql(false, false, Rowids::Listed);
    return text;
}

const std::string& cached_sql(const RowOptions& options) {
    static const std::string texts[2][2] = {{list_sql(false, false), list_sql(false, true)},
                                            {list_sql(true, false), list_sql(true, true)}};
    return texts[options.lap_facts][options.ordered];
}

// The shared column reader with the metadata column's two forms.
class Cells : public read::Cells {
public:
    using read::Cells::Cells;
    void metadata(SessionListRow& r, bool as_value) {
        const int column = next_++;
        if (failure_) return;
        if (as_value) {
            auto v = read::json_col(row_, column);
            if (!v) failure_ = v.error();
            else r.metadata = std::move(*v);
            r.metadata_fields = session_detail::metadata_fields(r.metadata);
            return;
        }
        if (row_.column_type(column) == db::ColumnType::Null) return;
        auto text = row_.get<std::string>(column);
        if (!text) {
            failure_ = text.error();
            return;
        }
        auto fields = session_detail::metadata_fields_of_text(*text);
        if (!fields) failure_ = read::conversion_failure(row_, column, "not JSON");
        else r.metadata_fields = std::move(*fields);
    }
};

db::Result<SessionListRow> list_row(const db::Statement& st, const RowOptions& options) {
    SessionListRow r;
    Cells c(st);
    c(r.id), c(r.name), c(r.session_date), c(r.created_at), c(r.track_name), c(r.linked_track_name), c(r.track_id);
    c(r.pilot), c(r.device_id), c(r.driver_id), c(r.sync_state), c(r.cloud_id), c(r.file_type), c(r.weather);
    c(r.kart_profile_id), c(r.session_type), c(r.import_status), c(r.import_error), c(r.archived);
    c.metadata(r, options.metadata_value);
    std::optional<std::string> best_id;
    std::optional<std::int64_t> best_time;
    c(r.lap_count), c(r.best_lap_ms), c(best_id), c(best_time);
    c(r.session_class), c(r.driver_name), c(r.driver_short_name), c(r.kart_profile_name), c(r.track_short_name);
    c(r.track_city), c(r.label);
    if (c.failure()) return std::unexpected(*c.failure());
    if (best_id && best_time) r.best_racing_lap = BestRacingLap{std::move(*best_id), *best_time};
    return r;
}

// The view row's reader: the same column checks as Cells, each text kept in the store.
// Without a store the texts are left where the engine holds them (valid until the next step) and
// the metadata's texts in `scratch`.
class ViewCells : public read::Cells {
public:
    ViewCells(const db::Statement& row, TextStore* store, session_detail::MetadataFields* scratch)
        : read::Cells(row), store_(store), scratch_(scratch) {}
    using read::Cells::operator();
    void operator()(std::string_view& out) {
        const int column = next_++;
        if (failure_) return;
        auto v = row_.text_view(column);
        if (!v) failure_ = v.error();
        else out = kept(*v);
    }
    void operator()(std::optional<std::string_view>& out) {
        const int column = next_++;
        if (failure_) return;
        if (row_.column_type(column) == db::ColumnType::Null) {
            out.reset();
            return;
        }
        auto v = row_.text_view(column);
        if (!v) failure_ = v.error();
        else out = kept(*v);
    }
    void metadata(SessionListRowView::Metadata& out) {
        const int column = next_++;
        if (failure_) return;
        if (row_.column_type(column) == db::ColumnType::Null) return;
        auto text = row_.text_view(column);
        if (!text) {
            failure_ = text.error();
            return;
        }
        auto fields = session_detail::metadata_fields_of_text(*text);
        if (!fields) {
            failure_ = read::conversion_failure(row_, column, "not JSON");
            return;
        }
        const session_detail::MetadataFields* f = &*fields;
        if (!store_) f = &(*scratch_ = std::move(*fields));
        out.time = kept(f->time);
        out.vehicle = kept(f->vehicle);
        out.racer = kept(f->racer);
        out.duration_s = f->duration_s;
        out.sample_rate = f->sample_rate;
    }

private:
    std::string_view kept(std::string_view text) { return store_ ? store_->keep(text) : text; }
    std::optional<std::string_view> kept(const std::optional<std::string>& text) {
        if (!text) return std::nullopt;
        return kept(std::string_view(*text));
    }
    TextStore* store_;
    session_detail::MetadataFields* scratch_;
};

db::Result<SessionListRowView> list_row_view(const db::Statement& st, TextStore* store,
                                             session_detail::MetadataFields* scratch = nullptr) {
    SessionListRowView r;
    ViewCells c(st, store, scratch);
    c(r.id), c(r.name), c(r.session_date), c(r.created_at), c(r.track_name), c(r.linked_track_name), c(r.track_id);
    c(r.pilot), c(r.device_id), c(r.driver_id), c(r.sync_state), c(r.cloud_id), c(r.file_type), c(r.weather);
    c(r.kart_profile_id), c(r.session_type), c(r.import_status), c(r.import_error), c(r.archived);
    c.metadata(r.metadata_fields);
    std::optional<std::string_view> best_id;
    std::optional<std::int64_t> best_time;
    c(r.lap_count), c(r.best_lap_ms), c(best_id), c(best_time);
    c(r.session_class), c(r.driver_name), c(r.driver_short_name), c(r.kart_profile_name), c(r.track_short_name);
    c(r.track_city), c(r.label);
    if (c.failure()) return std::unexpected(*c.failure());
    if (best_id && best_time) {
        r.best_racing_lap_id = best_id;
        r.best_racing_lap_ms = *best_time;
    }
    return r;
}

// The statement of a list query with the stored scopes bound, then `more`.
template <class... More>
db::Result<db::Statement> bound_list_statement(db::Connection& conn, const std::string& sql, const More&... more) {
    auto current = journal::stored_scope(conn, journal::kScopeKey);
    if (!current) return std::unexpected(current.error());
    auto last = journal::stored_scope(conn, journal::kLastScopeKey);
    if (!last) return std::unexpected(last.error());
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    const auto part = [](const std::optional<journal::Scope>& scope, bool user) -> std::optional<std::string_view> {
        if (!scope) return std::nullopt;
        return user ? std::string_view(scope->account_user_id) : std::string_view(scope->base_url);
    };
    const auto bound =
        st->bind(part(*current, false), part(*current, true), part(*last, false), part(*last, true), more...);
    if (!bound) return std::unexpected(bound.error());
    return st;
}

// The rows of a statement that answers each row's rowid last, their texts in the engine's cells.
db::Result<void> glance_rows(db::Statement& st,
                             const std::function<void(const SessionListRowView&, std::int64_t)>& look) {
    const int rowid_column = st.column_count() - 1;
    session_detail::MetadataFields scratch;
    for (;;) {
        auto has_row = st.step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        auto row = list_row_view(st, nullptr, &scratch);
        if (!row) return std::unexpected(row.error());
        auto rowid = st.get<std::int64_t>(rowid_column);
        if (!rowid) return std::unexpected(rowid.error());
        look(*row, *rowid);
    }
}

std::optional<std::string> owned(const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

std::string_view TextStore::keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
        // Blocks of 64 KiB, which the allocator hands out again from call to call (larger ones
        // would be fresh pages each time); a longer text gets a block of its own.
        const std::size_t size = std::max<std::size_t>(text.size(), 64 * 1024);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        next_ = blocks_.back().get();
        left_ = size;
    }
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
}

SessionListRow SessionListRowView::to_row() const {
    SessionListRow r;
    r.id = id, r.name = name, r.session_date = session_date, r.created_at = created_at, r.track_name = track_name;
    r.linked_track_name = owned(linked_track_name), r.track_id = owned(track_id), r.pilot = owned(pilot);
    r.device_id = owned(device_id), r.driver_id = owned(driver_id), r.sync_state = sync_state;
    r.cloud_id = owned(cloud_id), r.file_type = file_type, r.weather = owned(weather);
    r.kart_profile_id = owned(kart_profile_id), r.session_type = owned(session_type), r.import_status = import_status;
    r.import_error = owned(import_error), r.archived = archived;
    r.metadata_fields.time = owned(metadata_fields.time);
    r.metadata_fields.vehicle = owned(metadata_fields.vehicle);
    r.metadata_fields.racer = owned(metadata_fields.racer);
    r.metadata_fields.duration_s = metadata_fields.duration_s;
    r.metadata_fields.sample_rate = metadata_fields.sample_rate;
    r.lap_count = lap_count, r.best_lap_ms = best_lap_ms;
    if (best_racing_lap_id) r.best_racing_lap = BestRacingLap{std::string(*best_racing_lap_id), best_racing_lap_ms};
    r.session_class = owned(session_class), r.driver_name = owned(driver_name);
    r.driver_short_name = owned(driver_short_name), r.kart_profile_name = owned(kart_profile_name);
    r.track_short_name = owned(track_short_name), r.track_city = owned(track_city), r.label = owned(label);
    return r;
}

namespace {

// A damaged row fails the whole list, as in the full rows below.
db::Result<void> view_rows(db::Statement& st, TextStore& store, const std::function<void(SessionListRowView&)>& take) {
    for (;;) {
        auto has_row = st.step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        auto row = list_row_view(st, &store);
        if (!row) return std::unexpected(row.error());
        take(*row);
    }
}

}  // namespace

db::Result<void> for_each_session_row_view(db::Connection& conn, RowOptions options, TextStore& store,
                                           const std::function<void(SessionListRowView&)>& take) {
    options.metadata_value = false;
    auto st = bound_list_statement(conn, cached_sql(options));
    if (!st) return std::unexpected(st.error());
    return view_rows(*st, store, take);
}

db::Result<void> glance_session_rows_in(db::Connection& conn, std::int64_t rowid_from, std::int64_t rowid_to,
                                       const std::function<void(const SessionListRowView&, std::int64_t)>& look) {
    auto st = bound_list_statement(conn, ranged_sql(), rowid_from, rowid_to);
    if (!st) return std::unexpected(st.error());
    return glance_rows(*st, look);
}

db::Result<void> glance_session_rows_of(db::Connection& conn, std::span<const std::int64_t> rowids,
                                       const std::function<void(const SessionListRowView&, std::int64_t)>& look) {
    auto st = bound_list_statement(conn, listed_sql(), fmt::format("[{}]", fmt::join(rowids, ",")));
    if (!st) return std::unexpected(st.error());
    return glance_rows(*st, look);
}

namespace {

// The key statement's columns: those every list looks at, those a list looks at when its filter
// or order asks for them, those it only vouches for (that the whole row would read them), then
// what the needs join, then the rowid.
enum KeyColumn : int {
    kId, kSessionDate, kCreatedAt, kPilot, kDriverId, kArchived,
    kTrackName, kTrackId, kWeather, kSessionType, kClass, kDeviceId,
    kName, kCloudId, kKartProfileId, kImportError, kLabel, kMetadata,
    kLinkedTrackName, kTrackShortName, kDriverName, kKartProfileName, kTrashed, kRowid
};

// The statement of the keys of a reader's part. The driver and kart profile rows are chosen as
// the whole row chooses them; without the need the column is NULL and the join is not made at
// all (it was the larger part of a whole row's cost). A column only vouched for is NULL too
// when nothing is to be vouched for.
// sync_state, file_type and import_status are not read at all: their CHECK constraints admit
// only texts, so they always read.
std::string key_sql(KeyNeeds needs, bool names_given) {
    const auto col = [&](bool looked_at, const char* column) { return looked_at || needs.vouch ? column : "NULL"; };
    // With the joined names at hand, the tracks are not joined (the track id is read to find
    // them), and only the sessions with a cloud id look up their driver and kart profile (the
    // cloud id and the kart profile id are read to tell them apart and find the others').
    const bool driver_by_cloud_id = needs.driver && names_given;
    const bool kart_by_cloud_id = needs.kart_profile && names_given;
    const bool track_joined = needs.track && !names_given;
    return fmt::format(
        "SELECT s.id, s.session_date, s.created_at, s.pilot, s.driver_id, s.archived_at IS NOT NULL,"
        " {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},"
        " {}, {}, {}, s.deleted_at IS NOT NULL, s.rowid FROM sessions s{}{}{}"
        " WHERE s.rowid >= ?5 AND s.rowid < ?6",
        col(needs.track_name, "s.track_name"), col(needs.track_id || (needs.track && names_given), "s.track_id"),
        col(needs.weather, "s.weather"),
        col(needs.session_type, "s.session_type"), col(needs.session_class, "s.class"),
        col(needs.device_id, "s.device_id"), col(false, "s.name"), col(driver_by_cloud_id || kart_by_cloud_id, "s.cloud_id"),
        col(kart_by_cloud_id, "s.kart_profile_id"), col(false, "s.import_error"), col(false, "s.label"),
        col(needs.metadata, "s.metadata"),
        track_joined ? "t.name, t.short_name" : "NULL, NULL",
        needs.driver ? "dv.name" : "NULL",
        needs.kart_profile ? "CASE WHEN kp.deleted = 0 THEN kp.name END" : "NULL",
        track_joined ? " LEFT JOIN tracks t ON t.id = s.track_id" : "",
        // The look-up is skipped, not only left unread, for a session the names give.
        !needs.driver ? std::string()
        : driver_by_cloud_id
            ? fmt::format(" LEFT JOIN drivers dv ON dv.rowid = CASE WHEN s.cloud_id IS NULL THEN NULL ELSE {} END",
                          read::bound_scoped_rowid_expr(read::PeopleTable::Drivers, 1))
            : fmt::format(" LEFT JOIN drivers dv ON dv.rowid = {}",
                          read::bound_scoped_rowid_expr(read::PeopleTable::Drivers, 1)),
        !needs.kart_profile ? std::string()
        : kart_by_cloud_id
            ? fmt::format(" LEFT JOIN kart_profiles kp ON kp.rowid = CASE WHEN s.cloud_id IS NULL THEN NULL ELSE {} END",
                          read::bound_scoped_rowid_expr(read::PeopleTable::KartProfiles, 1))
            : fmt::format(" LEFT JOIN kart_profiles kp ON kp.rowid = {}",
                          read::bound_scoped_rowid_expr(read::PeopleTable::KartProfiles, 1)));
}

// Each text made once: a list asks for one on every reader.
const std::string& cached_key_sql(KeyNeeds needs, bool names_given) {
    const unsigned key = (names_given ? 2048u : 0u) | (needs.track_name ? 1u : 0u) | (needs.track_id ? 2u : 0u) | (needs.weather ? 4u : 0u) |
                         (needs.session_type ? 8u : 0u) | (needs.session_class ? 16u : 0u) |
                         (needs.device_id ? 32u : 0u) | (needs.track ? 64u : 0u) | (needs.driver ? 128u : 0u) |
                         (needs.kart_profile ? 256u : 0u) | (needs.metadata ? 512u : 0u) | (needs.vouch ? 1024u : 0u);
    static std::mutex mutex;
    static std::unordered_map<unsigned, std::string> texts;
    std::lock_guard lock(mutex);
    auto at = texts.find(key);
    if (at == texts.end()) at = texts.emplace(key, key_sql(needs, names_given)).first;
    return at->second;  // the map's nodes stay where they are
}

}  // namespace

bool flat_vehicle_and_racer(std::string_view text, std::optional<std::string_view>& vehicle,
                            std::optional<std::string_view>& racer) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto blank = [&] {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    const auto take = [&](char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    };
    // A quoted text without escapes or control characters, as its bytes: each byte is looked up
    // once in a table of the bytes that end or spoil a plain text.
    static constexpr auto kStops = [] {
        std::array<bool, 256> stops{};
        for (int c = 0; c < 0x20; ++c) stops[static_cast<std::size_t>(c)] = true;
        stops['"'] = stops['\\'] = true;
        return stops;
    }();
    const auto plain = [&](std::string_view& out) {
        if (!take('"')) return false;
        const char* start = p;
        while (p != end && !kStops[static_cast<unsigned char>(*p)]) ++p;
        if (p == end || *p != '"') return false;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    };
    const auto named = [](std::string_view key, const char (&name)[8]) {
        return key.size() == 7 && std::memcmp(key.data(), name, 7) == 0;
    };
    const auto digits = [&] {
        if (p == end || *p < '0' || *p > '9') return false;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        return true;
    };
    const auto number = [&] {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    };
    const auto word = [&](std::string_view w) {
        if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
        p += w.size();
        return true;
    };
    // A nested object or array, passed over to its end: its texts may hold escapes (a backslash
    // takes the next byte with it), its members are not looked at, and nothing in it is checked,
    // which the caller's knowing that the text reads answers for. The importers write arrays of
    // markers and times beside the flat members.
    const auto nested = [&] {
        std::size_t depth = 0;
        while (p != end) {
            const char c = *p++;
            if (c == '"') {
                while (p != end && *p != '"') p += *p == '\\' && end - p > 1 ? 2 : 1;
                if (p == end) return false;
                ++p;
            } else if (c == '{' || c == '[') {
                if (++depth > 128) return false;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return true;
            }
        }
        return false;
    };
    std::optional<std::string_view> v, r;
    blank();
    if (!take('{')) return false;
    blank();
    if (!take('}')) {
        for (;;) {
            std::string_view key;
            if (!plain(key)) return false;
            blank();
            if (!take(':')) return false;
            blank();
            // A later member of the same name replaces the earlier, as in the reader.
            std::optional<std::string_view>* field =
                named(key, "vehicle") ? &v : key.size() == 5 && std::memcmp(key.data(), "racer", 5) == 0 ? &r : nullptr;
            if (field) field->reset();
            if (p == end) return false;
            if (*p == '"') {
                std::string_view value;
                if (!plain(value)) return false;
                if (field) *field = value;
            } else if (*p == '{' || *p == '[') {
                if (!nested()) return false;
            } else if (*p == 't' ? !word("true") : *p == 'f' ? !word("false") : *p == 'n' ? !word("null") : !number()) {
                return false;
            }
            blank();
            if (take(',')) {
                blank();
                continue;
            }
            if (take('}')) break;
            return false;
        }
    }
    blank();
    if (p != end) return false;
    vehicle = v;
    racer = r;
    return true;
}

db::Result<void> glance_session_keys_in(db::Connection& conn, std::int64_t rowid_from, std::int64_t rowid_to,
                                       KeyNeeds needs,
                                       const std::function<void(const SessionListRowView&, std::int64_t)>& look,
                                       const TrashedSeed& trashed, const JoinedNames* names) {
    auto st = bound_list_statement(conn, cached_key_sql(needs, names != nullptr), rowid_from, rowid_to);
    if (!st) return std::unexpected(st.error());
    if (st->column_count() != kRowid + 1) return std::unexpected(LibraryError::schema("the key statement's columns"));
    // Whatever fails here only sends the list to the whole rows, which give the error itself.
    const auto unread = [] { return std::unexpected(LibraryError::schema("a session's row would not read")); };
    // The cells are read through the engine's plain calls, each column once (one call for its
    // type, two more for a text's bytes): a part of a large library runs this for every
    // session, and the checked reads' several calls a cell were a quarter of a list's time.
    // The rules are the whole row's: a text where it must be one, else text or NULL.
    using db::ColumnType;
    const auto text = [&](int column, std::string_view& out) {
        const db::Statement::Cell c = st->cell(column);
        out = c.text;
        return c.type == ColumnType::Text;
    };
    const auto text_or_null = [&](int column, std::optional<std::string_view>& out) {
        const db::Statement::Cell c = st->cell(column);
        if (c.type == ColumnType::Text) out = c.text;
        else out.reset();
        return c.type == ColumnType::Text || c.type == ColumnType::Null;
    };
    // A column the query does not look at is only asked its type: the engine then turns no
    // cell into a text.
    const auto vouched = [&](int column) {
        const auto type = st->column_type(column);
        return type == ColumnType::Text || type == ColumnType::Null;
    };
    const auto look_or_vouch = [&](bool wanted, int column, std::optional<std::string_view>& out) {
        return wanted ? text_or_null(column, out) : !needs.vouch || vouched(column);
    };
    const auto flag = [&](int column, bool& out) {
        const db::Statement::Cell c = st->cell(column);
        out = c.integer != 0;
        return c.type == ColumnType::Integer;
    };
    session_detail::MetadataFields fields;
    const bool track_joined = needs.track && names == nullptr;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        const db::Statement::Cell rowid = st->cell(kRowid);
        bool in_trash = false;
        if (rowid.type != ColumnType::Integer || !flag(kTrashed, in_trash)) return unread();
        if (in_trash) {
            // Read here, where the part's scan passes them anyway, rather than by a scan of
            // their own over the whole table.
            std::optional<std::string_view> created_at, pilot, driver_id;
            if (!text_or_null(kCreatedAt, created_at) || !text_or_null(kPilot, pilot) ||
                !text_or_null(kDriverId, driver_id))
                return unread();
            trashed(rowid.integer, created_at, pilot, driver_id);
            continue;
        }
        SessionListRowView r;
        bool reads = text(kId, r.id) && text(kSessionDate, r.session_date) && text(kCreatedAt, r.created_at) &&
                     text_or_null(kPilot, r.pilot) && text_or_null(kDriverId, r.driver_id) && flag(kArchived, r.archived);
        if (needs.track_name) reads = reads && text(kTrackName, r.track_name);
        else if (needs.vouch) reads = reads && st->column_type(kTrackName) == ColumnType::Text;
        reads = reads && look_or_vouch(needs.track_id, kTrackId, r.track_id) &&
                look_or_vouch(needs.weather, kWeather, r.weather) &&
                look_or_vouch(needs.session_type, kSessionType, r.session_type) &&
                look_or_vouch(needs.session_class, kClass, r.session_class) &&
                look_or_vouch(needs.device_id, kDeviceId, r.device_id);
        if (needs.vouch) {
            reads = reads && st->column_type(kName) == ColumnType::Text;
            for (int c = kCloudId; reads && c < kMetadata; ++c) reads = vouched(c);
        }
        if (!reads) return unread();
        const db::Statement::Cell metadata =
            needs.metadata || needs.vouch ? st->cell(kMetadata) : db::Statement::Cell{};
        if (metadata.type == ColumnType::Text) {
            if (needs.metadata) {
                // The list looks at the vehicle and the racer only. Where the flat scan takes
                // the text and the text surely reads (vouched for by this list or the last),
                // they are the reader's own; anything else goes to the reader.
                if (!flat_vehicle_and_racer(metadata.text, r.metadata_fields.vehicle, r.metadata_fields.racer) ||
                    (needs.vouch && !surely_json(metadata.text))) {
                    auto read = session_detail::metadata_fields_of_text(metadata.text);
                    if (!read) return unread();
                    fields = std::move(*read);
                    r.metadata_fields.time = fields.time;
                    r.metadata_fields.vehicle = fields.vehicle;
                    r.metadata_fields.racer = fields.racer;
                    r.metadata_fields.duration_s = fields.duration_s;
                    r.metadata_fields.sample_rate = fields.sample_rate;
                }
            } else if (!surely_json(metadata.text) && !session_detail::metadata_fields_of_text(metadata.text)) {
                // Checked as the whole row checks it, without taking its fields: most metadata
                // is plainly JSON to a scan that builds nothing, and only the rest goes to the
                // reader.
                return unread();
            }
        } else if (metadata.type != ColumnType::Null) {
            return unread();
        }
        // The joins the statement does not make answer NULL there, as the fields already are.
        if ((track_joined && (!text_or_null(kLinkedTrackName, r.linked_track_name) ||
                              !text_or_null(kTrackShortName, r.track_short_name))) ||
            (needs.driver && !text_or_null(kDriverName, r.driver_name)) ||
            (needs.kart_profile && !text_or_null(kKartProfileName, r.kart_profile_name)))
            return unread();
        if (names) {
            if (needs.track) {
                std::optional<std::string_view> track_id;
                if (!text_or_null(kTrackId, track_id)) return unread();
                if (track_id) {
                    if (const auto t = names->tracks.find(*track_id); t != names->tracks.end()) {
                        r.linked_track_name = t->second.first;
                        r.track_short_name = t->second.second;
                    }
                }
            }
            if (needs.driver || needs.kart_profile) {
                const auto type = st->column_type(kCloudId);
                if (type != ColumnType::Null && type != ColumnType::Text) return unread();
                const bool unsynced = type == ColumnType::Null;
                if (needs.driver && unsynced && r.driver_id) {
                    if (const auto d = names->drivers.find(*r.driver_id); d != names->drivers.end())
                        r.driver_name = d->second;
                }
                if (needs.kart_profile && unsynced) {
                    std::optional<std::string_view> kart_id;
                    if (!text_or_null(kKartProfileId, kart_id)) return unread();
                    if (kart_id) {
                        if (const auto k = names->kart_profiles.find(*kart_id); k != names->kart_profiles.end())
                            r.kart_profile_name = k->second;
                    }
                }
            }
        }
        look(r, rowid.integer);
    }
}

namespace {

// The first column a text id (a session's id reads only as a text, and equals no id stored as
// anything else), the rest texts or NULL.
template <class Take>
db::Result<void> each_named_row(db::Statement& st, int columns, Take&& take) {
    for (;;) {
        auto has_row = st.step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        const db::Statement::Cell id = st.cell(0);
        if (id.type != db::ColumnType::Text) continue;
        std::optional<std::string> texts[2];
        for (int c = 1; c < columns; ++c) {
            const db::Statement::Cell cell = st.cell(c);
            if (cell.type == db::ColumnType::Text) texts[c - 1] = std::string(cell.text);
            else if (cell.type != db::ColumnType::Null) return std::unexpected(LibraryError::schema("a joined name would not read"));
        }
        take(std::string(id.text), std::move(texts[0]), std::move(texts[1]));
    }
}

}  // namespace

db::Result<JoinedNames> joined_names(db::Connection& conn, KeyNeeds needs) {
    JoinedNames out;
    if (needs.track) {
        auto st = conn.prepare("SELECT id, name, short_name FROM tracks");
        if (!st) return std::unexpected(st.error());
        auto done = each_named_row(*st, 3, [&](std::string id, std::optional<std::string> name, std::optional<std::string> short_name) {
            out.tracks.emplace(std::move(id), std::make_pair(std::move(name), std::move(short_name)));
        });
        if (!done) return std::unexpected(done.error());
    }
    // The key statement's choice of row, made for each id of the table as for a session that
    // links it and has no cloud id.
    static const std::string driver_sql = fmt::format(
        "SELECT s.driver_id, dv.name FROM (SELECT DISTINCT id AS driver_id, NULL AS cloud_id FROM drivers) s"
        " LEFT JOIN drivers dv ON dv.rowid = {}",
        read::bound_scoped_rowid_expr(read::PeopleTable::Drivers, 1));
    static const std::string kart_sql = fmt::format(
        "SELECT s.kart_profile_id, CASE WHEN kp.deleted = 0 THEN kp.name END"
        " FROM (SELECT DISTINCT id AS kart_profile_id, NULL AS cloud_id FROM kart_profiles) s"
        " LEFT JOIN kart_profiles kp ON kp.rowid = {}",
        read::bound_scoped_rowid_expr(read::PeopleTable::KartProfiles, 1));
    for (const auto& [wanted, sql, map] : {std::tuple{needs.driver, &driver_sql, &out.drivers},
                                           std::tuple{needs.kart_profile, &kart_sql, &out.kart_profiles}}) {
        if (!wanted) continue;
        auto st = bound_list_statement(conn, *sql);
        if (!st) return std::unexpected(st.error());
        auto done = each_named_row(*st, 2, [&, map = map](std::string id, std::optional<std::string> name, std::optional<std::string>) {
            map->emplace(std::move(id), std::move(name));
        });
        if (!done) return std::unexpected(done.error());
    }
    return out;
}

db::Result<bool> joined_texts_read(db::Connection& conn) {
    // Small tables, read whole: a text that would not read fails the whole list only where a
    // live session links to it, and a false answer here only sends the list the long way.
    auto bad = conn.query_value<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM tracks WHERE typeof(name) NOT IN ('text', 'null')"
        " OR typeof(short_name) NOT IN ('text', 'null') OR typeof(city) NOT IN ('text', 'null'))"
        " OR EXISTS (SELECT 1 FROM drivers WHERE typeof(name) NOT IN ('text', 'null')"
        " OR typeof(short_name) NOT IN ('text', 'null'))"
        " OR EXISTS (SELECT 1 FROM kart_profiles WHERE typeof(name) NOT IN ('text', 'null'))");
    if (!bad) return std::unexpected(bad.error());
    return !*bad || **bad == 0;
}

bool surely_json(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool ascii = true;
    const auto blank = [&] {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
    // No escapes and no control characters; the bytes past ASCII are checked as UTF-8 at the end.
    const auto string = [&] {
        if (p == end || *p != '"') return false;
        for (++p; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20 || c == '\\') return false;
            if (c >= 0x80) ascii = false;
        }
        return false;
    };
    // The number grammar without an exponent, and short: the general reader fails a number that
    // overflows to infinity (an integer too long for 64 bits is read as a double).
    const auto number = [&] {
        const char* start = p;
        if (p != end && *p == '-') ++p;
        if (p != end && *p == '0') {
            ++p;
        } else if (digit()) {
            while (digit()) ++p;
        } else {
            return false;
        }
        if (p != end && *p == '.') {
            ++p;
            if (!digit()) return false;
            while (digit()) ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) return false;
        return p - start <= 64;
    };
    const auto word = [&](std::string_view w) {
        if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
        p += w.size();
        return true;
    };
    const auto key = [&] {
        if (!string()) return false;
        blank();
        if (p == end || *p != ':') return false;
        ++p;
        blank();
        return true;
    };
    // The open objects and arrays, as their closing characters; the reader allows 128 levels.
    constexpr std::size_t kMaxDepth = 128;
    char open[kMaxDepth] = {};
    std::size_t depth = 0;
    blank();
    for (;;) {
        // A value.
        if (p == end) return false;
        bool value_done = true;
        switch (*p) {
        case '{':
        case '[': {
            if (depth == kMaxDepth) return false;
            const char close = *p == '{' ? '}' : ']';
            ++p;
            blank();
            if (p != end && *p == close) {
                ++p;
                break;
            }
            open[depth++] = close;
            if (close == '}' && !key()) return false;
            value_done = false;
            break;
        }
        case '"':
            if (!string()) return false;
            break;
        case 't':
            if (!word("true")) return false;
            break;
        case 'f':
            if (!word("false")) return false;
            break;
        case 'n':
            if (!word("null")) return false;
            break;
        default:
            if (!number()) return false;
        }
        if (!value_done) continue;
        // After a value: the next member, or the ends of the containers it closes.
        for (;;) {
            blank();
            if (depth == 0) return p == end && (ascii || text::is_valid_utf8(text));
            if (p == end) return false;
            if (*p == ',') {
                ++p;
                blank();
                if (open[depth - 1] == '}' && !key()) return false;
                break;
            }
            if (*p != open[depth - 1]) return false;
            ++p;
            --depth;
        }
    }
}

db::Result<void> for_each_session_row(db::Connection& conn, RowOptions options,
                                      const std::function<void(SessionListRow&)>& take) {
    auto st = bound_list_statement(conn, cached_sql(options));
    if (!st) return std::unexpected(st.error());
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        // A damaged row fails the whole list: leaving it out would hide the session as if it
        // were gone, while the error tells the user that something needs repair.
        auto row = list_row(*st, options);
        if (!row) return std::unexpected(row.error());
        take(*row);
    }
}

db::Result<std::vector<SessionListRow>> all_session_rows(db::Connection& conn, RowOptions options) {
    std::vector<SessionListRow> out;
    auto done = for_each_session_row(conn, options, [&](SessionListRow& row) { out.push_back(std::move(row)); });
    if (!done) return std::unexpected(done.error());
    return out;
}

db::Result<LapFacts> lap_facts(db::Connection& conn, std::string_view session_id) {
    static const std::string sql = fmt::format(
        "SELECT {}, {}, (SELECT l.id {}), (SELECT l.lap_time_ms {}) FROM (SELECT ?1 AS id) s", kLapCount, kFlaggedBest,
        kBestRacingFilter, kBestRacingFilter);
    auto row = conn.query_row<std::int64_t, std::optional<std::int64_t>, std::optional<std::string>,
                              std::optional<std::int64_t>>(sql, session_id);
    if (!row) return std::unexpected(row.error());
    LapFacts facts;
    if (!*row) return facts;
    auto& [count, flagged, best_id, best_time] = **row;
    facts.lap_count = count;
    facts.best_lap_ms = flagged;
    if (best_id && best_time) facts.best_racing_lap = BestRacingLap{std::move(*best_id), *best_time};
    return facts;
}

namespace {

// Statements of a few sizes only (the ids past the given ones are NULL, which no lap's session
// id equals), so that pages of every length share them in the connection's statement cache.
constexpr std::size_t kFewestLapFactIds = 8;
constexpr std::size_t kMostLapFactIds = 512;

// The statement `make` writes for each of those sizes, smallest first.
std::vector<std::string> statements_of_each_size(std::string (*make)(std::size_t)) {
    std::vector<std::string> out;
    for (std::size_t n = kFewestLapFactIds; n <= kMostLapFactIds; n *= 2) out.push_back(make(n));
    return out;
}

// The smallest of them that holds `ids` ids.
const std::string& statement_for(const std::vector<std::string>& sqls, std::size_t ids) {
    std::size_t i = 0;
    for (std::size_t n = kFewestLapFactIds; n < ids; n *= 2) ++i;
    return sqls[i];
}

// "(0, ?1), (1, ?2), ...": each bound id beside its place.
std::string placed_ids(std::size_t ids) {
    std::string values;
    for (std::size_t i = 0; i < ids; ++i) fmt::format_to(std::back_inserter(values), "{}({}, ?{})", i ? ", " : "", i, i + 1);
    return values;
}

// One row for each of the bound ids, in the columns of lap_facts' statement with the same names
// (a cell that does not read fails with the same message), then the id's place. The best racing
// lap is chosen once and its row read by rowid: the chosen rowid is the first of the laps that
// tie on the order, in the scan order of the session's laps, as the row of lap_facts' two
// subqueries is, since a sort with a limit keeps equal keys in the order they came.
std::string lap_facts_sql(std::size_t ids) {
    return fmt::format(
        "SELECT {}, {}, b.id AS \"(SELECT l.id {})\", b.lap_time_ms AS \"(SELECT l.lap_time_ms {})\", s.place"
        " FROM (SELECT column1 AS place, column2 AS id FROM (VALUES {})) s"
        " LEFT JOIN laps b ON b.rowid = (SELECT l.rowid {})",
        kLapCount, kFlaggedBest, kBestRacingFilter, kBestRacingFilter, placed_ids(ids), kBestRacingFilter);
}

const std::string& lap_facts_sql_for(std::size_t ids) {
    static const auto sqls = statements_of_each_size(lap_facts_sql);
    return statement_for(sqls, ids);
}

// The laps of the bound sessions, one row each, with the place of its session among the ids:
// the scan the three subqueries of lap_facts' statement each make again, made once. The tests of
// their WHERE clauses are the engine's own, evaluated here as columns, so that a lap counts
// exactly where it would count there; the order is left to the caller (see lap_facts_scanned).
std::string lap_scan_sql(std::size_t ids) {
    return fmt::format(
        "SELECT s.place, l.rowid, l.lap_time_ms, l.lap_number, l.is_best_lap = 1,"
        " l.lap_time_ms > 0 AND l.lap_type = 'racing' AND l.is_valid = 1, l.id"
        " FROM (SELECT column1 AS place, column2 AS id FROM (VALUES {})) s JOIN laps l ON l.session_id = s.id",
        placed_ids(ids));
}

const std::string& lap_scan_sql_for(std::size_t ids) {
    static const auto sqls = statements_of_each_size(lap_scan_sql);
    return statement_for(sqls, ids);
}

// What one session's laps give as they are scanned.
struct ScannedLaps {
    LapFacts facts;
    std::int64_t best_rowid = 0;
    std::int64_t best_number = 0;
    bool best_id_text = false;
    bool odd = false;  // a lap the ordering below cannot decide as the engine would
};

// The lap facts of up to kMostLapFactIds sessions from one scan of their laps, or none when the
// scan fails. The statement's two orders, taken apart: the flagged best is the least time of the
// flagged laps, and only its value is answered, so ties do not matter; the best racing lap is the
// first by time, then lap number, of those laps, and of laps that tie on both the first the
// session's scan meets: that scan runs through the index on session_id, whose entries of one
// session lie in rowid order, and a sort with a limit keeps equal keys in the order they came, so
// it is the one with the least rowid. Integers order as numbers do; a session with any other
// value in those columns (a real, a text or a blob, which order by the engine's rules across
// types and may not read as a time), or whose chosen lap's id is not a text, is marked odd, and
// the caller asks lap_facts for it, which also gives its error.
std::optional<std::vector<ScannedLaps>> lap_facts_scanned(db::Connection& conn, std::span<const std::string_view> ids) {
    auto st = conn.prepare(lap_scan_sql_for(ids.size()));
    if (!st) return std::nullopt;
    const int bound = st->parameter_count();
    for (int i = 0; i < bound; ++i) {
        const auto at = static_cast<std::size_t>(i);
        auto b = at < ids.size() ? st->bind_value(i + 1, ids[at]) : st->bind_value(i + 1, db::Null{});
        if (!b) return std::nullopt;
    }
    if (st->column_count() != 7) return std::nullopt;
    std::vector<ScannedLaps> out(ids.size());
    using db::ColumnType;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::nullopt;
        if (!*has_row) break;
        const db::Statement::Cell place = st->cell(0);
        if (place.type != ColumnType::Integer || place.integer < 0 || static_cast<std::uint64_t>(place.integer) >= ids.size())
            return std::nullopt;
        ScannedLaps& s = out[static_cast<std::size_t>(place.integer)];
        ++s.facts.lap_count;
        if (s.odd) continue;
        const db::Statement::Cell flagged = st->cell(4);
        const db::Statement::Cell racing = st->cell(5);
        const bool is_flagged = flagged.type == ColumnType::Integer && flagged.integer != 0;
        const bool is_racing = racing.type == ColumnType::Integer && racing.integer != 0;
        if (!is_flagged && !is_racing) continue;
        const db::Statement::Cell time = st->cell(2);
        if (time.type != ColumnType::Integer) {
            s.odd = true;
            continue;
        }
        if (is_flagged && (!s.facts.best_lap_ms || time.integer < *s.facts.best_lap_ms)) s.facts.best_lap_ms = time.integer;
        if (!is_racing) continue;
        const db::Statement::Cell rowid = st->cell(1);
        const db::Statement::Cell number = st->cell(3);
        if (number.type != ColumnType::Integer || rowid.type != ColumnType::Integer) {
            s.odd = true;
            continue;
        }
        auto& best = s.facts.best_racing_lap;
        const bool better = !best || time.integer < best->lap_time_ms ||
                            (time.integer == best->lap_time_ms &&
                             (number.integer < s.best_number || (number.integer == s.best_number && rowid.integer < s.best_rowid)));
        if (!better) continue;
        const db::Statement::Cell id = st->cell(6);
        if (!best) best.emplace();
        best->lap_time_ms = time.integer;
        s.best_number = number.integer;
        s.best_rowid = rowid.integer;
        // A chosen lap whose id is not a text is left to lap_facts, unless a better lap is
        // chosen after it: the mark is made at the end.
        s.best_id_text = id.type == ColumnType::Text;
        if (s.best_id_text) best->lap_id.assign(id.text);
    }
    for (ScannedLaps& s : out)
        if (s.facts.best_racing_lap && !s.best_id_text) s.odd = true;
    return out;
}

// One statement for each 512 sessions; the counterpart of lap_facts' statement for many ids.
std::vector<db::Result<LapFacts>> lap_facts_by_statement(db::Connection& conn, std::span<const std::string_view> session_ids) {
    std::vector<db::Result<LapFacts>> out(session_ids.size(), LapFacts{});
    for (std::size_t from = 0; from < session_ids.size(); from += kMostLapFactIds) {
        const auto ids = session_ids.subspan(from, std::min(kMostLapFactIds, session_ids.size() - from));
        // A failure answers for each session of the chunk not yet answered, and for those after
        // it, as a statement for each would have failed in its turn.
        std::vector<bool> answered(ids.size(), false);
        bool failed = false;
        const auto fail = [&](const LibraryError& error) {
            for (std::size_t i = from; i < out.size(); ++i)
                if (i >= from + ids.size() || !answered[i - from]) out[i] = std::unexpected(error);
            failed = true;
        };
        auto st = conn.prepare(lap_facts_sql_for(ids.size()));
        if (!st) {
            fail(st.error());
            break;
        }
        const int bound = st->parameter_count();
        for (int i = 0; i < bound && !failed; ++i) {
            const auto at = static_cast<std::size_t>(i);
            auto b = at < ids.size() ? st->bind_value(i + 1, ids[at]) : st->bind_value(i + 1, db::Null{});
            if (!b) fail(b.error());
        }
        while (!failed) {
            auto has_row = st->step();
            if (!has_row) {
                fail(has_row.error());
                break;
            }
            if (!*has_row) break;
            const auto place = st->get<std::int64_t>(4);
            if (!place) {
                fail(place.error());
                break;
            }
            const auto at = static_cast<std::size_t>(*place);
            if (*place < 0 || at >= ids.size()) continue;
            answered[at] = true;
            auto row = db::detail::read_row<std::int64_t, std::optional<std::int64_t>, std::optional<std::string>,
                                            std::optional<std::int64_t>>(*st, std::make_index_sequence<4>{});
            if (!row) {
                out[from + at] = std::unexpected(row.error());
                continue;
            }
            auto& [count, flagged, best_id, best_time] = *row;
            LapFacts& facts = *out[from + at];
            facts.lap_count = count;
            facts.best_lap_ms = flagged;
            if (best_id && best_time) facts.best_racing_lap = BestRacingLap{std::move(*best_id), *best_time};
        }
        if (failed) break;
    }
    return out;
}

}  // namespace

std::vector<db::Result<LapFacts>> lap_facts_of(db::Connection& conn, std::span<const std::string_view> session_ids) {
    // The page's laps are scanned once, where the statement's subqueries scanned each session's
    // laps three times and sorted them twice: most of the page's cost.
    std::vector<db::Result<LapFacts>> out;
    out.reserve(session_ids.size());
    for (std::size_t from = 0; from < session_ids.size(); from += kMostLapFactIds) {
        const auto ids = session_ids.subspan(from, std::min(kMostLapFactIds, session_ids.size() - from));
        auto scanned = lap_facts_scanned(conn, ids);
        // A scan that fails leaves these sessions and the rest to the statement, which meets
        // the failure in its own way.
        if (!scanned) {
            auto rest = lap_facts_by_statement(conn, session_ids.subspan(from));
            for (auto& r : rest) out.push_back(std::move(r));
            return out;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ScannedLaps& s = (*scanned)[i];
            if (s.odd) out.push_back(lap_facts(conn, ids[i]));
            else out.push_back(std::move(s.facts));
        }
    }
    return out;
}

db::Result<std::optional<Uuid>> existing_session_for_hash(db::Connection& conn, std::string_view file_hash) {
    auto id = conn.query_value<std::string>("SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL",
                                            file_hash);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<Uuid>{};
    auto parsed = uuid::parse(**id);
    if (!parsed) return std::unexpected(LibraryError::schema("bad uuid in sessions.id: " + **id));
    return std::optional<Uuid>(*parsed);
}

namespace {

std::string video_state_text(video::VideoState state) {
    switch (state) {
        case video::VideoState::None: return "none";
        case video::VideoState::Partial: return "partial";
        case video::VideoState::Full: return "full";
    }
    return "none";
}

}  // namespace

db::Result<std::vector<SessionRow>> list_sessions(db::Connection& conn) {
    auto rows = all_session_rows(conn, {.lap_facts = true, .metadata_value = false, .ordered = true});
    if (!rows) return std::unexpected(rows.error());
    std::vector<SessionRow> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
        auto state = video::session_video_state(conn, r.id);
        if (!state) return std::unexpected(state.error());
        SessionRow row;
        row.best_lap_ms = r.best_lap_ms;
        row.id = std::move(r.id);
        row.name = std::move(r.name);
        row.session_date = std::move(r.session_date);
        row.track_name = std::move(r.track_name);
        row.sync_state = std::move(r.sync_state);
        row.video_state = video_state_text(*state);
        row.time = std::move(r.metadata_fields.time);
        row.track_short_name = std::move(r.track_short_name);
        row.pilot = std::move(r.pilot);
        row.cloud_id = std::move(r.cloud_id);
        row.device_id = std::move(r.device_id);
        row.lap_count = r.lap_count;
        out.push_back(std::move(row));
    }
    return out;
}

db::Result<std::vector<telemetry_pack::LapChannels>> racing_lap_channels(db::Connection& conn,
                                                                         std::string_view session_id) {
    static const std::optional<std::vector<std::string>> kKeys{std::vector<std::string>{
        "rpm", "egt", "water_temp", "speed", "gps_speed", "lat_g", "lon_g", "gps_latacc", "gps_lonacc"}};
    auto ids = conn.query_rows<std::string>(
        "SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' ORDER BY lap_number", session_id);
    if (!ids) return std::unexpected(ids.error());
    std::vector<Uuid> lap_ids;
    for (const auto& [id] : *ids)
        if (auto parsed = uuid::parse(id)) lap_ids.push_back(*parsed);
    return telemetry::fetch_lap_channels(conn, lap_ids, kKeys);
}

}  // namespace velmora::library::sessions
