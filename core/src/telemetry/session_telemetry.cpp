#include "telemetry/session_telemetry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "telemetry/chart_selection.hpp"
#include "base/json_text.hpp"
#include "base/parallel.hpp"
#include "telemetry/telemetry_json.hpp"

namespace velmora::session_telemetry {

namespace {

using telemetry_pack::LapChannels;
using telemetry_rows::ChannelValues;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kFirstNonGpsSlot = static_cast<std::size_t>(Slot::Speed);
constexpr std::size_t kGatherAhead = 8;

std::optional<double> present(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

const std::vector<double>* column_of(const LapChannels& lap, std::string_view key) {
    const auto it = lap.columns.find(key);
    return it == lap.columns.end() ? nullptr : &it->second;
}

// A row of the selection before it is built: which lap, which row, and the row's instant.
struct Pick {
    std::size_t lap = 0;
    std::size_t row = 0;
    UtcTime time;
};

// Builds the session rows of one lap: the row shaping of a hybrid row followed by its
// channel object, with the lap's columns and channel keys looked up once. Every row of the
// lap shares one key list; a key without a finite value at a row holds NaN there.
class LapRowBuilder {
public:
    LapRowBuilder(const LapChannels& lap, const LapFact& fact, const telemetry_rows::ChannelSet& registered,
                  const std::optional<chart_selection::KeySet>& wanted, bool gps_speed_wanted)
        : lap_(lap), fact_(fact) {
        lat_ = column_of(lap, "gps_lat");
        lon_ = column_of(lap, "gps_lon");
        if (gps_speed_wanted) gps_speed_ = column_of(lap, "gps_speed");

        // The columns come in key order. Every lap gets a key list of its own, even when it
        // equals the one before: the rows of a lap are filled on one thread, and sharing
        // one list between threads would have them all count its owners on one cache line.
        std::vector<std::string> keys;
        for (const auto& [key, values] : lap.columns) {
            if (key == "time") continue;
            if (const auto slot = slot_from_key(key)) {
                // Standard channels count only when registered; the GPS ones never do here.
                if (static_cast<std::size_t>(*slot) < kFirstNonGpsSlot || !registered.contains(key)) continue;
            }
            if (wanted && !wanted->contains(key)) continue;
            keys.push_back(key);
            columns_.push_back(&values);
        }
        if (!keys.empty()) keys_ = std::make_shared<const std::vector<std::string>>(std::move(keys));
    }

    bool usable() const { return lap_.time().size() == lap_.row_count; }

    // Fills the rows of this lap's picks. Column by column: the picks of a lap come in row
    // order, so every column is read forwards instead of all columns at each row.
    void fill(std::span<const std::size_t> indices, std::span<const Pick> picks,
              std::vector<SessionTelemetryRow>& rows) const {
        for (const auto i : indices) {
            auto& row = rows[i];
            row.lap_type = fact_.lap_type;
            row.time = picks[i].time;
            row.lap_id = lap_.lap_id;
            row.lap_number = fact_.lap_number;
        }
        std::vector<std::size_t> at_rows(indices.size());
        for (std::size_t j = 0; j < indices.size(); ++j) at_rows[j] = picks[indices[j]].row;
        // The picked rows lie far apart in every column: each is asked for a few picks ahead.
        auto gather = [&](const std::vector<double>* column, auto&& take) {
            if (!column) {
                for (std::size_t j = 0; j < at_rows.size(); ++j) take(j, kNone);
                return;
            }
            const double* v = column->data();
            const std::size_t n = column->size();
            for (std::size_t j = 0; j < at_rows.size(); ++j) {
                if (j + kGatherAhead < at_rows.size() && at_rows[j + kGatherAhead] < n) {
                    __builtin_prefetch(v + at_rows[j + kGatherAhead]);
                }
                take(j, at_rows[j] < n ? v[at_rows[j]] : kNone);
            }
        };
        gather(lat_, [&](std::size_t j, double v) { rows[indices[j]].gps_lat = present(v); });
        gather(lon_, [&](std::size_t j, double v) { rows[indices[j]].gps_lon = present(v); });
        gather(gps_speed_, [&](std::size_t j, double v) { rows[indices[j]].gps_speed = present(v); });
        if (!keys_) return;

        std::vector<std::vector<double>> values(indices.size(), std::vector<double>(columns_.size(), kNone));
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            gather(columns_[k], [&](std::size_t j, double v) {
                if (std::isfinite(v)) values[j][k] = v;
            });
        }
        for (std::size_t j = 0; j < indices.size(); ++j) {
            const bool any = std::any_of(values[j].begin(), values[j].end(), [](double v) { return !std::isnan(v); });
            if (any) rows[indices[j]].channels = ChannelValues(keys_, std::move(values[j]));
        }
    }

private:
    const LapChannels& lap_;
    const LapFact& fact_;
    const std::vector<double>* lat_ = nullptr;
    const std::vector<double>* lon_ = nullptr;
    const std::vector<double>* gps_speed_ = nullptr;
    ChannelValues::Keys keys_;
    std::vector<const std::vector<double>*> columns_;
};

// The earliest first time of the laps, NaN ignored; none when no lap has one or it is not
// finite.
std::optional<double> first_time_of(std::span<const LapChannels> laps) {
    std::optional<double> start;
    for (const auto& lap : laps) {
        const auto time = lap.time();
        if (time.empty() || std::isnan(time.front())) continue;
        if (!start || time.front() < *start) start = time.front();
    }
    if (start && !std::isfinite(*start)) return std::nullopt;
    return start;
}

void stable_sort_by_time(std::vector<Pick>& picks) {
    const auto earlier = [](const Pick& a, const Pick& b) { return a.time < b.time; };
    if (!std::is_sorted(picks.begin(), picks.end(), earlier)) std::stable_sort(picks.begin(), picks.end(), earlier);
}

// Points of an answer that make a worker thread worth starting (to time picks, fill rows
// or write text), the most workers, and the fewest rounds a long answer's text is written
// in.
constexpr std::size_t kPointsPerWorker = 2048;
constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kRoundsAtLeast = 64;
// The fewest points of a stretch of text: a chart answer takes a few rounds, so that the
// last, partly filled one is short.
constexpr std::size_t kStretchAtLeast = 1024;

// The picks of the usable laps, in lap order: the rows `rows(lap, take)` hands to `take`,
// in its order, each with its instant, and within `bounds` when they are given. Turning
// times into instants is not cheap, and a long answer has many: its laps are done on a few
// threads.
template <class Rows>
std::vector<Pick> picks_of(std::span<const LapChannels> laps, const std::vector<LapRowBuilder>& builders,
                           std::size_t rows_in_all, const std::optional<std::pair<UtcTime, UtcTime>>& bounds,
                           const Rows& rows) {
    std::vector<std::vector<Pick>> by_lap(laps.size());
    const std::size_t workers = parallel::workers_for(rows_in_all, kPointsPerWorker, kMaxWorkers);
    parallel::run_tasks(laps.size(), workers, [&](std::size_t l, std::size_t) {
        if (!builders[l].usable()) return;
        const auto time = laps[l].time();
        rows(l, [&](std::size_t r) {
            const auto t = telemetry_pack::epoch_to_odt(time[r]);
            if (bounds && (t < bounds->first || t > bounds->second)) return;
            by_lap[l].push_back(Pick{l, r, t});
        });
    });
    std::size_t total = 0;
    for (const auto& lap : by_lap) total += lap.size();
    std::vector<Pick> picks;
    picks.reserve(total);
    for (auto& lap : by_lap) {
        picks.insert(picks.end(), lap.begin(), lap.end());
        std::vector<Pick>().swap(lap);
    }
    return picks;
}

// The value keys of a data point: "gps_speed" among the row's channel keys.
struct PointKeys {
    ChannelValues::Keys keys;
    std::size_t gps_speed_at = 0;
    bool among_channels = false;  // the channels carry a "gps_speed" of their own
};

PointKeys point_keys_for(const ChannelValues::Keys& channel_keys) {
    std::vector<std::string> keys;
    if (channel_keys) keys = *channel_keys;
    const auto at = std::lower_bound(keys.begin(), keys.end(), std::string_view("gps_speed"),
                                     [](const std::string& k, std::string_view want) { return k < want; });
    const auto index = static_cast<std::size_t>(at - keys.begin());
    const bool among_channels = at != keys.end() && *at == "gps_speed";
    if (!among_channels) keys.insert(at, "gps_speed");
    return PointKeys{std::make_shared<const std::vector<std::string>>(std::move(keys)), index, among_channels};
}

// The bytes of a data point besides its channels: the keys and punctuation, three numbers
// and a lap number.
constexpr std::size_t kPointBytes = 96 + 3 * json_text::kMaxDoubleChars;

template <std::size_t N>
char* put(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// Writes data points straight into the end of a text, with room for the longest form of
// each point made before it is written.
class PointWriter {
public:
    void write(std::string& out, const SessionTelemetryDataPoint& p, bool comma) {
        const std::size_t size = out.size();
        const std::size_t bound = kPointBytes + channels_.bound(p.values);
        if (out.capacity() < size + bound) out.reserve(std::max(size + bound, 2 * out.capacity()));
        out.resize_and_overwrite(size + bound, [&](char* text, std::size_t) {
            char* w = text + size;
            if (comma) *w++ = ',';
            w = put(w, "{\"elapsed_s\":");
            w = json_text::write_double(w, p.elapsed_s);
            w = put(w, ",\"lap_number\":");
            w = std::to_chars(w, w + 10, p.lap_number).ptr;
            w = put(w, ",\"gps_lat\":");
            w = p.gps_lat ? json_text::write_double(w, *p.gps_lat) : put(w, "null");
            w = put(w, ",\"gps_lon\":");
            w = p.gps_lon ? json_text::write_double(w, *p.gps_lon) : put(w, "null");
            w = put(w, ",\"channels\":{");
            w = channels_.write(w, p.values, false);
            w = put(w, "}}");
            return static_cast<std::size_t>(w - text);
        });
    }

private:
    telemetry_rows::ChannelValuesWriter channels_;
};

// The data point of a row, taking its channel values.
SessionTelemetryDataPoint point_of(SessionTelemetryRow& row, UtcTime zero,
                                   std::unordered_map<const void*, PointKeys>& point_keys) {
    SessionTelemetryDataPoint p;
    p.elapsed_s = telemetry_json::seconds_between(row.time, zero);
    p.lap_number = row.lap_number;
    p.gps_lat = row.gps_lat;
    p.gps_lon = row.gps_lon;
    if (!row.gps_speed) {
        p.values = std::move(row.channels);
        return p;
    }
    const auto& channel_keys = row.channels.keys();
    auto found = point_keys.find(channel_keys.get());
    if (found == point_keys.end()) found = point_keys.emplace(channel_keys.get(), point_keys_for(channel_keys)).first;
    const auto& keys = found->second;
    const auto channel_values = row.channels.values();
    std::vector<double> values;
    values.reserve(keys.keys->size());
    if (keys.among_channels) {
        // The GPS speed comes first and a channel of the same key replaces it.
        values.assign(channel_values.begin(), channel_values.end());
        if (std::isnan(values[keys.gps_speed_at])) values[keys.gps_speed_at] = *row.gps_speed;
    } else {
        const auto split = channel_values.begin() + static_cast<std::ptrdiff_t>(keys.gps_speed_at);
        values.insert(values.end(), channel_values.begin(), split);
        values.push_back(*row.gps_speed);
        values.insert(values.end(), split, channel_values.end());
    }
    p.values = ChannelValues(keys.keys, std::move(values));
    row.channels = ChannelValues{};
    return p;
}

}  // namespace

SelectedRows select_session_rows_for_channels(std::span<const LapChannels> laps, const LapFacts& facts,
                                              const telemetry_rows::ChannelSet& registered,
                                              std::optional<std::int32_t> downsample, std::optional<Window> window,
                                              const std::optional<std::vector<std::string>>& channel_filter) {
    std::optional<chart_selection::KeySet> wanted;
    if (channel_filter) wanted.emplace(channel_filter->begin(), channel_filter->end());
    const bool gps_speed_wanted = !wanted || wanted->contains("gps_speed");

    SelectedRows out;
    const auto start = first_time_of(laps);
    if (start) out.session_start = telemetry_pack::epoch_to_odt(*start);
    std::optional<chart_selection::TimeWindow> absolute;
    if (window && start) absolute = chart_selection::TimeWindow{*start + window->from_s, *start + window->to_s};

    std::vector<LapRowBuilder> builders;
    builders.reserve(laps.size());
    for (const auto& lap : laps) {
        builders.emplace_back(lap, lap_fact_of(facts, lap.lap_id), registered, wanted, gps_speed_wanted);
    }

    std::vector<Pick> picks;
    if (!downsample) {
        auto positions = chart_selection::select_display_positions_over(laps, absolute, kDisplayBuckets,
                                                                        kDisplayLimit, wanted);
        const bool none = std::all_of(positions.begin(), positions.end(), [](const auto& p) { return p.empty(); });
        if (wanted && none) {
            positions = chart_selection::select_display_positions_over(laps, absolute, kDisplayBuckets,
                                                                       kDisplayLimit, std::nullopt);
        }
        std::size_t count = 0;
        for (const auto& p : positions) count += p.size();
        picks = picks_of(laps, builders, count, std::nullopt, [&](std::size_t l, auto&& take) {
            for (const auto r : positions[l]) {
                if (r < laps[l].row_count) take(r);
            }
        });
        stable_sort_by_time(picks);
    } else {
        std::optional<std::pair<UtcTime, UtcTime>> bounds;
        if (absolute) {
            bounds.emplace(telemetry_pack::epoch_to_odt(absolute->start_s), telemetry_pack::epoch_to_odt(absolute->end_s));
        }
        std::size_t count = 0;
        for (const auto& lap : laps) count += lap.time().size();
        picks = picks_of(laps, builders, count, bounds, [&](std::size_t l, auto&& take) {
            for (std::size_t r = 0; r < laps[l].time().size(); ++r) take(r);
        });
        stable_sort_by_time(picks);
        if (*downsample >= 2) {
            const auto n = static_cast<std::size_t>(*downsample);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < picks.size(); i += n) picks[kept++] = picks[i];
            picks.resize(kept);
            picks.shrink_to_fit();
        }
    }

