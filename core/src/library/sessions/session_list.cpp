#include "library/sessions/session_list.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "library/journal/scope.hpp"
#include "library/people/pilot_short_names.hpp"
#include "session/session_detail.hpp"
#include "session/session_list_filter.hpp"
#include "base/text.hpp"

namespace velmora::library::session_list {
namespace {

using sessions::SessionListRow;
using sessions::SessionListRowView;
using Text = std::optional<std::string_view>;

bool has_text(const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); }
bool has_text(const Text& s) { return s && !text::trim(*s).empty(); }

// ---- candidates

// The rows of one read, kept where they were read (candidates point to them) in blocks of
// a thousand: a deque would allocate each row of this size on its own.
class RowArena {
public:
    const SessionListRowView& keep(const SessionListRowView& row) {
        if (blocks_.empty() || used_ == kBlock) {
            blocks_.push_back(std::make_unique<SessionListRowView[]>(kBlock));
            used_ = 0;
        }
        return blocks_.back()[used_++] = row;
    }

private:
    static constexpr std::size_t kBlock = 1024;
    std::vector<std::unique_ptr<SessionListRowView[]>> blocks_;
    std::size_t used_ = 0;
};

// The kart profile's name, else the metadata's vehicle.
Text shown_vehicle(const SessionListRowView& r) { return r.kart_profile_name ? r.kart_profile_name : r.metadata_fields.vehicle; }
// The linked track's name, else the session's own.
std::string_view track_display(const SessionListRowView& r) { return r.linked_track_name ? *r.linked_track_name : r.track_name; }

// A session that passed the filter, with what its order looks at. Every session is read but
// only a page is shown, so a candidate holds no more than the order needs: its texts live in
// the read's text store, and the whole row is either kept beside it (`row`, the caller's own
// read) or read again by `rowid` once it is on the page (the readers' reads, which would
// otherwise copy every text of every session only to drop nearly all of them).
struct Candidate {
    const SessionListRowView* row = nullptr;
    std::int64_t rowid = 0;
    std::int64_t day = 0;  // year, month and day as one number in the same order
    Text name_key;         // of the name orders only
    std::string_view created_at;
    std::string_view id;
};

// The text the name order `by` sorts by; none in the other orders.
Text name_key_of(const SessionListRowView& r, SortBy by) {
    switch (by) {
    case SortBy::Track: return has_text(r.track_short_name) ? *r.track_short_name : track_display(r);
    case SortBy::Pilot: return r.driver_name;
    case SortBy::Vehicle: return shown_vehicle(r);
    case SortBy::Weather: return r.weather;
    default: return std::nullopt;
    }
}

std::int64_t day_of(const CalendarDate& d) {
    return std::int64_t{d.year} * 10000 + std::int64_t{d.month} * 100 + std::int64_t{d.day};
}

// The candidate's texts as views of `keep`'s answers (the row's own views, or copies).
template <class Keep>
Candidate candidate_of(const SessionListRowView& row, const CalendarDate& date, SortBy by, Keep&& keep) {
    Candidate c;
    c.day = day_of(date);
    if (const Text key = name_key_of(row, by)) c.name_key = keep(*key);
    c.created_at = keep(row.created_at);
    c.id = keep(row.id);
    return c;
}

LibraryError bad_date(const SessionListRowView& row) {
    return LibraryError::schema(
        fmt::format("session {} has the date {}: not a calendar date of the form YYYY-MM-DD", row.id, row.session_date));
}

// ---- the filter

std::vector<std::string> exact_pieces(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string_view rest = *text;
    for (;;) {
        const auto comma = rest.find(',');
        const auto piece = text::trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) return out;
        rest.remove_prefix(comma + 1);
    }
}

std::optional<std::vector<LikeToken>> pattern_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return like_pattern(*text);
}

bool matches(const std::optional<std::vector<LikeToken>>& pattern, const Text& value) {
    return value && like_matches(*pattern, *value);
}

bool in_ids(const velmora::session_list::IdFilter& ids, const Text& value) {
    if (!value) return ids.unassigned;
    const auto id = uuid::parse(*value);
    return id && std::find(ids.ids.begin(), ids.ids.end(), *id) != ids.ids.end();
}

bool in_texts(const std::vector<std::string>& texts, const Text& value) {
    return value && std::find(texts.begin(), texts.end(), *value) != texts.end();
}

struct ListFilter {
    bool include_archived = false;
    std::optional<std::vector<LikeToken>> track_name, vehicle, racer, pilot;
    velmora::session_list::IdFilter track_ids, driver_ids;
    velmora::session_list::TextFilter weather;
    std::vector<std::string> session_types, classes;
    std::optional<std::string> device_id;
    std::optional<CalendarDate> date_from, date_to;
    bool unassigned = false;

    explicit ListFilter(const SessionListQuery& q)
        : include_archived(q.include_archived.value_or(false)),
          track_name(pattern_of(q.track_name)),
          vehicle(pattern_of(q.vehicle)),
          racer(pattern_of(q.racer)),
          pilot(pattern_of(q.pilot)),
          track_ids(velmora::session_list::parse_id_filter(q.track_id)),
          driver_ids(velmora::session_list::parse_id_filter(q.driver_id)),
          weather(velmora::session_list::parse_text_filter(q.weather)),
          session_types(exact_pieces(q.session_type)),
          classes(exact_pieces(q.session_class)),
          device_id(q.device_id),
          date_from(q.date_from),
          date_to(q.date_to),
          unassigned(q.unassigned.value_or(false)) {
        if (q.track_unassigned.value_or(false)) track_ids.unassigned = true;
    }

    // What the filter and the order `by` look at: a reader reads no more of a session (and asks
    // only the types of the rest), and the page's rows are read whole once the page is known.
    // The people joins, the metadata and the texts were most of a whole row's cost, and most
    // lists (by date, unfiltered) need none of them.
    sessions::KeyNeeds needs(SortBy by) const {
        sessions::KeyNeeds n;
        n.track_name = track_name.has_value() || by == SortBy::Track;
        n.track_id = !track_ids.ids.empty() || track_ids.unassigned;
        n.weather = !weather.texts.empty() || weather.unassigned || by == SortBy::Weather;
        n.session_type = !session_types.empty();
        n.session_class = !classes.empty();
        n.device_id = device_id.has_value();
        n.track = track_name.has_value() || by == SortBy::Track;
        n.driver = by == SortBy::Pilot;
        n.kart_profile = vehicle.has_value() || by == SortBy::Vehicle;
        n.metadata = vehicle.has_value() || racer.has_value() || by == SortBy::Vehicle;
        return n;
    }

