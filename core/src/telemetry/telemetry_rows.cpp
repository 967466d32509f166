/*
 * Turns the packed columns of a lap into rows or flat points, and flat points into JSON text.
 * LapColumns looks up the columns once; to_hybrid_rows_at then builds full rows from it, while
 * lap_telemetry_response reads the kept positions straight from the columns through FlatSource. On
 * both paths the channel values of one lap share a sorted key list and hold only numbers, with NaN
 * marking a gap. The JSON writers build on that sharing: they escape the keys of a list once and
 * reuse the text for later points.
 */
#include "telemetry/telemetry_rows.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "base/json_text.hpp"
#include "telemetry/telemetry_json.hpp"

namespace velmora::telemetry_rows {

namespace {

using telemetry_pack::LapChannels;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// The loops that start here treat every slot from Speed up to kSlotCount as non-GPS, so a new GPS
// slot has to be placed before Speed in the enum.
constexpr std::size_t kFirstNonGpsSlot = static_cast<std::size_t>(Slot::Speed);

// "time" has no slot but is the clock of the row, so it must not turn up among the extra channels
// either.
bool is_standard_key(std::string_view key) { return key == "time" || slot_from_key(key).has_value(); }

// The entry at `row`, NaN when the column is missing or shorter.
double at(const std::vector<double>* column, std::size_t row) {
    return column && row < column->size() ? (*column)[row] : kNone;
}

// Only NaN counts as absent; an infinite value passes through and is dealt with by the callers or
// the JSON number writer.
std::optional<double> present(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

ChannelValues::Keys share(std::vector<std::string> keys) {
    return std::make_shared<const std::vector<std::string>>(std::move(keys));
}

// The columns of one lap that its rows read, looked up once.
struct LapColumns {
    // Keeps a reference to the lap and pointers into its columns, so the lap must outlive this
    // object and its columns must stay unchanged meanwhile.
    explicit LapColumns(const LapChannels& lap) : lap(lap) {
        // row() reads the time column without a bounds check, so callers test this flag first.
        // Other columns may be short, since at() answers NaN past their end.
        usable = lap.time().size() == lap.row_count;
        for (std::size_t s = 0; s < kSlotCount; ++s) {
            const auto it = lap.columns.find(kSlotKeys[s]);
            if (it != lap.columns.end()) slots[s] = &it->second;
        }
        std::vector<std::string> keys;
        // Keys and column pointers are pushed in step, so index i means the same channel in both.
        // The order is that of lap.columns, and ChannelValues needs it to be ascending.
        for (const auto& [key, values] : lap.columns) {
            if (is_standard_key(key)) continue;
            keys.push_back(key);
            extras.push_back(&values);
        }
        if (!keys.empty()) extra_keys = share(std::move(keys));
    }

    // Needs `usable` and r below row_count.
    TelemetryRowHybrid row(std::size_t r) const {
        TelemetryRowHybrid out;
        out.time = telemetry_pack::epoch_to_odt(lap.time()[r]);
        out.lap_id = lap.lap_id;
        for (std::size_t s = 0; s < kSlotCount; ++s) out.slots[s] = present(at(slots[s], r));
        if (extra_keys) {
            std::vector<double> values(extras.size(), kNone);
            bool any = false;
            for (std::size_t i = 0; i < extras.size(); ++i) {
                const double v = at(extras[i], r);
                // Extra channels drop infinities as well as NaN, whereas the standard slots above
                // lose only NaN.
                if (std::isfinite(v)) {
                    values[i] = v;
                    any = true;
                }
            }
            // Without a finite value the row keeps a default ChannelValues, which has no key list
            // at all.
            if (any) out.extra = ChannelValues(extra_keys, std::move(values));
        }
        return out;
    }

    const LapChannels& lap;
    bool usable = false;
    std::array<const std::vector<double>*, kSlotCount> slots{};
    ChannelValues::Keys extra_keys;
    std::vector<const std::vector<double>*> extras;
};

// Where one key of a flat point takes its value from. Reads the same values as
// FlatTelemetryPoint::from does from a row, without building the row.
struct FlatSource {
    const std::vector<double>* column = nullptr;
    const std::vector<double>* fallback = nullptr;  // "speed" falls back to the GPS speed
    bool finite_only = false;                       // extra channels keep finite values only

    double value(std::size_t r) const {
        double v = at(column, r);
        // The finite test comes before the fallback and covers only the channel's own column. For
        // "speed" with NaN in its column and 41.5 in the GPS column, the result is 41.5.
        if (finite_only && !std::isfinite(v)) v = kNone;
        if (std::isnan(v) && fallback) v = at(fallback, r);
        return v;
    }
};

// Writes flat points, the text of the lap id made once per lap and of the keys once per key
// list.
class FlatPointWriter {
public:
    // False when the point's time cannot be written.
    bool append(std::string& out, const FlatTelemetryPoint& p) {
        using namespace telemetry_json;
        out += "{\"time\":";
        // On failure the opening text is already in `out`, so the caller has to discard the whole
        // string.
        if (!append_time(out, p.time)) return false;
        out += ",\"lap_id\":";
        // Empty at first, so the first point always makes the text; later points remake it only
        // when the lap id changes.
        if (lap_id_ != p.lap_id) {
            lap_id_text_.clear();
            append_uuid(lap_id_text_, p.lap_id);
            lap_id_ = p.lap_id;
        }
        out += lap_id_text_;
        out += ",\"gps_lat\":";
        append_number(out, p.gps_lat);
        out += ",\"gps_lon\":";
        append_number(out, p.gps_lon);
        out += ",\"gps_speed\":";
        append_number(out, p.gps_speed);
        out += ",\"gps_heading\":";
        append_number(out, p.gps_heading);
        out += ",\"gps_altitude\":";
        append_number(out, p.gps_altitude);
        // The GPS members come before the channels, so even the first channel needs a leading
        // comma.
        channels_.append(out, p.channels, true);
        out.push_back('}');
        return true;
    }

private:
    std::optional<UuidBytes> lap_id_;
    std::string lap_id_text_;
    ChannelValuesWriter channels_;
};

}  // namespace

// ---- ChannelValues ----

ChannelValues::ChannelValues(Keys keys, std::vector<double> values) : keys_(std::move(keys)), values_(std::move(values)) {}

ChannelValues ChannelValues::of(std::vector<std::pair<std::string, double>> entries) {
    // The map both sorts and removes duplicates, as the constructor requires: b=1, a=2, b=3
    // becomes a=2, b=3.
    std::map<std::string, double, std::less<>> merged;
    for (auto& [key, value] : entries) {
        // Skipped before the insert, so a later NaN does not wipe out an earlier number of the
        // same key.
        if (std::isnan(value)) continue;
        merged.insert_or_assign(std::move(key), value);
    }
    if (merged.empty()) return {};
    std::vector<std::string> keys;
    std::vector<double> values;
    keys.reserve(merged.size());
    values.reserve(merged.size());
    for (auto& [key, value] : merged) {
        keys.push_back(key);
        values.push_back(value);
    }
    return ChannelValues(share(std::move(keys)), std::move(values));
}

bool ChannelValues::empty() const {
    // Also true for a default object, which has no values to test.
    return std::all_of(values_.begin(), values_.end(), [](double v) { return std::isnan(v); });
}

std::size_t ChannelValues::size() const {
    return static_cast<std::size_t>(
        std::count_if(values_.begin(), values_.end(), [](double v) { return !std::isnan(v); }));
}

std::optional<double> ChannelValues::get(std::string_view key) const {
    if (!keys_) return std::nullopt;
    // The binary search is why key lists must be sorted; with an unsorted list, keys that are
    // present could be missed.
    const auto it = std::lower_bound(keys_->begin(), keys_->end(), key,
                                     [](const std::string& k, std::string_view want) { return k < want; });
    if (it == keys_->end() || *it != key) return std::nullopt;
    return present(values_[static_cast<std::size_t>(it - keys_->begin())]);
}

bool ChannelValues::operator==(const ChannelValues& other) const {
    // Comparing only the held pairs lets objects with different key lists be equal, and keeps NaN,
    // which is unequal to itself, out of the comparison.
    std::vector<std::pair<std::string_view, double>> mine, theirs;
    for_each([&](std::string_view k, double v) { mine.emplace_back(k, v); });
    other.for_each([&](std::string_view k, double v) { theirs.emplace_back(k, v); });
    return mine == theirs;
}

const ChannelValuesWriter::MemberTexts& ChannelValuesWriter::texts_for(const ChannelValues& values) {
    // The cache goes by the address of the key list and does not own the list, so lists must stay
    // alive while the writer is in use. to_json_text meets this because the response holds them
    // throughout.
    auto& texts = member_texts_[values.keys().get()];
    if (texts.keys.empty()) {
        for (const auto& key : *values.keys()) {
            std::string text;
            telemetry_json::append_key(text, key);
            texts.total += text.size();
            texts.keys.push_back(std::move(text));
        }
    }
    return texts;
}

std::size_t ChannelValuesWriter::bound(const ChannelValues& values) {
    // Keys without a value are counted too, so this is an upper limit and not the exact length.
    if (!values.keys()) return 0;
    // A comma and a number for each key besides its text.
    return texts_for(values).total + values.values().size() * (1 + json_text::kMaxDoubleChars);
}

char* ChannelValuesWriter::write(char* at, const ChannelValues& values, bool after_other_members) {
    if (!values.keys()) return at;
    const auto& texts = texts_for(values);
    const auto v = values.values();
    // Tracks whether a member precedes the next one. With values NaN, 1, 2 and no earlier members,
    // the gap is skipped and a single comma is written between the other two.
    bool comma = after_other_members;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) continue;
        if (comma) *at++ = ',';
        comma = true;
        const auto& key = texts.keys[i];
        // Copies without checking for room; the caller must have provided bound(values) bytes from
        // the start.
        std::memcpy(at, key.data(), key.size());
        at += key.size();
        at = json_text::write_double(at, v[i]);
    }
    return at;
}