    std::vector<std::vector<std::size_t>> by_lap(laps.size());
    for (std::size_t i = 0; i < picks.size(); ++i) by_lap[picks[i].lap].push_back(i);
    out.rows.resize(picks.size());
    // Laps fill rows of their own; the values of a long answer lie all over memory, so its
    // laps are filled on a few threads.
    const std::size_t workers = parallel::workers_for(picks.size(), kPointsPerWorker, kMaxWorkers);
    parallel::run_tasks(laps.size(), workers,
                        [&](std::size_t l, std::size_t) { builders[l].fill(by_lap[l], picks, out.rows); });
    return out;
}

SessionTelemetryResponse build_session_telemetry_response(std::vector<SessionTelemetryRow> rows,
                                                          std::optional<std::string> session_time,
                                                          std::optional<std::string> driver_short_name,
                                                          std::optional<UtcTime> session_start) {
    SessionTelemetryResponse out;
    out.session_time = std::move(session_time);
    out.driver_short_name = std::move(driver_short_name);
    if (rows.empty()) return out;

    const UtcTime zero = session_start ? *session_start : rows.front().time;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (i == 0 || row.lap_number != rows[i - 1].lap_number) {
            if (!out.laps.empty()) out.laps.back().end_index = i - 1;
            out.laps.push_back(SessionTelemetryLap{row.lap_number, row.lap_type, row.lap_id, i, i});
        }
    }