    bool passes(const SessionListRowView& r, const CalendarDate& date) const {
        if (!include_archived && r.archived) return false;
        if (track_name && !matches(track_name, r.track_name) && !matches(track_name, r.track_short_name)) return false;
        if ((!track_ids.ids.empty() || track_ids.unassigned) && !in_ids(track_ids, r.track_id)) return false;
        if (vehicle && !matches(vehicle, shown_vehicle(r))) return false;
        if (racer && !matches(racer, r.metadata_fields.racer)) return false;
        if ((!driver_ids.ids.empty() || driver_ids.unassigned) && !in_ids(driver_ids, r.driver_id)) return false;
        if (!session_types.empty() && !in_texts(session_types, r.session_type)) return false;
        if (!classes.empty() && !in_texts(classes, r.session_class)) return false;
        if (!weather.texts.empty() || weather.unassigned) {
            if (r.weather ? !in_texts(weather.texts, r.weather) : !weather.unassigned) return false;
        }
        if (date_from && date < *date_from) return false;
        if (date_to && date > *date_to) return false;
        if (pilot && !matches(pilot, r.pilot)) return false;
        if (device_id && r.device_id != std::string_view(*device_id)) return false;
        if (unassigned && r.pilot) return false;
        return true;
    }
};

// ---- order

std::weak_ordering name_order(std::string_view a_lower, std::string_view a, std::string_view b_lower,
                              std::string_view b) {
    if (const int c = a_lower.compare(b_lower); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// The first 24 bytes of a text (an RFC 3339 time fills them), big-endian and padded with zero
// bytes: compared as numbers they order as the bytes do, and only equal heads are left to the
// texts themselves (a shorter text, or one holding zeros).
std::array<std::uint64_t, 3> head_of(std::string_view t) {
    std::array<std::uint64_t, 3> head{};
    for (std::size_t b = 0; b < 24 && b < t.size(); ++b)
        head[b / 8] |= std::uint64_t{static_cast<unsigned char>(t[b])} << (56 - 8 * (b % 8));
    return head;
}

// For each candidate, the place of its name key among the distinct keys in name order (turned
// round when descending); sessions without the key after all others, whichever way the list
// runs. Each distinct text is lowered and ranked once (a library repeats a few names over many
// sessions), so the order compares numbers instead of lowered texts. Distinct texts never tie
// in name_order (it ends at the bytes), so the ranks give exactly its order.
std::vector<std::int64_t> name_ranks(const std::vector<Candidate>& all, bool descending) {
    std::unordered_map<std::string_view, std::uint32_t> key_numbers;
    std::vector<std::string_view> texts;
    constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> out(all.size(), kAbsent);
    std::vector<std::uint32_t> number_of(all.size());
    for (std::size_t n = 0; n < all.size(); ++n) {
        if (!all[n].name_key) continue;
        const auto [at, added] = key_numbers.try_emplace(*all[n].name_key, static_cast<std::uint32_t>(texts.size()));
        if (added) texts.push_back(*all[n].name_key);
        number_of[n] = at->second;
    }
    std::vector<std::string> lower;
    lower.reserve(texts.size());
    for (const auto t : texts) lower.push_back(text::to_lower(t));
    std::vector<std::uint32_t> by_name(texts.size());
    for (std::uint32_t k = 0; k < by_name.size(); ++k) by_name[k] = k;
    std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) {
        return name_order(lower[a], texts[a], lower[b], texts[b]) < 0;
    });
    std::vector<std::int64_t> rank(texts.size());
    for (std::uint32_t r = 0; r < by_name.size(); ++r)
        rank[by_name[r]] = descending ? static_cast<std::int64_t>(by_name.size()) - 1 - r : r;
    for (std::size_t n = 0; n < all.size(); ++n)
        if (all[n].name_key) out[n] = rank[number_of[n]];
    return out;
}

// The candidates (their indexes) at places [first, last) of the query's order, in that order:
// by the query's key, ties to the later created_at, then to the smaller id, in both directions.
//
// The ties end at the id, which no two sessions share, so the order is total: every candidate
// has exactly one place, and any way of finding the candidates of given places finds the same
// ones. So only the page is put in full order. The candidates before `last` are picked out
// first, then those before `first` dropped, each in linear time, and only the page is sorted:
// a full sort of a large library compared far more, most of it about places no one asked for.
std::vector<std::size_t> page_of(const std::vector<Candidate>& all, SortBy by, SortDir dir, std::size_t first,
                                 std::size_t last) {
    if (first >= last) return {};
    const bool descending = dir == SortDir::Desc;
    // The keys side by side, so that comparisons stay within one array.
    struct Key {
        std::int64_t major;  // the day, or the name's rank, turned to ascending; 0 by upload
        std::array<std::uint64_t, 3> head;  // of created_at
        std::string_view created;
        std::string_view id;
        std::size_t index;
    };
    std::vector<std::int64_t> ranks;
    const bool by_name = by != SortBy::Date && by != SortBy::Uploaded;
    if (by_name) ranks = name_ranks(all, descending);
    std::vector<Key> keys;
    keys.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Candidate& c = all[i];
        const std::int64_t major = by == SortBy::Date ? (descending ? -c.day : c.day) : by_name ? ranks[i] : 0;
        keys.push_back({major, head_of(c.created_at), c.created_at, c.id, i});
    }
    const bool created_ascending = by == SortBy::Uploaded && !descending;
    const auto less = [created_ascending](const Key& a, const Key& b) {
        if (a.major != b.major) return a.major < b.major;
        int c = 0;
        if (a.head != b.head) c = a.head < b.head ? -1 : 1;
        else c = a.created.compare(b.created);
        if (c != 0) return created_ascending ? c < 0 : c > 0;
        return a.id < b.id;
    };
    last = std::min(last, keys.size());
    if (first >= last) return {};
    const auto begin = keys.begin();
    if (last < keys.size()) std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(last), keys.end(), less);
    if (first > 0)
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last), less);
    std::sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last), less);
    std::vector<std::size_t> out;
    out.reserve(last - first);
    for (std::size_t n = first; n < last; ++n) out.push_back(keys[n].index);
    return out;
}