void ChannelValuesWriter::append(std::string& out, const ChannelValues& values, bool after_other_members) {
    if (!values.keys()) return;
    const auto& texts = texts_for(values);
    const auto v = values.values();
    bool comma = after_other_members;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) continue;
        if (comma) out.push_back(',');
        comma = true;
        out += texts.keys[i];
        json_text::append_double(out, v[i]);
    }
}

// ---- rows ----

std::vector<TelemetryRowHybrid> to_hybrid_rows(const LapChannels& lap) {
    // Lists every position so that full and selected rows share one path, including its check of
    // the time column.
    std::vector<std::size_t> positions(static_cast<std::size_t>(lap.row_count));
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    return to_hybrid_rows_at(lap, positions);
}

std::vector<TelemetryRowHybrid> to_hybrid_rows_at(const LapChannels& lap, std::span<const std::size_t> positions) {
    const LapColumns columns(lap);
    std::vector<TelemetryRowHybrid> out;
    if (!columns.usable) return out;
    out.reserve(positions.size());
    for (const auto r : positions) {
        // Positions past the end are dropped, so the result can be shorter than `positions` and
        // its indexes need not match.
        if (r < lap.row_count) out.push_back(columns.row(r));
    }
    return out;
}

ChannelValues hybrid_to_full_channels_json(const TelemetryRowHybrid& row, const ChannelSet& registered) {
    std::vector<std::pair<std::string, double>> entries;
    // Extra channels are taken whether registered or not; the registered set filters only the
    // standard channels below.
    row.extra.for_each([&](std::string_view k, double v) { entries.emplace_back(std::string(k), v); });
    for (std::size_t s = kFirstNonGpsSlot; s < kSlotCount; ++s) {
        const auto& v = row.slots[s];
        if (v && std::isfinite(*v) && registered.contains(kSlotKeys[s])) entries.emplace_back(kSlotKeys[s], *v);
    }
    return ChannelValues::of(std::move(entries));
}

