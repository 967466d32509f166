/*
 * Turns the raw query string into typed values or a finished 400 answer. query_pairs builds the
 * decoded map, query_text looks a key up in it, and the typed readers put a parser behind that
 * lookup. The composite readers (session list, gate, time window) combine several of these and
 * stop at the first refusal, while the id, channel and alignment readers take a single text.
 * repeats_any works on the raw string instead, because the map no longer shows that a key came
 * twice.
 */
#include "seam/query.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "seam/media.hpp"
#include "base/text.hpp"

namespace velmora::seam {
namespace {

// Ten UUIDs of 36 characters with nine commas take 369 bytes, which leaves room for blanks around
// them. Eleven take 406 and still fit, so the count needs its own check.
constexpr std::size_t kMaxIdListBytes = 512;
constexpr std::size_t kMaxIds = 10;
// This total can bind before the two limits below: 64 keys of 128 bytes with 63 commas make 8255
// bytes and are refused, while 64 keys of 127 bytes make 8191 and pass.
constexpr std::size_t kMaxChannelListBytes = 8192;
constexpr std::size_t kMaxChannels = 64;
constexpr std::size_t kMaxChannelKeyBytes = 128;

// The plus signs are replaced first so that an encoded plus survives: "a%2Bb+c" becomes "a+b c".
// In the other order both would end as spaces.
std::string decode(std::string_view piece) {
    std::string plus(piece);
    for (char& c : plus)
        if (c == '+') c = ' ';
    return media::percent_decode(plus);
}

// Calls `piece` with every non-empty piece between "&".
template <class F>
void for_each_piece(std::string_view query, F&& piece) {
    // "a=1&&b=2&" calls piece twice, with "a=1" and "b=2". Without a further "&", substr takes the
    // whole rest and the loop ends after it.
    for (;;) {
        const auto amp = query.find('&');
        const auto p = query.substr(0, amp);
        if (!p.empty()) piece(p);
        if (amp == std::string_view::npos) return;
        query.remove_prefix(amp + 1);
    }
}

Reply invalid(std::string_view key) { return Reply::error(400, fmt::format("Invalid query value for {}.", key)); }

// Keeps three outcomes apart: an absent key gives an empty optional, a value the reader accepts
// gives that value, and a value it rejects gives the 400. A key that is present with empty text
// still goes to the reader and does not count as absent.
template <class T, class Read>
QueryRead<T> typed(const QueryMap& map, std::string_view key, Read read) {
    const auto value = query_text(map, key);
    if (!value) return std::optional<T>{};
    const std::optional<T> v = read(*value);
    if (!v) return std::unexpected(invalid(key));
    return v;
}

// Stores a typed value that read well; the refusal otherwise.
template <class T>
std::optional<Reply> read_into(std::optional<T>& out, QueryRead<T> read) {
    // The result is inverted compared with the readers: a returned Reply means failure, and an
    // empty optional means that out was set, possibly to none for an absent key.
    if (!read) return std::move(read.error());
    out = std::move(*read);
    return std::nullopt;
}

// The comparison is exact, so "Asc" does not match "asc". An empty result means an unknown text,
// which the callers turn into a refusal.
template <class T>
std::optional<T> one_of(std::string_view value, std::initializer_list<std::pair<std::string_view, T>> choices) {
    for (const auto& [text, v] : choices)
        if (text == value) return v;
    return std::nullopt;
}

// Makes an owned string, because query_text returns a view into the map and the query built from
// it may live longer.
std::optional<std::string> copied(const QueryMap& map, std::string_view key) {
    const auto v = query_text(map, key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

QueryMap query_pairs(std::string_view query) {
    QueryMap map;
    for_each_piece(query, [&](std::string_view piece) {
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". Splitting comes
        // before decoding, which keeps an encoded "=" inside its key or value. A piece without "="
        // becomes a key with empty text.
        const auto eq = piece.find('=');
        std::string key = decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1));
        map.insert_or_assign(std::move(key), std::move(value));
    });
    return map;
}

std::optional<std::string_view> query_text(const QueryMap& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    // The view points into the map's own string and is valid only while that entry exists
    // unchanged.
    return std::string_view(it->second);
}

QueryRead<std::int64_t> query_i64(const QueryMap& map, std::string_view key) {
    return typed<std::int64_t>(map, key, text::parse_i64_strict);
}

QueryRead<std::int32_t> query_i32(const QueryMap& map, std::string_view key) {
    return typed<std::int32_t>(map, key, text::parse_i32_strict);
}

QueryRead<double> query_f64(const QueryMap& map, std::string_view key) {
    return typed<double>(map, key, text::parse_f64_strict);
}

QueryRead<bool> query_bool(const QueryMap& map, std::string_view key) {
    return typed<bool>(map, key, [](std::string_view v) { return one_of<bool>(v, {{"true", true}, {"false", false}}); });
}

QueryRead<CalendarDate> query_date(const QueryMap& map, std::string_view key) {
    return typed<CalendarDate>(map, key, iso_date::parse);
}

bool repeats_any(std::string_view raw_query, std::initializer_list<std::string_view> keys) {
    std::unordered_set<std::string> seen;
    bool repeated = false;
    for_each_piece(raw_query, [&](std::string_view piece) {
        // for_each_piece cannot be stopped early, so the remaining pieces are passed over once a
        // repeat is found.
        if (repeated) return;
        std::string key = decode(piece.substr(0, piece.find('=')));
        bool listed = false;
        for (std::string_view k : keys) listed = listed || k == key;
        // Only listed keys enter the set, so repeats of other keys are ignored. Keys are compared
        // decoded: "page=1&p%61ge=2" counts as a repeat of "page".
        if (listed && !seen.insert(std::move(key)).second) repeated = true;
    });
    return repeated;
}

std::expected<library::session_list::SessionListQuery, Reply> session_list_query(const QueryMap& map,
                                                                               std::string_view raw_query) {
    using namespace library::session_list;
    // Runs on the raw query, as the map would silently keep the last value. Each field read below
    // is in this list; a new one has to be added here too, or its repeats go unnoticed.
    if (repeats_any(raw_query, {"track_name", "racer", "class", "vehicle", "session_type", "driver_id", "weather",
                                "date_from", "date_to", "pilot", "device_id", "unassigned", "track_unassigned",
                                "track_id", "sort_by", "sort_dir", "group_by", "page", "per_page", "include_archived"}))
        return std::unexpected(Reply::error(400, "Duplicate session-list query field."));

    SessionListQuery q;
    if (const auto v = query_text(map, "sort_by")) {
        q.sort_by = one_of<SortBy>(*v, {{"date", SortBy::Date},
                                        {"track", SortBy::Track},
                                        {"pilot", SortBy::Pilot},
                                        {"vehicle", SortBy::Vehicle},
                                        {"weather", SortBy::Weather},
                                        {"uploaded", SortBy::Uploaded}});
        // The test sits inside the branch so that an absent key leaves the field empty while an
        // unknown word is refused.
        if (!q.sort_by) return std::unexpected(invalid("sort_by"));
    }
    if (const auto v = query_text(map, "sort_dir")) {
        q.sort_dir = one_of<SortDir>(*v, {{"asc", SortDir::Asc}, {"desc", SortDir::Desc}});
        if (!q.sort_dir) return std::unexpected(invalid("sort_dir"));
    }
    if (const auto v = query_text(map, "group_by")) {
        q.group_by = one_of<GroupBy>(*v, {{"track", GroupBy::Track}, {"month", GroupBy::Month}});
        if (!q.group_by) return std::unexpected(invalid("group_by"));
    }
    q.track_name = copied(map, "track_name");
    q.vehicle = copied(map, "vehicle");
    q.racer = copied(map, "racer");
    q.driver_id = copied(map, "driver_id");
    q.session_type = copied(map, "session_type");
    q.session_class = copied(map, "class");
    q.weather = copied(map, "weather");

    // From here on the order of the reads decides which refusal is sent when several values are
    // bad.
    if (auto e = read_into(q.date_from, query_date(map, "date_from"))) return std::unexpected(std::move(*e));
    if (auto e = read_into(q.date_to, query_date(map, "date_to"))) return std::unexpected(std::move(*e));

    q.pilot = copied(map, "pilot");
    q.device_id = copied(map, "device_id");
    if (auto e = read_into(q.unassigned, query_bool(map, "unassigned"))) return std::unexpected(std::move(*e));
    q.track_id = copied(map, "track_id");
    if (auto e = read_into(q.track_unassigned, query_bool(map, "track_unassigned")))
        return std::unexpected(std::move(*e));
    if (auto e = read_into(q.page, query_i64(map, "page"))) return std::unexpected(std::move(*e));
    if (auto e = read_into(q.per_page, query_i64(map, "per_page"))) return std::unexpected(std::move(*e));
    if (auto e = read_into(q.include_archived, query_bool(map, "include_archived")))
        return std::unexpected(std::move(*e));
    return q;
}

QueryRead<CompareGate> compare_gate(const QueryMap& map) {
    std::optional<double> v[4];
    const std::string_view keys[4] = {"gate_lat", "gate_lon", "gate_heading", "gate_width"};
    int present = 0;
    for (int i = 0; i < 4; ++i) {
        auto r = query_f64(map, keys[i]);
        // A malformed number is refused before the count is looked at, so "gate_lat=x" alone gets
        // the invalid-value answer and not the one about a missing part.
        if (!r) return std::unexpected(r.error());
        v[i] = *r;
        present += v[i].has_value();
    }
    if (present == 0) return std::optional<CompareGate>{};
    // One to three parts cannot describe a gate. Past this check all four optionals hold a value,
    // which the dereferences below rely on.
    if (present < 4)
        return std::unexpected(Reply::error(400, "A gate needs gate_lat, gate_lon, gate_heading, and gate_width."));
    return CompareGate{*v[0], *v[1], *v[2], *v[3]};
}

std::expected<std::vector<Uuid>, Reply> id_list(std::optional<std::string_view> value, std::string_view plural) {
    if (!value) return std::unexpected(Reply::error(400, fmt::format("Provide 1-10 {}", plural)));
    const Reply not_unique = Reply::error(400, fmt::format("Provide 1-10 unique {}", plural));
    // Bounds the work before any parsing starts.
    if (value->size() > kMaxIdListBytes) return std::unexpected(not_unique);
    std::vector<Uuid> ids;
    std::string_view rest = *value;
    for (;;) {
        const auto comma = rest.find(',');
        const auto id = uuid::parse(text::trim(rest.substr(0, comma)));
        if (!id) return std::unexpected(Reply::error(400, fmt::format("Invalid {}: must be UUIDs", plural)));
        ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (ids.empty() || ids.size() > kMaxIds) return std::unexpected(not_unique);
    // The set compares parsed ids, not their texts, and serves only as the duplicate check; the
    // vector keeps the order given.
    std::unordered_set<Uuid> seen(ids.begin(), ids.end());
    if (seen.size() != ids.size()) return std::unexpected(not_unique);
    return ids;
}

QueryRead<std::vector<std::string>> channel_list(std::optional<std::string_view> value) {
    if (!value) return std::optional<std::vector<std::string>>{};
    const Reply refused = Reply::error(400, "Provide up to 64 unique channels");
    if (value->size() > kMaxChannelListBytes) return std::unexpected(refused);
    std::vector<std::string> keys;
    // The views point into the caller's text and not into the strings of keys, so they stay valid
    // when that vector grows.
    std::unordered_set<std::string_view> seen;
    std::string_view rest = *value;
    for (;;) {
        const auto comma = rest.find(',');
        const auto key = text::trim(rest.substr(0, comma));
        // Empty names are skipped: "a,,b" gives two keys. A value of only commas therefore gives
        // an empty list, which differs from the none of an absent value.
        if (!key.empty()) {
            // The size is tested before adding, so the 64th key is accepted and a 65th refused.
            // The insert comes last and also records the key for later comparisons.
            if (keys.size() == kMaxChannels || key.size() > kMaxChannelKeyBytes || !seen.insert(key).second)
                return std::unexpected(refused);
            keys.emplace_back(key);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return std::optional<std::vector<std::string>>(std::move(keys));
}

std::expected<std::string, Reply> align_by(std::optional<std::string_view> value) {
    if (!value) return std::string("distance");
    std::string lower = text::to_lower(*value);
    if (lower == "time" || lower == "distance") return lower;
    return std::unexpected(Reply::error(400, "align_by must be 'distance' or 'time'"));
}

QueryRead<TimeWindow> time_window(const QueryMap& map) {
    auto from = query_f64(map, "from_s");
    if (!from) return std::unexpected(from.error());
    auto to = query_f64(map, "to_s");
    if (!to) return std::unexpected(to.error());
    if (!*from && !*to) return std::optional<TimeWindow>{};
    // query_f64 lets inf and nan through, hence the finite checks. The strict comparison refuses
    // an empty window such as 5 to 5, and a window with only one end falls through to the same
    // refusal.
    if (*from && *to && std::isfinite(**from) && std::isfinite(**to) && **from >= 0.0 && **from < **to)
        return TimeWindow{**from, **to};
    return std::unexpected(Reply::error(400, "from_s and to_s must both be present, finite, and 0 <= from_s < to_s"));
}

std::expected<std::optional<session_detail::GpsShift>, Reply> gps_shift(const OffsetField& lat, const OffsetField& lon) {
    using State = OffsetField::State;
    // The outer expected carries a refusal and the inner optional the shift, so an empty optional
    // here is a success that means clearing.
    if (lat.state == State::Null && lon.state == State::Null) return std::optional<session_detail::GpsShift>{};
    if (lat.state == State::Number && lon.state == State::Number) {
        // Has to come before the limit check, since a nan compares false with ">" and would pass
        // it.
        if (!std::isfinite(lat.value) || !std::isfinite(lon.value))
            return std::unexpected(Reply::error(400, "a GPS shift must be a finite number of degrees"));
        // The sign does not matter and the limit itself is allowed: -0.01 passes, 0.02 is refused.
        if (std::fabs(lat.value) > kMaxGpsShiftDeg || std::fabs(lon.value) > kMaxGpsShiftDeg)
            return std::unexpected(Reply::error(400, "a GPS shift must be at most 0.01 degrees in each direction"));
        return session_detail::GpsShift{lat.value, lon.value};
    }
    // Reached by mixed pairs, such as a number with a null, and whenever either key is absent.
    return std::unexpected(Reply::error(
        400, "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift."));
}

}  // namespace velmora::seam