// ---- entries

std::optional<Uuid> uuid_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return uuid::parse(*text);
}

db::Result<std::unordered_set<std::string>> scope_driver_ids(db::Connection& conn,
                                                             const std::optional<journal::Scope>& scope) {
    std::unordered_set<std::string> ids;
    if (!scope) return ids;
    auto rows = conn.query_rows<std::string>("SELECT id FROM drivers WHERE base_url = ?1 AND account_user_id = ?2",
                                             scope->base_url, scope->account_user_id);
    if (!rows) return std::unexpected(rows.error());
    for (auto& [id] : *rows) ids.insert(std::move(id));
    return ids;
}

// A page's candidate made whole, with its lap facts.
struct PageRow {
    SessionListRow row;
    std::optional<std::string> shown_vehicle;
    std::string track_display;
    CalendarDate date;
};

// None when the date does not read, which a row on the page has already done once.
std::optional<PageRow> page_row_of(const SessionListRowView& r) {
    const auto date = iso_date::parse(r.session_date);
    if (!date) return std::nullopt;
    PageRow p;
    p.row = r.to_row();
    if (const auto v = shown_vehicle(r)) p.shown_vehicle = std::string(*v);
    p.track_display = track_display(r);
    p.date = *date;
    return p;
}

db::Result<SessionListEntry> entry_of(const PageRow& c, const comparison::ShortNameMap& short_names,
                                      const std::unordered_set<std::string>& account_drivers) {
    const SessionListRow& r = c.row;
    SessionListEntry e;
    const auto id = uuid::parse(r.id);
    if (!id)
        return std::unexpected(LibraryError::schema(
            fmt::format("session id {} is not a UUID: not a UUID in any of its four text forms", r.id)));
    e.id = *id;
    e.name = r.name;
    e.track_name = c.track_display;
    e.track_short_name = r.track_short_name;
    e.track_city = r.track_city;
    e.track_id = uuid_of(r.track_id);
    e.session_date = c.date;
    e.session_time = r.metadata_fields.time;
    e.file_type = r.file_type;
    e.weather = r.weather;
    e.lap_count = r.lap_count;
    if (r.best_racing_lap) {
        const auto t = r.best_racing_lap->lap_time_ms;
        if (t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())
            e.best_lap_time_ms = static_cast<std::int32_t>(t);
        e.best_lap_id = uuid::parse(r.best_racing_lap->lap_id);
    }
    e.duration_secs = r.metadata_fields.duration_s;
    e.vehicle = c.shown_vehicle;
    e.racer = c.row.metadata_fields.racer;
    e.archived = r.archived;
    e.import_status = r.import_status;
    e.import_error = r.import_error;
    e.pilot = r.pilot;
    e.device_id = r.device_id;
    e.driver_id = uuid_of(r.driver_id);
    e.driver_name = r.driver_name;
    e.driver_short_name = comparison::short_name_for(short_names, r.driver_short_name, r.driver_name, std::nullopt);
    if (r.driver_id) e.driver_in_account = account_drivers.contains(*r.driver_id);
    e.kart_profile_id = uuid_of(r.kart_profile_id);
    e.session_type = r.session_type;
    e.session_class = r.session_class;
    e.label = r.label;
    return e;
}

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
nlohmann::json uuid_or_null(const std::optional<Uuid>& id) {
    return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

nlohmann::json entry_json(const SessionListEntry& e) {
    // Put into the object one by one (a braced list of pairs makes each pair an array first), in
    // the keys' byte order, each at the end of those before it: the object's tree then finds
    // every place without comparing keys.
    nlohmann::json out(nlohmann::json::value_t::object);
    auto& fields = *out.get_ptr<nlohmann::json::object_t*>();
    const auto add = [&](const char* key, nlohmann::json value) { fields.emplace_hint(fields.end(), key, std::move(value)); };
    const auto add_if = [&](const char* key, const auto& v) {
        if (v) add(key, *v);
    };
    add("archived", e.archived);
    add("best_lap_id", uuid_or_null(e.best_lap_id));
    add("best_lap_time_ms", or_null(e.best_lap_time_ms));
    add_if("class", e.session_class);
    add_if("device_id", e.device_id);
    if (e.driver_id) add("driver_id", e.driver_id->to_string());
    add_if("driver_in_account", e.driver_in_account);
    add_if("driver_name", e.driver_name);
    add_if("driver_short_name", e.driver_short_name);
    add("duration_secs", or_null(e.duration_secs));
    add("end_utc", nullptr);
    add("file_type", e.file_type);
    add("id", e.id.to_string());
    add_if("import_error", e.import_error);
    add("import_status", e.import_status);
    if (e.kart_profile_id) add("kart_profile_id", e.kart_profile_id->to_string());
    add("label", or_null(e.label));
    add("lap_count", e.lap_count);
    add("name", e.name);
    add_if("pilot", e.pilot);
    add("racer", or_null(e.racer));
    add("session_date", iso_date::format(e.session_date));
    add("session_time", or_null(e.session_time));
    add_if("session_type", e.session_type);
    add("start_utc", nullptr);
    add("track_city", or_null(e.track_city));
    add("track_id", uuid_or_null(e.track_id));
    add("track_name", e.track_name);
    add("track_short_name", or_null(e.track_short_name));
    add("utc_offset_minutes", nullptr);
    add("vehicle", or_null(e.vehicle));
    add("weather", or_null(e.weather));
    return out;
}

nlohmann::ordered_json options_json(const std::vector<FilterOption>& options) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& o : options) {
        nlohmann::ordered_json entry;
        entry["id"] = o.id.to_string();
        entry["name"] = o.name;
        out.push_back(std::move(entry));
    }
    return out;
}

// Does the page need the generated short names at all? Only entries whose driver has no
// short name of its own but a name do.
bool needs_short_names(const std::vector<PageRow>& page) {
    for (const auto& p : page)
        if (!has_text(p.row.driver_short_name) && has_text(p.row.driver_name)) return true;
    return false;
}