FlatTelemetryPoint FlatTelemetryPoint::from(TelemetryRowHybrid&& row) {
    std::vector<std::pair<std::string, double>> entries;
    for (std::size_t s = kFirstNonGpsSlot; s < kSlotCount; ++s) {
        if (row.slots[s]) entries.emplace_back(kSlotKeys[s], *row.slots[s]);
    }
    // Added after the slots, so an extra channel would win over a slot with the same key when the
    // entries are merged.
    row.extra.for_each([&](std::string_view k, double v) { entries.emplace_back(std::string(k), v); });
    // Checked over slots and extras together, so the GPS speed never replaces a speed the row
    // already has.
    const bool has_speed = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.first == "speed"; });
    if (!has_speed && row[Slot::GpsSpeed]) entries.emplace_back("speed", *row[Slot::GpsSpeed]);

    FlatTelemetryPoint p;
    p.time = row.time;
    p.lap_id = row.lap_id;
    p.gps_lat = row[Slot::GpsLat];
    p.gps_lon = row[Slot::GpsLon];
    p.gps_speed = row[Slot::GpsSpeed];
    p.gps_heading = row[Slot::GpsHeading];
    p.gps_altitude = row[Slot::GpsAltitude];
    p.channels = ChannelValues::of(std::move(entries));
    return p;
}