    // Every point on its own; a long answer's stretches of points on a few threads, each
    // with its own key lists (equal lists, so the same text).
    out.data.resize(rows.size());
    const std::size_t workers = parallel::workers_for(rows.size(), kPointsPerWorker, kMaxWorkers);
    std::vector<std::unordered_map<const void*, PointKeys>> point_keys(workers);  // by the row's key list
    const std::size_t stretches = workers == 1 ? 1 : workers * 4;
    const std::size_t stretch = (rows.size() + stretches - 1) / stretches;
    parallel::run_tasks(stretches, workers, [&](std::size_t task, std::size_t worker) {
        const std::size_t end = std::min(rows.size(), (task + 1) * stretch);
        for (std::size_t i = task * stretch; i < end; ++i) out.data[i] = point_of(rows[i], zero, point_keys[worker]);
    });
    out.laps.back().end_index = rows.size() - 1;
    return out;
}

std::string to_json_text(const SessionTelemetryResponse& response) {
    using namespace telemetry_json;
    std::string out;
    out += "{\"session_time\":";
    append_text_or_null(out, response.session_time);
    out += ",\"driver_short_name\":";
    append_text_or_null(out, response.driver_short_name);
    out += ",\"laps\":[";
    for (std::size_t i = 0; i < response.laps.size(); ++i) {
        const auto& lap = response.laps[i];
        if (i > 0) out.push_back(',');
        out += "{\"lap_number\":";
        out += std::to_string(lap.lap_number);
        out += ",\"lap_type\":";
        append_text(out, lap.lap_type);
        out += ",\"lap_id\":";
        append_uuid(out, lap.lap_id);
        out += ",\"start_index\":";
        out += std::to_string(lap.start_index);
        out += ",\"end_index\":";
        out += std::to_string(lap.end_index);
        out.push_back('}');
    }
    out += "],\"data\":[";
    const auto& data = response.data;
    if (data.size() < kPointsPerWorker) {
        PointWriter writer;
        const std::size_t header = out.size();
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i == 64) reserve_for(out, data.size(), i, out.size() - header);
            writer.write(out, data[i], i > 0);
        }
    } else {
        // A long answer: stretches of points written on a few threads, each into a text of
        // its own, appended in order round by round (each round's while the next is being
        // written), so that only two rounds of stretches are held besides the answer.
        const std::size_t workers = parallel::workers_for(data.size(), kPointsPerWorker, kMaxWorkers);
        const std::size_t stretch = std::max(kStretchAtLeast, data.size() / (workers * kRoundsAtLeast));
        std::vector<PointWriter> writers(workers + 1);
        std::vector<std::string> texts(workers), written(workers);
        bool carried = false;  // `written` holds a round not yet appended
        for (std::size_t first = 0; first < data.size(); first += workers * stretch) {
            const std::size_t carry = carried ? 1 : 0;
            parallel::run_tasks(workers + carry, workers + carry, [&](std::size_t task, std::size_t worker) {
                if (carry == 1 && task == 0) {
                    for (const auto& text : written) out += text;
                    return;
                }
                task -= carry;
                auto& text = texts[task];
                text.clear();
                const std::size_t begin = std::min(data.size(), first + task * stretch);
                const std::size_t end = std::min(data.size(), begin + stretch);
                for (std::size_t i = begin; i < end; ++i) writers[worker].write(text, data[i], i > 0);
            });
            if (first == 0) {
                // Room for the whole answer at the first round's rate, taken once and before
                // anything is appended (so the measured points count among those to come):
                // growing later would hold two copies of it.
                std::size_t bytes = 0;
                for (const auto& text : texts) bytes += text.size();
                const std::size_t measured = std::min(data.size(), workers * stretch);
                reserve_for(out, data.size() + measured, measured, bytes);
            }
            std::swap(texts, written);
            carried = true;
        }
        for (const auto& text : written) out += text;
    }
    out += "]}";
    return out;
}

}  // namespace velmora::session_telemetry