// The list needs neither the lap facts of every session nor the metadata as a value, and
// its sort decides every tie, so the rows may come in any order.
constexpr sessions::RowOptions kListRows{.lap_facts = false, .metadata_value = false, .ordered = false};
// The filter options take the first row of each driver: rows in the list's own order.
constexpr sessions::RowOptions kOptionRows{.lap_facts = false, .metadata_value = false, .ordered = true};

// Below this many rowids a part, a reader connection costs more than it saves. Measured with
// the readers kept open: at 10k sessions four parts answered in about two thirds of the time
// of one reading alone at a load of 12 on 15 cores, and no slower at a load of 40; eight parts
// of 1,250 read in 7 ms where five of 2,000 took 11 (a reader's part costs about 5 us a row,
// its start a fifth of a millisecond).
constexpr std::size_t kMinRowsPerReader = 1000;
// One reader for each kept connection of the pool. With the readers keeping only what the
// order needs, eight parts read 100k sessions in about 60 ms where four took 85 to 110 ms (at
// loads of 8 to 17 on 15 cores), and no slower under load.
constexpr std::size_t kMostReaders = db::Connection::kReaderPoolCapacity;

// The places [first, last) of the list's order, from the query's page.
struct PageSpan {
    std::size_t first = 0;
    std::size_t last = 0;
};

// What a read of the whole list gives the page: how many sessions passed the filter and the
// page's rows made whole.
struct Selection {
    std::size_t total = 0;
    std::vector<PageRow> page;
    std::optional<comparison::ShortNameMap> short_names;  // when worked out with the rows
    // The page's lap facts, in its order, when worked out on the readers, with the ids they
    // were read for.
    std::optional<std::vector<db::Result<sessions::LapFacts>>> lap_facts;
    std::vector<std::string> lap_fact_ids;
};

// The filter, the order and the page over the candidates of one read; `whole` gives the page
// candidates' rows, in their order, or none.
template <class Whole>
db::Result<std::optional<Selection>> select(const std::vector<Candidate>& all, const SessionListQuery& query,
                                            const PageSpan& span, Whole&& whole) {
    Selection out;
    out.total = all.size();
    std::vector<const Candidate*> page;
    for (const std::size_t i : page_of(all, query.sort_by.value_or(SortBy::Date), query.sort_dir.value_or(SortDir::Desc),
                                       span.first, span.last))
        page.push_back(&all[i]);
    auto rows = whole(page);
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) return std::optional<Selection>{};
    out.page = std::move(**rows);
    return out;
}

// The page read on the caller's connection alone: every row kept whole (the text store and the
// row arena), and every failure the list's own.
db::Result<Selection> select_alone(db::Connection& conn, const ListFilter& filter, const SessionListQuery& query,
                                   const PageSpan& span) {
    sessions::TextStore store;
    RowArena rows;
    std::vector<Candidate> all;
    const SortBy by = query.sort_by.value_or(SortBy::Date);
    std::optional<LibraryError> failure;
    auto read = sessions::for_each_session_row_view(conn, kListRows, store, [&](SessionListRowView& row) {
        if (failure) return;
        const auto date = iso_date::parse(row.session_date);
        if (!date) {
            failure = bad_date(row);
            return;
        }
        if (!filter.passes(row, *date)) return;
        const SessionListRowView& kept = rows.keep(row);
        Candidate c = candidate_of(kept, *date, by, [](auto text) { return text; });
        c.row = &kept;
        all.push_back(c);
    });
    if (!read) return std::unexpected(read.error());
    if (failure) return std::unexpected(*failure);
    auto selected = select(all, query, span,
                           [](const std::vector<const Candidate*>& page) -> db::Result<std::optional<std::vector<PageRow>>> {
                               std::vector<PageRow> out;
                               for (const Candidate* c : page) {
                                   auto row = page_row_of(*c->row);
                                   if (!row) return std::nullopt;
                                   out.push_back(std::move(*row));
                               }
                               return out;
                           });
    if (!selected) return std::unexpected(selected.error());
    if (!*selected) return std::unexpected(LibraryError::schema("a session on the page no longer reads"));
    return std::move(**selected);
}

// The sessions at these rowids as the list reads them, in the order given; none when one of
// them is no longer there or no longer reads. One statement for the page: one for each of its
// rows cost some 40 us a row, several times a reader's cost for one row of its part.
db::Result<std::optional<std::vector<PageRow>>> page_rows_at(db::Connection& conn,
                                                            std::span<const std::int64_t> rowids) {
    std::unordered_map<std::int64_t, std::size_t> place;
    for (std::size_t k = 0; k < rowids.size(); ++k) place.emplace(rowids[k], k);
    std::vector<std::optional<PageRow>> rows(rowids.size());
    bool fits = true;
    auto read = sessions::glance_session_rows_of(conn, rowids, [&](const SessionListRowView& row, std::int64_t rowid) {
        const auto at = place.find(rowid);
        if (at == place.end() || rows[at->second]) {
            fits = false;
            return;
        }
        rows[at->second] = page_row_of(row);
        fits = fits && rows[at->second];
    });
    if (!read) return std::unexpected(read.error());
    if (!fits) return std::nullopt;
    std::vector<PageRow> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (!row) return std::nullopt;  // gone since the readers read it
        out.push_back(std::move(*row));
    }
    return out;
}