LapTelemetryResponse lap_telemetry_response(const UuidBytes& lap_id, const LapChannels* lap,
                                            std::optional<std::int32_t> downsample) {
    // Absent, negative, 0 and 1 all give step 1, which also keeps the loop below moving forward; 3
    // keeps rows 0, 3, 6 and so on.
    const std::size_t step = downsample && *downsample >= 2 ? static_cast<std::size_t>(*downsample) : 1;
    LapTelemetryResponse out;
    out.lap_id = lap_id;
    out.downsampled = step > 1;
    // A lap without channels still answers with its id and the downsampled flag, only with no
    // points.
    if (!lap) return out;
    const LapColumns columns(*lap);
    if (!columns.usable) return out;

    // Only the kept rows are built. The key list of every point of the lap is the same: the
    // non-GPS standard channels with a column, "speed" when the GPS speed can stand in, and
    // the extra channels.
    std::map<std::string, FlatSource, std::less<>> sources;
    for (std::size_t s = kFirstNonGpsSlot; s < kSlotCount; ++s) {
        if (columns.slots[s]) sources[std::string(kSlotKeys[s])] = FlatSource{columns.slots[s], nullptr, false};
    }
    if (const auto* gps_speed = columns.slots[static_cast<std::size_t>(Slot::GpsSpeed)]) {
        // operator[] creates the entry when the lap has no speed column. Its null column then
        // reads as NaN, so each row takes the GPS speed.
        sources["speed"].fallback = gps_speed;
    }
    if (columns.extra_keys) {
        for (std::size_t i = 0; i < columns.extras.size(); ++i)
            sources[(*columns.extra_keys)[i]] = FlatSource{columns.extras[i], nullptr, true};
    }
    std::vector<std::string> keys;
    std::vector<FlatSource> key_sources;
    // The map yields its keys in ascending order, which ChannelValues relies on, and the sources
    // are pushed in step with them.
    for (auto& [key, source] : sources) {
        keys.push_back(key);
        key_sources.push_back(source);
    }
    const auto shared_keys = share(std::move(keys));

    const auto rows = static_cast<std::size_t>(lap->row_count);
    // Enough for every step: 10 rows at step 3 keep 4 points (10 / 3 + 1), and at step 5 they keep
    // 2 with room for 3.
    out.data.reserve(rows / step + 1);
    for (std::size_t r = 0; r < rows; r += step) {
        FlatTelemetryPoint p;
        p.time = telemetry_pack::epoch_to_odt(lap->time()[r]);
        p.lap_id = lap->lap_id;
        p.gps_lat = present(at(columns.slots[static_cast<std::size_t>(Slot::GpsLat)], r));
        p.gps_lon = present(at(columns.slots[static_cast<std::size_t>(Slot::GpsLon)], r));
        p.gps_speed = present(at(columns.slots[static_cast<std::size_t>(Slot::GpsSpeed)], r));
        p.gps_heading = present(at(columns.slots[static_cast<std::size_t>(Slot::GpsHeading)], r));
        p.gps_altitude = present(at(columns.slots[static_cast<std::size_t>(Slot::GpsAltitude)], r));
        if (!key_sources.empty()) {
            std::vector<double> values(key_sources.size());
            // The values are NaN where a channel has a gap, so all points can share one key list
            // whatever each row holds.
            for (std::size_t k = 0; k < key_sources.size(); ++k) values[k] = key_sources[k].value(r);
            p.channels = ChannelValues(shared_keys, std::move(values));
        }
        out.data.push_back(std::move(p));
    }
    return out;
}

std::optional<std::string> to_json_text(const LapTelemetryResponse& response) {
    std::string out;
    out += "{\"lap_id\":";
    telemetry_json::append_uuid(out, response.lap_id);
    out += ",\"point_count\":";
    out += std::to_string(response.point_count());
    out += ",\"downsampled\":";
    out += response.downsampled ? "true" : "false";
    out += ",\"data\":[";
    FlatPointWriter points;
    // Marks where the points begin, so that the measured bytes leave out the opening members.
    const std::size_t header = out.size();
    for (std::size_t i = 0; i < response.data.size(); ++i) {
        // The first 64 points serve as the sample for the size estimate; shorter answers grow the
        // string as usual.
        if (i == 64) telemetry_json::reserve_for(out, response.data.size(), i, out.size() - header);
        if (i > 0) out.push_back(',');
        // Drops the partial text, since a failed append has already written the start of the
        // point.
        if (!points.append(out, response.data[i])) return std::nullopt;
    }
    out += "]}";
    return out;
}

}  // namespace velmora::telemetry_rows