// The list read in contiguous rowid ranges, each on a reader connection and a thread of its
// own, every part in one read transaction; the readers read of each session only what the
// filter and the order look at (and the types of the rest, so that a row that would fail the
// whole read fails here too), filter as they read and keep only what the order needs of the
// sessions that pass, and the page's rows are then read again whole by rowid on the caller's
// connection. The list's order does not depend on the order of the rows (its
// sort decides every tie), so the parts are simply joined. It is all one snapshot when no other
// connection committed between the data versions read before the parts and after the page;
// anything else (a short rowid span, an open transaction on the caller's connection, a database
// without a file, any failing or damaged row, a commit in between) answers none, and the caller
// reads alone, which also gives the error that a failing list must give.
// The generated short names need every session's pilot and driver, trashed ones included: the
// readers gather them from the rows of their parts, the trashed ones too, which their scans pass
// anyway. A read of the trashed ones on the caller's connection was one more scan of the whole
// table on every list (nothing indexes the trash), through a page cache it did not fit; that
// connection, free while they read, vouches for the joined tables' texts instead.
// The page's own reads, and the caller's after them, go into `batch`, which holds one snapshot
// from the moment the readers are done: the check of the data version then compares it with
// theirs.
//
// A list on a library that has not changed since a list vouched for all of its rows vouches
// for none (the checks of the columns nothing looks at, the metadata's scan: a third of a
// reader's time). The library has not changed while the caller's connection reads the same
// mark: no commit of another connection (data_version), no row changed by this connection,
// even in a transaction later rolled back (total_changes), the same schema. A list inside a
// transaction never takes this path, so no mark is read where it could outlive a rollback.
// The mark is kept only after a list that vouched for every row and found one snapshot
// throughout (the data version checked after the page equals the one read before the
// readers), so it is the mark of the rows the readers vouched for; with a fault hook set
// nothing is kept or skipped.
using LibraryMark = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

std::optional<LibraryMark> library_mark(db::Connection& conn) {
    if (conn.has_fault_hook()) return std::nullopt;
    auto mark = conn.query_row<std::int64_t, std::int64_t, std::int64_t>(
        "SELECT total_changes(), (SELECT data_version FROM pragma_data_version),"
        " (SELECT schema_version FROM pragma_schema_version)");
    if (!mark || !*mark) return std::nullopt;
    return **mark;
}

struct VouchedMark {
    std::mutex mutex;
    std::optional<std::pair<std::uint64_t, LibraryMark>> last;  // the connection's serial and its mark
};
VouchedMark& vouched_mark() {
    static VouchedMark kept;
    return kept;
}

// From this many sessions on, a page is read on the readers, in shares of at least
// kLeastPageShare: below it a thread costs more than the share it reads.
constexpr std::size_t kLeastPageOnReaders = 128;
constexpr std::size_t kLeastPageShare = 64;

// The rows and lap facts of a page, read in shares on the readers that hold a transaction, each
// share on a thread of its own. take_rows() and take_lap_facts() answer them in the page's
// order once join() has run, or none when a share was not read (a thread that did not start, a
// reader without its transaction) or one of its reads failed: the caller then reads them
// itself and meets the failure as a list read alone meets it.
class PageOnReaders {
public:
    PageOnReaders(std::vector<db::LentReader>& readers, std::vector<std::optional<db::Transaction>>& held,
                  const std::vector<std::int64_t>& rowids, const std::vector<std::string>& ids)
        : ids_(ids.begin(), ids.end()) {
        const std::size_t share = std::max(kLeastPageShare, (ids_.size() + readers.size() - 1) / readers.size());
        try {
            for (std::size_t from = 0, k = 0; from < ids_.size(); from += share, ++k) {
                if (k >= readers.size() || !held[k]) {
                    whole_ = false;
                    break;
                }
                const std::size_t length = std::min(share, ids_.size() - from);
                const auto part_ids = std::span<const std::string_view>(ids_).subspan(from, length);
                const auto part_rowids = std::span<const std::int64_t>(rowids).subspan(from, length);
                shares_.emplace_back();
                Share& out = shares_.back();
                db::Connection& on = *readers[k];
                threads_.emplace_back([&out, &on, part_ids, part_rowids] {
                    try {
                        out.lap_facts = sessions::lap_facts_of(on, part_ids);
                        auto rows = page_rows_at(on, part_rowids);
                        if (rows && *rows) out.rows = std::move(**rows);
                    } catch (...) {
                        out = Share{};  // left to the caller
                    }
                });
            }
        } catch (const std::exception&) {
            whole_ = false;  // the threads already started are joined first
        }
    }

    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    std::optional<std::vector<PageRow>> take_rows() {
        return gathered([](Share& s) { return s.rows ? &*s.rows : nullptr; });
    }

    std::optional<std::vector<db::Result<sessions::LapFacts>>> take_lap_facts() {
        return gathered([](Share& s) {
            const bool read = std::all_of(s.lap_facts.begin(), s.lap_facts.end(), [](const auto& f) { return f.has_value(); });
            return read ? &s.lap_facts : nullptr;
        });
    }

private:
    struct Share {
        std::vector<db::Result<sessions::LapFacts>> lap_facts;
        std::optional<std::vector<PageRow>> rows;  // none when they did not all read
    };
    // What `part` takes of each share (none when that share did not read), in the page's order.
    template <class Part>
    auto gathered(Part part) -> std::optional<std::remove_pointer_t<std::invoke_result_t<Part, Share&>>> {
        join();
        if (!whole_) return std::nullopt;
        std::remove_pointer_t<std::invoke_result_t<Part, Share&>> out;
        out.reserve(ids_.size());
        for (auto& share : shares_) {
            auto* taken = part(share);
            if (!taken) return std::nullopt;
            std::move(taken->begin(), taken->end(), std::back_inserter(out));
        }
        if (out.size() != ids_.size()) return std::nullopt;
        return out;
    }

    std::vector<std::string_view> ids_;
    // A deque: each thread writes its share where it was made, which later shares do not move.
    std::deque<Share> shares_;
    std::vector<std::jthread> threads_;
    bool whole_ = true;
};

std::optional<Selection> select_on_readers(db::Connection& conn, const ListFilter& filter, const SessionListQuery& query,
                                           const PageSpan& span, std::optional<db::ReadBatch>& batch) {
    if (conn.in_transaction() || !conn.file_path()) return std::nullopt;
    const auto mark = library_mark(conn);
    const auto before = conn.data_version();
    if (!before) return std::nullopt;
    bool vouched_before = false;
    if (mark) {
        std::lock_guard lock(vouched_mark().mutex);
        vouched_before = vouched_mark().last == std::make_pair(conn.serial(), *mark);
    }
    // The parts are cut by rowid alone, from the two ends of the table's b-tree: counting or
    // listing the live rows first would read the whole table once more on this connection
    // before the readers start. Rowids of sessions in the trash only make the parts a little
    // uneven.
    // Two statements: the engine takes the end of the b-tree for a lone MIN or MAX only.
    auto lowest = conn.query_value<std::optional<std::int64_t>>("SELECT MIN(rowid) FROM sessions");
    auto highest = conn.query_value<std::optional<std::int64_t>>("SELECT MAX(rowid) FROM sessions");
    if (!lowest || !highest || !*lowest || !*highest || !**lowest || !**highest) return std::nullopt;
    const auto low = **lowest;
    const auto high = **highest;
    const auto width = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low) + 1;
    if (width > (std::uint64_t{1} << 60)) return std::nullopt;  // the cuts below would overflow
    const std::size_t parts = std::min({kMostReaders, static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency())),
                                        static_cast<std::size_t>(width / kMinRowsPerReader)});
    if (parts < 2) return std::nullopt;
    // Part k reads the rowids in [cuts[k], cuts[k + 1]).
    std::vector<std::int64_t> cuts;
    for (std::size_t k = 0; k < parts; ++k) cuts.push_back(*low + static_cast<std::int64_t>(width * k / parts));
    cuts.push_back(std::numeric_limits<std::int64_t>::max());

    // Lent from the connection's own pool: a reader opened afresh would parse the schema again
    // and start with an empty page cache, which cost more than reading its part.
    std::vector<db::LentReader> readers;
    // Given back last first, so that the next list lends each part the reader that read it
    // this time, whose cache holds its pages (a vector's elements go first to last, which
    // handed every part to another reader each time).
    struct GiveBack {
        std::vector<db::LentReader>& readers;
        ~GiveBack() {
            while (!readers.empty()) readers.pop_back();
        }
    } give_back{readers};
    readers.reserve(parts);
    for (std::size_t k = 0; k < parts; ++k) {
        auto reader = conn.lend_reader();
        if (!reader) return std::nullopt;
        readers.push_back(std::move(*reader));
    }
    const SortBy by = query.sort_by.value_or(SortBy::Date);
    sessions::KeyNeeds needs = filter.needs(by);
    needs.vouch = !vouched_before;
    // The names the filter and order take from the tracks, drivers and kart profiles, chosen
    // once for each of their rows rather than once for each session (a look-up of up to four
    // statements each), wherever no cloud id enters the choice.
    std::optional<sessions::JoinedNames> joined;
    if (needs.track || needs.driver || needs.kart_profile) {
        auto names = sessions::joined_names(conn, needs);
        if (!names) return std::nullopt;
        joined = std::move(*names);
    }
    // Only the few texts a candidate holds are copied, into its part's own store: the rows
    // themselves are looked at where the engine holds them.
    std::vector<sessions::TextStore> stores(parts);
    std::vector<std::vector<Candidate>> read(parts);
    std::vector<comparison::ShortNameSeeds> seeds(parts);
    std::vector<char> ok(parts, 0);
    // Each reader's transaction is held until the page is read: its snapshot is the one its part
    // was read in, and the page's lap facts are read there too (see below). Dropped before the
    // readers are given back.
    std::vector<std::optional<db::Transaction>> held(parts);
    const auto read_part = [&](std::size_t k, db::Connection& on) {
        try {
            auto tx = on.transaction();
            if (!tx) return;
            held[k].emplace(std::move(*tx));
            bool fits = true;
            const auto keep = [&store = stores[k]](std::string_view text) { return store.keep(text); };
            // Each reader keeps the pages of its part between lists: at the engine's default of
            // 2 MiB a part of a library of 100k sessions (some 5 MB) did not fit, and each list
            // read it again from the file. The cache fills only as far as the part reaches.
            if (!on.execute("PRAGMA cache_size = -16384")) return;
            const sessions::TrashedSeed seed = [&](std::int64_t rowid, Text created_at, Text pilot, Text driver_id) {
                seeds[k].add(rowid, created_at, pilot, driver_id);
            };
            // At most one candidate a rowid of the part: growing the vector as it fills copied
            // each part's candidates several times over.
            read[k].reserve(static_cast<std::size_t>(std::min<std::uint64_t>(width / parts + 1, std::uint64_t{1} << 20)));
            auto done = sessions::glance_session_keys_in(on, cuts[k], cuts[k + 1], needs,
                                                         [&](const SessionListRowView& row, std::int64_t rowid) {
                                                             if (!fits) return;
                                                             seeds[k].add(rowid, row.created_at, row.pilot, row.driver_id);
                                                             const auto date = iso_date::parse(row.session_date);
                                                             if (!date) fits = false;
                                                             else if (filter.passes(row, *date)) {
                                                                 Candidate c = candidate_of(row, *date, by, keep);
                                                                 c.rowid = rowid;
                                                                 read[k].push_back(c);
                                                             }
                                                         },
                                                         seed, joined ? &*joined : nullptr);
            ok[k] = done.has_value() && fits;
        } catch (...) {
            // Left to the caller's own read, which meets the same failure where it belongs.
        }
    };
    // The readers join the tracks, drivers and kart profiles only where the query looks at them;
    // the texts a whole row would take from the rest are vouched for here, table by table.
    db::Result<bool> joined_read = false;
    {
        std::vector<std::jthread> threads;
        try {
            threads.reserve(parts);
            for (std::size_t k = 0; k < parts; ++k) threads.emplace_back([&, k] { read_part(k, *readers[k]); });
        } catch (const std::exception&) {
            return std::nullopt;  // the threads already started are joined first
        }
        joined_read = sessions::joined_texts_read(conn);
    }
    if (!joined_read || !*joined_read) return std::nullopt;
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    std::size_t n = 0;
    for (const auto& part : read) n += part.size();
    std::vector<Candidate> all;
    all.reserve(n);
    for (const auto& part : read) all.insert(all.end(), part.begin(), part.end());
    batch.emplace(conn);
    std::optional<PageOnReaders> on_readers;
    std::vector<std::string> lap_fact_ids;
    auto selected = select(all, query, span, [&](const std::vector<const Candidate*>& page)
                                                 -> db::Result<std::optional<std::vector<PageRow>>> {
        std::vector<std::int64_t> rowids;
        rowids.reserve(page.size());
        for (const Candidate* c : page) rowids.push_back(c->rowid);
        // A long page's rows and lap facts were most of what the caller's connection read alone
        // after the readers (a page of 500 reads some 5,000 laps, and its rows whole, some 6 us
        // a row): they are read on the readers, in shares. Each reader still holds the snapshot
        // it read its part in, and the check below of the data version makes every snapshot of
        // the list the same one. A share that does not read is read again here, where a
        // failure is met as the caller's own.
        if (page.size() >= kLeastPageOnReaders) {
            for (const Candidate* c : page) lap_fact_ids.emplace_back(c->id);
            on_readers.emplace(readers, held, rowids, lap_fact_ids);
            if (auto rows = on_readers->take_rows()) return std::optional(std::move(*rows));
        }
        return page_rows_at(conn, rowids);
    });
    if (!selected || !*selected) return std::nullopt;
    if (on_readers) {
        auto facts = on_readers->take_lap_facts();
        if (facts) {
            (*selected)->lap_facts = std::move(*facts);
            (*selected)->lap_fact_ids = std::move(lap_fact_ids);
        }
    }
    if (needs_short_names((*selected)->page)) {
        for (std::size_t k = 1; k < seeds.size(); ++k) seeds.front().merge(seeds[k]);
        auto map = comparison::pilot_short_names(conn, seeds.front());
        if (!map) return std::nullopt;
        (*selected)->short_names = std::move(*map);
    }
    const auto after = conn.data_version();
    if (!after || *after != *before) return std::nullopt;
    if (mark && needs.vouch) {
        std::lock_guard lock(vouched_mark().mutex);
        vouched_mark().last = std::make_pair(conn.serial(), *mark);
    }
    return std::move(**selected);
}

constexpr std::int64_t kDefaultPerPage = 20;
constexpr std::int64_t kMaxPerPage = 500;

}  // namespace

// ---- text match

std::vector<LikeToken> like_pattern(std::string_view filter) {
    const std::u32string chars = text::decode_utf8_lossy("%" + text::to_lower(filter) + "%");
    std::vector<LikeToken> out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'%') out.push_back({LikeToken::Kind::AnyRun, 0});
        else if (c == U'_') out.push_back({LikeToken::Kind::AnyOne, 0});
        else if (c == U'\\' && i + 1 < chars.size()) out.push_back({LikeToken::Kind::Char, chars[++i]});
        else out.push_back({LikeToken::Kind::Char, c});
    }
    return out;
}

namespace {

// Whether pattern matches the characters v[0..n) as a whole: which prefixes of v the tokens
// so far can match, kept in `reach` (n + 1 entries) and stepped token by token through `next`.
template <class Char>
bool like_run(const std::vector<LikeToken>& pattern, const Char* v, std::size_t n, char* reach, char* next) {
    std::fill(reach, reach + n + 1, 0);
    reach[0] = 1;
    for (const LikeToken& t : pattern) {
        switch (t.kind) {
        case LikeToken::Kind::AnyRun:
            next[0] = reach[0];
            for (std::size_t k = 1; k <= n; ++k) next[k] = reach[k] || next[k - 1];
            break;
        case LikeToken::Kind::AnyOne:
            next[0] = 0;
            for (std::size_t k = 1; k <= n; ++k) next[k] = reach[k - 1];
            break;
        case LikeToken::Kind::Char:
            next[0] = 0;
            for (std::size_t k = 1; k <= n; ++k)
                next[k] = reach[k - 1] && static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(v[k - 1])) == t.c;
            break;
        }
        std::swap(reach, next);
    }
    return reach[n] != 0;
}

}  // namespace

bool like_matches(const std::vector<LikeToken>& pattern, std::string_view value) {
    // A filter runs over every session of the library: a short ASCII value (most of them) is
    // lowered and matched on the stack, each byte one character as the decoder would give it.
    constexpr std::size_t kOnStack = 256;
    if (value.size() <= kOnStack && text::is_ascii(value)) {
        char lowered[kOnStack];
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // The usual filter, "%" + characters + "%", matches where the value holds those
        // characters in a row: a search finds them without stepping the pattern through every
        // prefix of the value. A character past ASCII is in no ASCII value.
        if (pattern.size() >= 2 && pattern.front().kind == LikeToken::Kind::AnyRun &&
            pattern.back().kind == LikeToken::Kind::AnyRun) {
            char inner[kOnStack];
            std::size_t n = 0;
            bool plain = pattern.size() - 2 <= kOnStack;
            for (std::size_t i = 1; plain && i + 1 < pattern.size(); ++i) {
                plain = pattern[i].kind == LikeToken::Kind::Char;
                if (plain && pattern[i].c >= 0x80) return false;
                if (plain) inner[n++] = static_cast<char>(pattern[i].c);
            }
            if (plain) return std::string_view(lowered, value.size()).find(std::string_view(inner, n)) != std::string_view::npos;
        }
        char reach[kOnStack + 1], next[kOnStack + 1];
        return like_run(pattern, lowered, value.size(), reach, next);
    }
    const std::u32string v = text::decode_utf8_lossy(text::to_lower(value));
    const std::size_t n = v.size();
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    return like_run(pattern, v.data(), n, reach.data(), next.data());
}

bool name_less(std::string_view a, std::string_view b) {
    return name_order(text::to_lower(a), a, text::to_lower(b), b) < 0;
}

std::vector<std::string> distinct_sorted(std::vector<std::string> texts) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (auto& t : texts) {
        std::string lower = text::to_lower(t);
        keyed.emplace_back(std::move(lower), std::move(t));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return name_order(a.first, a.second, b.first, b.second) < 0;
    });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [lower, t] : keyed)
        if (out.empty() || out.back() != t) out.push_back(std::move(t));
    return out;
}

std::vector<FilterOption> linked_driver_options(const std::vector<SessionListRow>& rows) {
    std::vector<FilterOption> out;
    std::unordered_set<Uuid> seen;
    for (const auto& r : rows) {
        if (!r.driver_id || !r.driver_name) continue;
        const auto id = uuid::parse(*r.driver_id);
        if (!id || !seen.insert(*id).second) continue;
        out.push_back({*id, *r.driver_name});
    }
    std::vector<std::string> lower;
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        order[i] = i;
        lower.push_back(text::to_lower(out[i].name));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const auto o = name_order(lower[a], out[a].name, lower[b], out[b].name); o != 0) return o < 0;
        return out[a].id < out[b].id;
    });
    std::vector<FilterOption> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

// ---- the three reads

db::Result<SessionListPage> session_list(db::Connection& conn, const SessionListQuery& query) {
    const ListFilter filter(query);
    PaginationInfo p;
    p.page = query.page && *query.page > 1 ? *query.page : 1;
    p.per_page = query.per_page ? std::clamp(*query.per_page, std::int64_t{1}, kMaxPerPage) : kDefaultPerPage;
    const std::int64_t before = p.page - 1;
    const std::uint64_t offset = before > std::numeric_limits<std::int64_t>::max() / p.per_page
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : static_cast<std::uint64_t>(before * p.per_page);
    PageSpan span;
    span.first = static_cast<std::size_t>(std::min<std::uint64_t>(offset, std::numeric_limits<std::size_t>::max() / 2));
    span.last = span.first + static_cast<std::size_t>(p.per_page);

    // Nothing filters or sorts by lap facts: they are read for the sessions of the page only.
    // The page reads its sessions' lap facts and a few more statements, all in one batch.
    std::optional<db::ReadBatch> batch;
    Selection selection;
    if (auto shared = select_on_readers(conn, filter, query, span, batch)) {
        selection = std::move(*shared);
    } else {
        // Read alone, in one snapshot with the page's reads (the readers' batch if they began it).
        if (!batch) batch.emplace(conn);
        auto alone = select_alone(conn, filter, query, span);
        if (!alone) return std::unexpected(alone.error());
        selection = std::move(*alone);
    }
    p.total = static_cast<std::int64_t>(selection.total);
    p.total_pages = p.total == 0 ? 0 : (p.total - 1) / p.per_page + 1;

    comparison::ShortNameMap short_names;
    if (needs_short_names(selection.page) && selection.short_names) {
        short_names = std::move(*selection.short_names);
    } else if (needs_short_names(selection.page)) {
        auto map = comparison::pilot_short_names(conn);
        if (!map) return std::unexpected(map.error());
        short_names = std::move(*map);
    }
    auto scope = journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    auto account_drivers = scope_driver_ids(conn, *scope);
    if (!account_drivers) return std::unexpected(account_drivers.error());

    SessionListPage page;
    page.pagination = p;
    page.sessions.reserve(selection.page.size());
    std::vector<std::string_view> ids;
    ids.reserve(selection.page.size());
    for (const PageRow& row : selection.page) ids.push_back(row.row.id);
    // Read on the readers for the same sessions, or here.
    const bool read_on_readers = selection.lap_facts && selection.lap_fact_ids.size() == ids.size() &&
                                 std::equal(ids.begin(), ids.end(), selection.lap_fact_ids.begin());
    auto lap_facts = read_on_readers ? std::move(*selection.lap_facts) : sessions::lap_facts_of(conn, ids);
    for (std::size_t i = 0; i < selection.page.size(); ++i) {
        PageRow& row = selection.page[i];
        auto& facts = lap_facts[i];
        if (!facts) return std::unexpected(facts.error());
        row.row.lap_count = facts->lap_count;
        row.row.best_lap_ms = facts->best_lap_ms;
        row.row.best_racing_lap = std::move(facts->best_racing_lap);
        auto e = entry_of(row, short_names, *account_drivers);
        if (!e) return std::unexpected(e.error());
        page.sessions.push_back(std::move(*e));
    }
    return page;
}

nlohmann::json page_json(const SessionListPage& page) {
    auto sessions = nlohmann::json::array();
    for (const auto& e : page.sessions) sessions.push_back(entry_json(e));
    const auto& p = page.pagination;
    return {{"sessions", std::move(sessions)},
            {"pagination",
             {{"page", p.page}, {"per_page", p.per_page}, {"total", p.total}, {"total_pages", p.total_pages}}}};
}

db::Result<SessionFilterOptions> session_filter_options(db::Connection& conn) {
    SessionFilterOptions out;
    auto tracks = conn.query_rows<std::string, std::string>(
        "SELECT t.id, t.name FROM tracks t JOIN sessions s ON s.track_id = t.id WHERE s.deleted_at IS NULL"
        " GROUP BY t.id, t.name ORDER BY MAX(s.session_date) DESC, t.name ASC");
    if (!tracks) return std::unexpected(tracks.error());
    for (auto& [id, name] : *tracks)
        if (const auto u = uuid::parse(id)) out.tracks.push_back({*u, std::move(name)});

    auto rows = sessions::all_session_rows(conn, kOptionRows);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> vehicles, racers, pilots;
    for (const auto& r : *rows) {
        if (!r.track_id) out.has_unassigned = true;
        const auto& meta = r.metadata_fields;
        if (r.kart_profile_name) vehicles.push_back(*r.kart_profile_name);
        else if (meta.vehicle) vehicles.push_back(*meta.vehicle);
        if (meta.racer) racers.push_back(*meta.racer);
        if (has_text(r.pilot)) pilots.push_back(*r.pilot);
    }
    out.drivers = linked_driver_options(*rows);
    out.vehicles = distinct_sorted(std::move(vehicles));
    out.racers = distinct_sorted(std::move(racers));
    out.pilots = distinct_sorted(std::move(pilots));
    return out;
}

nlohmann::ordered_json filter_options_json(const SessionFilterOptions& options) {
    nlohmann::ordered_json out;
    out["tracks"] = options_json(options.tracks);
    out["has_unassigned"] = options.has_unassigned;
    out["vehicles"] = options.vehicles;
    out["racers"] = options.racers;
    out["drivers"] = options_json(options.drivers);
    out["pilots"] = options.pilots;
    return out;
}

db::Result<UnassignedCounts> unassigned_counts(db::Connection& conn) {
    SessionListQuery no_driver;
    no_driver.driver_id = "unassigned";
    SessionListQuery no_weather;
    no_weather.weather = "unassigned";
    const ListFilter driver_filter(no_driver), weather_filter(no_weather);
    UnassignedCounts counts;
    sessions::TextStore store;
    auto read = sessions::for_each_session_row_view(conn, kListRows, store, [&](SessionListRowView& row) {
        const auto date = iso_date::parse(row.session_date);
        if (!date) return;
        if (driver_filter.passes(row, *date)) ++counts.without_driver;
        if (weather_filter.passes(row, *date)) ++counts.without_weather;
    });
    if (!read) return std::unexpected(read.error());
    return counts;
}

}  // namespace velmora::library::session_list
