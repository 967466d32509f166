#include "formats/csv/aim_csv.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "formats/parse_limits.hpp"
#include "formats/csv/aim_date.hpp"
#include "formats/csv/byte_source.hpp"
#include "formats/csv/capped_line.hpp"
#include "formats/csv/channel_key.hpp"
#include "formats/csv/csv_caps.hpp"
#include "formats/csv/csv_cells.hpp"
#include "formats/csv/csv_time.hpp"
#include "formats/csv/csv_tokenizer.hpp"
#include "base/text.hpp"

namespace velmora::parser {

namespace {

using parse_limits::limit_exceeded;

constexpr std::size_t kHeaderLines = 14;
constexpr std::size_t kMaxHeaderText = 1024;

std::string header_text(std::string_view value) { return std::string(text::cut_at_char_boundary(value, kMaxHeaderText)); }

std::expected<void, ParseError> apply_header_line(SessionMetadata& md, const std::vector<std::string>& fields) {
    std::string_view key = text::trim(fields[0]);
    std::string_view value = fields.size() > 1 ? text::trim(fields[1]) : std::string_view{};
    if (key == "Format") md.format = header_text(value);
    else if (key == "Session") md.session = header_text(value);
    else if (key == "Vehicle") md.vehicle = header_text(value);
    else if (key == "Racer") md.racer = header_text(value);
    else if (key == "Date") md.date = header_text(value);
    else if (key == "Time") md.time = header_text(value);
    else if (key == "Championship") {
        if (!value.empty()) md.championship = header_text(value);
    } else if (key == "Comment") {
        if (!value.empty()) md.comment = header_text(value);
    } else if (key == "Sample Rate") {
        auto rate = text::parse_u64_strict(value, std::numeric_limits<std::uint32_t>::max());
        md.sample_rate = rate ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*rate)) : std::nullopt;
    } else if (key == "Duration") {
        md.duration = text::parse_f64_strict(value);
    } else if (key == "Segment Times" || key == "Beacon Markers") {
        const bool segments = key == "Segment Times";
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::string_view field = text::trim(fields[i]);
            std::optional<double> marker;
            if (segments) {
                if (field.empty()) continue;
            } else {
                marker = text::parse_f64_strict(field);
                if (!marker) continue;
            }
            std::size_t held = segments ? md.segment_times.size() : md.beacon_markers.size();
            if (held >= parse_limits::MAX_PARSE_LAPS.value) return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_LAPS, i));
            if (segments) md.segment_times.push_back(header_text(field));
            else md.beacon_markers.push_back(*marker);
        }
    }
    return {};
}

// The extra channels of a row, planned once from the name line: each distinct key, in the byte
// order that Extras keeps, with the columns that give it in column order.
struct ExtraKey {
    std::string key;
    std::vector<std::size_t> columns;
    std::optional<ExtrasKey> resolved;  // set once the plan is complete
};

struct RowPlan {
    std::size_t time_column = 0;
    std::array<std::optional<std::size_t>, 5> gps;  // gps_lat .. gps_altitude, in slot order
    std::vector<ExtraKey> extras;
    // Positions in `extras` of the keys that standard slots copy, tried in order.
    struct SlotSource {
        Slot slot;
        std::array<std::optional<std::size_t>, 2> keys;
    };
    std::vector<SlotSource> slot_sources;
};

std::optional<std::size_t> find_extra(const std::vector<ExtraKey>& extras, std::string_view key) {
    for (std::size_t i = 0; i < extras.size(); ++i) {
        if (extras[i].key == key) return i;
    }
    return std::nullopt;
}

void plan_slot_sources(RowPlan& plan) {
    struct Source {
        Slot slot;
        std::string_view first;
        std::string_view fallback;
    };
    static constexpr Source kSources[] = {
        {Slot::Rpm, "rpm", ""},
        {Slot::Throttle, "throttle", ""},
        {Slot::Brake, "brake", ""},
        {Slot::Steering, "steering", "steering_angle"},
        {Slot::LatG, "latacc", "lat_g"},
        {Slot::LonG, "lonacc", "lon_g"},
        {Slot::WaterTemp, "water_temp", ""},
        {Slot::Egt, "exhaust_temp", "egt"},
    };
    for (const auto& s : kSources) {
        RowPlan::SlotSource src{s.slot, {find_extra(plan.extras, s.first), std::nullopt}};
        if (!s.fallback.empty()) src.keys[1] = find_extra(plan.extras, s.fallback);
        if (src.keys[0] || src.keys[1]) plan.slot_sources.push_back(src);
    }
}

// Returned rather than written through a pointer, so that the caller's value never has to live
// in memory for this rare call.
[[gnu::noinline]] std::optional<double> general_cell_value(std::string_view cell) { return parse_optional_f64(cell); }

// parse_optional_f64 into `out`, quicker for the usual plain decimal, whose reading stays in line
// with the row's loop while the rare rest is a call.
[[gnu::always_inline]] inline bool cell_value(std::string_view cell, double& out) {
    if (text::read_plain_decimal(cell, out)) return true;
    const auto general = general_cell_value(cell);
    if (general) out = *general;
    return general.has_value();
}

// Turns one data record into its point, with everything the caps and the lap cutter need.
class RowReader {
public:
    RowReader(const RowPlan& plan, UtcTime base)
        : plan_(plan),
          base_(base),
          chosen_(plan.extras.size()),
          found_(plan.extras.size(), 0),
          extra_finite_(plan.extras.size(), 0),
          extras_never_finite_(plan.extras.size()) {
        for (std::size_t g = 0; g < plan.gps.size(); ++g) gps_columns_[g] = plan.gps[g].value_or(kNoColumn);
        key_ends_.reserve(plan.extras.size());
        for (const ExtraKey& extra : plan.extras) {
            columns_.insert(columns_.end(), extra.columns.begin(), extra.columns.end());
            key_ends_.push_back(columns_.size());
            widest_first_ = std::max(widest_first_, extra.columns.front());
        }
        for (const auto& src : plan.slot_sources)
            for (const auto& key : src.keys)
                if (key) slot_keys_.push_back(*key);
    }

    // Fills in the point of `record` where place(time_s) says, unless its row is dropped. Every
    // extras value that reads is counted in `values`; false once that count passes
    // MAX_PARSE_SAMPLES (the point then partly filled).
    template <typename Place>
    bool read(const CsvRecord& record, std::uint64_t& values, Place&& place) {
        const auto fields = record.fields();
        std::string_view time_cell = plan_.time_column < fields.size() ? fields[plan_.time_column] : std::string_view{};
        double time_s = 0.0;
        if (!text::read_plain_decimal(time_cell, time_s)) {
            auto general = text::parse_f64_strict(text::trim(time_cell));
            if (!general) return true;
            time_s = *general;
        }
        // A time so far out that the date-time leaves the representable years drops its row,
        // like a time that does not read.
        auto timestamp = shift_by_seconds(base_, time_s);
        if (!timestamp) return true;

        TelemetryPoint& point = place(time_s);
        point.time_s = time_s;
        point.timestamp = *timestamp;
        const std::size_t width = fields.size();
        const std::string_view* const cells = fields.data();
        // The slots given a finite value in this row: the point is fresh, so no other slot holds one.
        std::uint32_t finite = 0;
        for (std::size_t g = 0; g < gps_columns_.size(); ++g) {
            double v = 0.0;
            if (gps_columns_[g] < width && cell_value(cells[gps_columns_[g]], v)) {
                point.set_slot(g, v);
                if (std::isfinite(v)) finite |= 1u << g;
            }
        }
        // A row narrower than the header reaches only the keys with a column inside it: those
        // are walked alone, so that a file declaring many names with short rows costs what
        // its rows hold rather than what its header declares.
        const bool narrow = width <= widest_first_;
        if (narrow && width != narrow_width_) keys_within(width);
        const std::size_t keys = narrow ? narrow_keys_.size() : key_ends_.size();
        point.extras.reserve(keys);
        // Counted for the row and held to the cap at its end: the same rows fail, with the same
        // count, as when counted value by value.
        std::uint64_t row_values = 0;
        // In locals: the stores below (of chars among them, which may alias anything) would
        // otherwise make the compiler load these again for every key.
        const std::size_t* const columns = columns_.data();
        const std::size_t* const key_ends = key_ends_.data();
        const ExtraKey* const extras = plan_.extras.data();
        double* const chosen_values = chosen_.data();
        char* const found_keys = found_.data();
        if (narrow)
            for (std::size_t key : slot_keys_) found_keys[key] = 0;
        const std::size_t* const narrow_keys = narrow_keys_.data();
        std::size_t i = 0;
        for (std::size_t n = 0; n < keys; ++n) {
            const std::size_t k = narrow ? narrow_keys[n] : n;
            if (narrow) i = k == 0 ? 0 : key_ends[k - 1];
            const std::size_t end = key_ends[k];
            bool found = false;
            double chosen = 0.0;
            // A key's columns run left to right: the first beyond the row ends the key's.
            for (; i < end && columns[i] < width; ++i) {
                double v = 0.0;
                if (!cell_value(cells[columns[i]], v)) continue;
                ++row_values;
                if (!found) {
                    found = true;
                    chosen = v;
                }
            }
            i = end;
            found_keys[k] = found ? 1 : 0;
            chosen_values[k] = chosen;
            if (found) {
                point.extras.append_in_order(*extras[k].resolved, chosen);
                // Most files give every key a finite value in their first row: no more looks then.
                if (extras_never_finite_ != 0 && !extra_finite_[k] && std::isfinite(chosen)) {
                    extra_finite_[k] = 1;
                    --extras_never_finite_;
                }
            }
        }
        if (row_values > parse_limits::MAX_PARSE_SAMPLES.value - std::min(values, parse_limits::MAX_PARSE_SAMPLES.value)) {
            values = std::max(values, parse_limits::MAX_PARSE_SAMPLES.value) + 1;
            return false;
        }
        values += row_values;
        constexpr auto bit = [](Slot slot) { return 1u << static_cast<unsigned>(slot); };
        point[Slot::Speed] = point[Slot::GpsSpeed];
        if (finite & bit(Slot::GpsSpeed)) finite |= bit(Slot::Speed);
        for (const auto& src : plan_.slot_sources) {
            for (const auto& key : src.keys) {
                if (key && found_[*key]) {
                    point[src.slot] = chosen_[*key];
                    if (std::isfinite(chosen_[*key])) finite |= bit(src.slot);
                    break;
                }
            }
        }
        slot_finite_ |= finite;
        return true;
    }

    // Which names ever held a finite value, for the per-lap caps (the same count as
    // parse_limits::channel_count over the laps, without a name lookup per value).
    bool slot_finite(std::size_t slot) const { return (slot_finite_ >> slot) & 1u; }
    const std::vector<char>& extra_finite() const { return extra_finite_; }
    void merge_finite(const RowReader& other) {
        slot_finite_ |= other.slot_finite_;
        extras_never_finite_ = 0;
        for (std::size_t k = 0; k < extra_finite_.size(); ++k) {
            extra_finite_[k] |= other.extra_finite_[k];
            if (!extra_finite_[k]) ++extras_never_finite_;
        }
    }

private:
    static constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();

    // The keys, in key order, whose first column lies inside a row of `width` fields, found
    // from the keys ordered by first column, so that the work follows the keys found. Rows of
    // a file mostly share one width, so the list is kept for the next row.
    void keys_within(std::size_t width) {
        if (by_first_.empty()) {
            by_first_.resize(key_ends_.size());
            for (std::size_t k = 0; k < by_first_.size(); ++k) by_first_[k] = k;
            std::sort(by_first_.begin(), by_first_.end(), [this](std::size_t a, std::size_t b) {
                return plan_.extras[a].columns.front() < plan_.extras[b].columns.front();
            });
        }
        const auto inside = std::partition_point(by_first_.begin(), by_first_.end(), [&](std::size_t k) {
            return plan_.extras[k].columns.front() < width;
        });
        narrow_width_ = width;
        narrow_keys_.assign(by_first_.begin(), inside);
        std::sort(narrow_keys_.begin(), narrow_keys_.end());
    }

    const RowPlan& plan_;
    UtcTime base_;
    std::array<std::size_t, 5> gps_columns_{};  // kNoColumn for a slot no column gives
    // The columns of every extras key, key after key, and where the columns of each key end.
    std::vector<std::size_t> columns_;
    std::vector<std::size_t> key_ends_;
    std::size_t widest_first_ = 0;  // the largest first column of any key
    std::vector<std::size_t> slot_keys_;  // the keys that standard slots copy
    std::size_t narrow_width_ = kNoColumn;
    std::vector<std::size_t> narrow_keys_;
    std::vector<std::size_t> by_first_;  // every key, by first column; made on the first narrow row
    // The value each extras key took in the row being read, and whether it took one.
    std::vector<double> chosen_;
    std::vector<char> found_;
    std::uint32_t slot_finite_ = 0;  // one bit per slot
    std::vector<char> extra_finite_;
    std::size_t extras_never_finite_;  // the keys that extra_finite_ does not mark yet
};

std::int64_t span_ms(const std::vector<TelemetryPoint>& points) {
    if (points.size() < 2) return 0;
    return numeric::saturating_cast<std::int64_t>((points.back().time_s - points.front().time_s) * 1000.0);
}

// Cuts samples into laps at the beacon markers as they arrive, so that the reader moves each
// sample once, into its lap. A lap over the cap is reported by finish(), after every record was
// read, as if the laps were cut after reading.
class MarkerLapCutter {
public:
    MarkerLapCutter(std::span<const double> markers, std::span<const std::string> segment_times)
        : markers_(markers), segment_times_(segment_times) {}

    // Grows the last lap's room from how far through the rows the reading is (`read` of
    // `total` bytes), rather than by doubling: a file of one long lap (no markers, or past the
    // last) would otherwise move each of its samples about once more and fault in every page
    // of the buffers it outgrows. A guess, so held to three times the samples already read:
    // rows that turn out blank or long cost no more room than doubling would have left.
    void make_room(std::uint64_t read, std::uint64_t total) {
        constexpr std::size_t kFewestToGuessFrom = 1024;
        const std::size_t held = current_.size();
        if (held != current_.capacity() || held < kFewestToGuessFrom || marker_ < markers_.size() || read == 0 ||
            failed_)
            return;
        const double guess = static_cast<double>(held) * (static_cast<double>(total) / static_cast<double>(read));
        const double most = static_cast<double>(held) * 3.0;
        const double room = std::clamp(guess + guess / 16.0 + 16.0, static_cast<double>(held) * 1.5, most);
        current_.reserve(static_cast<std::size_t>(room));
    }

    // The sample of time `time_s`, placed in its lap for the caller to fill in, as add() places it.
    TelemetryPoint& start_sample(double time_s) {
        if (failed_) return scratch_ = TelemetryPoint{};
        if (marker_ < markers_.size() && time_s >= markers_[marker_]) {
            if (!current_.empty() && !close()) return scratch_ = TelemetryPoint{};
            ++marker_;
        }
        any_sample_ = true;
        return current_.emplace_back();
    }

    // The markers passed and whether any sample came yet: what decides where the next one goes.
    std::pair<std::size_t, bool> state() const { return {marker_, any_sample_}; }

    // Takes samples cut already from the state() of now: the first segment continues the current
    // lap, every later one starts a lap; `marker` is the state's marker after the last sample.
    void add_cut(std::vector<std::vector<TelemetryPoint>> segments, std::size_t marker) {
        if (failed_) return;
        any_sample_ = true;
        marker_ = marker;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (i > 0 && !close(false)) return;
            if (current_.empty()) {
                current_ = std::move(segments[i]);
            } else {
                // Grown by at least half: a lap that spans many chunks is moved a bounded number
                // of times, not once per chunk.
                const std::size_t needed = current_.size() + segments[i].size();
                if (needed > current_.capacity()) current_.reserve(std::max(needed, current_.capacity() + current_.capacity() / 2));
                std::move(segments[i].begin(), segments[i].end(), std::back_inserter(current_));
            }
        }
    }

    void add(TelemetryPoint sample) {
        if (failed_) return;
        // At most one marker per sample; a NaN time reaches none.
        if (marker_ < markers_.size() && sample.time_s >= markers_[marker_]) {
            if (!current_.empty() && !close()) return;
            ++marker_;
        }
        current_.push_back(std::move(sample));
        any_sample_ = true;
    }

    std::expected<std::vector<ParsedLap>, ParseError> finish() && {
        if (failed_) return std::unexpected(*failed_);
        if (markers_.empty() || !any_sample_) {
            // One lap of everything, flagged best whatever its time.
            ParsedLap lap;
            lap.lap_time_ms = span_ms(current_);
            lap.points = std::move(current_);
            lap.lap_number = 1;
            lap.is_best_lap = true;
            // Not a braced list: its elements are copied, and with them every sample of the lap.
            std::vector<ParsedLap> laps;
            laps.push_back(std::move(lap));
            return laps;
        }
        if (!close()) return std::unexpected(*failed_);
        if (best_) laps_[*best_].is_best_lap = true;
        return std::move(laps_);
    }

private:
    // `make_room`: the next lap's samples come one by one (rather than as a cut segment).
    bool close(bool make_room = true) {
        const std::size_t number = laps_.size() + 1;
        std::optional<std::int64_t> from_text;
        if (number <= segment_times_.size()) from_text = parse_lap_time_to_ms(segment_times_[number - 1]);
        const std::int64_t lap_time = from_text ? *from_text : span_ms(current_);
        if (laps_.size() >= parse_limits::MAX_PARSE_LAPS.value) {
            failed_ = limit_exceeded(parse_limits::MAX_PARSE_LAPS, laps_.size() + 1);
            current_ = {};
            return false;
        }
        // Of equal times the earlier lap stays best; 0 and below never are.
        if (lap_time >= 1 && (!best_ || lap_time < laps_[*best_].lap_time_ms)) best_ = laps_.size();
        ParsedLap lap;
        lap.points = std::move(current_);
        lap.lap_time_ms = lap_time;
        lap.lap_number = static_cast<std::uint32_t>(number);
        laps_.push_back(std::move(lap));
        current_ = {};
        // Laps run about as long as the one before: room for as many samples saves the moves of
        // growing. Bounded by samples already held, so no file can make it large on its own.
        if (make_room) current_.reserve(laps_.back().points.size() + laps_.back().points.size() / 8);
        return true;
    }

    std::span<const double> markers_;
    std::span<const std::string> segment_times_;
    std::size_t marker_ = 0;
    bool any_sample_ = false;
    std::vector<TelemetryPoint> current_;
    std::vector<ParsedLap> laps_;
    std::optional<std::size_t> best_;
    std::optional<ParseError> failed_;
    TelemetryPoint scratch_;  // where samples go once the laps failed
};

// The data rows in file order, one after the other: the reference that the parallel reading
// must match, and the one that names the error of a file that fails.
std::expected<void, ParseError> read_rows(std::span<const std::uint8_t> bytes, std::uint64_t rows_start, CsvCaps caps,
                                          RowReader& rows, MarkerLapCutter& cutter) {
    CsvReader reader(bytes, CsvSettings{.trim = true, .flexible = true}, rows_start);
    CsvRecord record;
    std::uint64_t extra_values = 0;
    const std::uint64_t total = bytes.size();
    const auto place = [&cutter, &reader, rows_start, total](double time_s) -> TelemetryPoint& {
        cutter.make_room(reader.position() - rows_start, total);
        return cutter.start_sample(time_s);
    };
    while (true) {
        auto got = reader.read_record(record);
        if (!got) return std::unexpected(csv_read_error(got.error()));
        if (!*got) return {};
        if (auto counted = caps.count_row(record.size()); !counted) return std::unexpected(counted.error());
        if (!rows.read(record, extra_values, place))
            return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_SAMPLES, extra_values));
    }
}

// Below this many bytes of rows, threads cost more than they save.
constexpr std::size_t kParallelMinBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxThreads = 8;
// Rows a thread reads between two looks at the shared totals.
constexpr std::uint64_t kRowsPerSync = 64;

// Written row after row by one thread: kept off the cache lines of every other thread's chunk.
struct alignas(64) RowChunk {
    RowChunk(const RowPlan& plan, UtcTime base, std::span<const double> markers, bool after_samples,
             std::size_t expected_rows)
        : rows(plan, base), markers(markers), after_samples(after_samples), expected_rows(expected_rows) {}

    // Places a sample as the lap cutter would, from the cutter's state guessed at the chunk's
    // first sample: no marker passed since the one before it, and samples before this chunk
    // unless it is the first. The caller checks the guess against the real state.
    TelemetryPoint& place(double time_s) {
        if (!any) {
            any = true;
            // The markers of a file need not be sorted: counted rather than searched, and a
            // wrong guess only costs a re-cut.
            first_marker = static_cast<std::size_t>(
                std::count_if(markers.begin(), markers.end(), [time_s](double m) { return m < time_s; }));
            marker = first_marker;
            nonempty = after_samples;
            // The first chunk starts a lap; a later one most often only ends the lap before.
            if (!after_samples) segments.back().reserve(expected_rows + expected_rows / 8);
        }
        if (marker < markers.size() && time_s >= markers[marker]) {
            if (nonempty) {
                // Room for a lap as long as the one before, or for the rest of the chunk when
                // the one before is only the chunk's start, and for the next chunk's first few
                // samples, which continue the lap.
                const std::size_t before = segments.back().size();
                const std::size_t rest =
                    segments.size() == 1 && expected_rows > placed ? expected_rows - placed : 0;
                const std::size_t room = std::max(before, rest);
                segments.emplace_back().reserve(room + room / 8);
            }
            ++marker;
        }
        nonempty = true;
        ++placed;
        return segments.back().emplace_back();
    }

    RowReader rows;
    std::span<const double> markers;
    bool after_samples;
    bool any = false;  // a sample was placed
    std::size_t first_marker = 0;
    std::size_t marker = 0;
    bool nonempty = false;
    std::size_t expected_rows;  // a guess from the chunk's size; only room depends on it
    std::size_t placed = 0;
    // The samples cut where the markers fall: the first continues the lap before the chunk.
    std::vector<std::vector<TelemetryPoint>> segments = std::vector<std::vector<TelemetryPoint>>(1);
};

// The running totals of all threads, against the same caps as CsvCaps and the samples cap.
struct SharedTotals {
    std::atomic<std::uint64_t> rows{0};
    std::atomic<std::uint64_t> cells{0};
    std::atomic<std::uint64_t> values{0};
    std::atomic<bool> stop{false};
};

// Reads the records that start in rows[from, to) (`from` just after a line feed, or 0) into
// `chunk`. False when the chunk is not what the sequential reading would give: an error, a cap
// passed by all threads together, or a last record that runs past `to` (the cut fell inside
// quotes), after which the caller reads everything again in order.
bool read_chunk(std::span<const std::uint8_t> rows, std::uint64_t rows_start, std::size_t from, std::size_t to,
                const CsvCaps& caps, SharedTotals& totals, RowChunk& chunk) {
    // A chunk starts on the line feed before its first byte: no byte-order mark is skipped there,
    // and the line feed holds no record.
    const std::size_t begin = from == 0 ? 0 : from - 1;
    CsvReader reader(rows.subspan(begin), CsvSettings{.trim = true, .flexible = true}, rows_start + begin);
    CsvRecord record;
    // What this thread last saw of the totals (its own counts included), and its counts since.
    std::uint64_t seen_rows = 0, seen_cells = 0, seen_values = 0;
    std::uint64_t own_rows = 0, own_cells = 0, own_values = 0;
    const auto sync = [&] {
        seen_rows = totals.rows.fetch_add(own_rows) + own_rows;
        seen_cells = totals.cells.fetch_add(own_cells) + own_cells;
        seen_values = totals.values.fetch_add(own_values) + own_values;
        own_rows = own_cells = own_values = 0;
        return !totals.stop.load(std::memory_order_relaxed);
    };
    const auto fail = [&] {
        totals.stop.store(true, std::memory_order_relaxed);
        return false;
    };
    // The last counts go into the totals too, which the caller holds to the caps.
    const auto finish = [&] {
        sync();
        return true;
    };
    const auto place = [&chunk](double time_s) -> TelemetryPoint& { return chunk.place(time_s); };
    while (true) {
        std::size_t at = static_cast<std::size_t>(reader.position() - rows_start);
        if (at > to) return fail();
        while (at < to && (rows[at] == '\n' || rows[at] == '\r')) ++at;
        if (at >= to) return finish();
        if (own_rows == kRowsPerSync && !sync()) return false;
        auto got = reader.read_record(record);
        if (!got) return fail();
        if (!*got) return finish();
        CsvCaps counted = caps;
        counted.rows = seen_rows + own_rows;
        counted.cells = seen_cells + own_cells;
        if (!counted.count_row(record.size())) return fail();
        own_rows = counted.rows - seen_rows;
        own_cells = counted.cells - seen_cells;
        std::uint64_t values = seen_values + own_values;
        if (!chunk.rows.read(record, values, place)) return fail();
        own_values = values - seen_values;
    }
}

// Where a chunk of rows[from..] may start: just past the next line feed at or after `from`.
std::optional<std::size_t> line_start_from(std::span<const std::uint8_t> rows, std::size_t from) {
    if (from >= rows.size()) return std::nullopt;
    const void* lf = std::memchr(rows.data() + from, '\n', rows.size() - from);
    if (!lf) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - rows.data()) + 1;
}

// The time cell of the record at rows[from..], when it reads as a plain decimal, and where the
// record ends.
std::optional<std::pair<double, std::size_t>> time_of_record(std::span<const std::uint8_t> rows, std::size_t from,
                                                             std::size_t time_column) {
    constexpr std::size_t kLook = std::size_t{64} << 10;
    CsvReader reader(rows.subspan(from, std::min(kLook, rows.size() - from)), CsvSettings{.trim = true, .flexible = true});
    CsvRecord record;
    auto got = reader.read_record(record);
    double time_s = 0.0;
    if (!got || !*got || time_column >= record.size() || !text::read_plain_decimal(record[time_column], time_s))
        return std::nullopt;
    return std::pair(time_s, from + static_cast<std::size_t>(reader.position()));
}

// Cuts of the rows (0, positions just past a line feed, rows.size()) for about `threads` pieces of
// equal size.
std::vector<std::size_t> even_cuts(std::span<const std::uint8_t> rows, std::size_t threads) {
    std::vector<std::size_t> cuts{0};
    for (std::size_t t = 1; t < threads; ++t) {
        auto cut = line_start_from(rows, std::max(cuts.back(), rows.size() / threads * t));
        if (!cut) break;
        if (*cut > cuts.back() && *cut < rows.size()) cuts.push_back(*cut);
    }
    cuts.push_back(rows.size());
    return cuts;
}

// Cuts a little before the rows where the laps start, so that most chunks hold whole laps, which
// then become laps without moving a sample: the markers' rows are guessed from the times of the
// first and last rows as if samples came evenly. Chunks longer than a thread's share are cut
// again evenly. Empty when the guess cannot be made. Any cuts give the same result; poor ones
// only cost time.
std::vector<std::size_t> lap_cuts(std::span<const std::uint8_t> rows, std::size_t time_column,
                                  std::span<const double> markers, std::size_t threads) {
    if (markers.empty()) return {};
    auto first = time_of_record(rows, 0, time_column);
    std::size_t end = rows.size();
    while (end > 0 && (rows[end - 1] == '\n' || rows[end - 1] == '\r')) --end;
    std::size_t last_start = end;
    while (last_start > 0 && rows[last_start - 1] != '\n' && rows[last_start - 1] != '\r') --last_start;
    auto last = time_of_record(rows, last_start, time_column);
    if (!first || !last || !(last->first > first->first) || last_start == 0) return {};
    const double t0 = first->first, t1 = last->first;
    const double span = static_cast<double>(last_start);
    const double per_second = span / (t1 - t0);

    // Laps much shorter than a thread's share are kept together: a chunk has its costs.
    const std::size_t smallest = std::max(std::size_t{64} << 10, rows.size() / (threads * 8));
    std::vector<std::size_t> starts{0};
    double previous = t0;
    for (double marker : markers) {
        // Unsorted markers: only the ones that move on give a cut.
        if (!(marker > previous) || !(marker < t1)) continue;
        const double lap_bytes = (marker - previous) * per_second;
        previous = marker;
        // Somewhat early, so that the lap before rather than this one gets the few samples a
        // wrong guess puts on the other side.
        const double aim = (marker - t0) * per_second - lap_bytes / 16.0 - 512.0;
        if (!(aim > 0.0) || !(aim < static_cast<double>(rows.size()))) continue;
        auto cut = line_start_from(rows, static_cast<std::size_t>(aim));
        if (cut && *cut >= starts.back() + smallest && *cut < rows.size()) starts.push_back(*cut);
    }
    if (starts.size() < 2) return {};
    starts.push_back(rows.size());

    const std::size_t share = rows.size() / threads + 1;
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const std::size_t from = starts[i - 1], to = starts[i];
        const std::size_t parts = (to - from + share - 1) / share;
        for (std::size_t k = 1; k < parts; ++k) {
            auto cut = line_start_from(rows, from + (to - from) / parts * k);
            if (cut && *cut > cuts.back() && *cut < to) cuts.push_back(*cut);
        }
        if (to > cuts.back()) cuts.push_back(to);
    }
    return cuts;
}

// The data rows read by several threads, each from a cut at a line feed to the next, then handed
// to `rows` and `cutter` in file order. False when the rows are too few to share out, or when
// any chunk is not exactly what the sequential reading gives: the caller then reads in order,
// with a fresh cutter, which also names the error of a failing file.
bool read_rows_in_parallel(std::span<const std::uint8_t> bytes, std::uint64_t rows_start, const CsvCaps& caps,
                           const RowPlan& plan, UtcTime base, std::span<const double> markers, RowReader& rows,
                           MarkerLapCutter& cutter) {
    const std::size_t threads = parallel::workers_for(bytes.size(), kParallelMinBytes, kMaxThreads);
    if (threads < 2) return false;
    std::vector<std::size_t> cuts = lap_cuts(bytes, plan.time_column, markers, threads);
    if (cuts.size() < 3) cuts = even_cuts(bytes, threads);
    if (cuts.size() < 3) return false;
    // Bytes a row takes, for the room a chunk makes for its samples: from the first row, and
    // never so few that a file of tiny rows could make the room large.
    constexpr std::size_t kFewestRowBytes = 64;
    std::size_t row_bytes = kFewestRowBytes;
    if (auto first = time_of_record(bytes, 0, plan.time_column)) row_bytes = std::max(row_bytes, first->second);

    const std::size_t count = cuts.size() - 1;
    // Each made by its own thread, so that the row reader's scratch vectors come from that
    // thread's heap rather than lie next to another thread's.
    std::vector<std::unique_ptr<RowChunk>> chunks(count);
    SharedTotals totals;
    std::vector<char> ok(count, 0);
    parallel::run_tasks(count, threads, [&](std::size_t c, std::size_t) {
        try {
            chunks[c] = std::make_unique<RowChunk>(plan, base, markers, c > 0, (cuts[c + 1] - cuts[c]) / row_bytes);
            ok[c] = read_chunk(bytes, rows_start, cuts[c], cuts[c + 1], caps, totals, *chunks[c]) ? 1 : 0;
        } catch (...) {
            // Out of memory or the like: the sequential reading meets it again and reports it.
            totals.stop.store(true);
        }
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
    // Each thread held the caps to the totals as it last saw them, so together the chunks can
    // pass a cap that no thread saw passed.
    CsvCaps counted = caps;
    counted.rows = totals.rows.load();
    counted.cells = totals.cells.load();
    if (!counted.check() || totals.values.load() > parse_limits::MAX_PARSE_SAMPLES.value) return false;
    for (std::size_t c = 0; c < count; ++c) {
        RowChunk& chunk = *chunks[c];
        rows.merge_finite(chunk.rows);
        if (chunk.any && cutter.state() == std::pair(chunk.first_marker, chunk.after_samples)) {
            cutter.add_cut(std::move(chunk.segments), chunk.marker);
        } else if (chunk.any) {
            // Cut from a wrong guess: cut again, sample by sample.
            for (auto& segment : chunk.segments) {
                for (auto& point : segment) cutter.add(std::move(point));
            }
        }
        chunks[c].reset();
    }
    return true;
}

}  // namespace

bool is_fixed_gps_column(std::string_view raw_name) {
    std::string lower = text::to_lower(raw_name);
    return lower.find("latitude") != std::string::npos || lower.find("longitude") != std::string::npos ||
           lower == "gps heading" || lower == "gps speed" || lower == "gps altitude";
}

std::expected<bool, ParseError> is_aim_csv(std::span<const std::uint8_t> bytes) {
    MemoryReader source(bytes);
    std::string line;
    auto got = read_capped_line(source, line);
    if (!got) {
        if (got.error().kind == ParseError::Kind::Limit) return false;
        return std::unexpected(got.error());
    }
    return line.find("AiM CSV") != std::string::npos;
}

std::expected<std::vector<ParsedLap>, ParseError> segment_laps_by_markers(std::vector<TelemetryPoint> samples,
                                                                          std::span<const double> markers,
                                                                          std::span<const std::string> segment_times) {
    MarkerLapCutter cutter(markers, segment_times);
    for (auto& sample : samples) cutter.add(std::move(sample));
    return std::move(cutter).finish();
}

std::expected<TelemetryData, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes, UtcTime now,
                                                       ReadThreads threads) {
    MemoryReader source(bytes);
    SessionMetadata md;

    // Header block: lines past the end read as empty lines.
    for (std::size_t n = 0; n < kHeaderLines; ++n) {
        std::string line;
        if (auto got = read_capped_line(source, line); !got) return std::unexpected(got.error());
        std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        auto fields = parse_csv_row(trimmed);
        if (fields.empty()) continue;
        if (auto applied = apply_header_line(md, fields); !applied) return std::unexpected(applied.error());
    }

    // Names, units, and the line after them.
    std::array<std::string, 3> lines;
    for (auto& line : lines) {
        if (auto got = read_capped_line(source, line); !got) return std::unexpected(got.error());
    }
    const auto names = parse_csv_row(lines[0]);
    const auto units = parse_csv_row(lines[1]);
    if (names.size() > parse_limits::MAX_PARSE_CHANNELS.value)
        return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_CHANNELS, names.size()));

    TelemetryData data;
    RowPlan plan;
    std::optional<std::size_t> time_column;
    std::uint64_t name_bytes = 0;
    std::vector<std::pair<std::string, std::size_t>> extra_columns;  // key, column
    for (std::size_t c = 0; c < names.size(); ++c) {
        std::string_view name = text::trim(names[c]);
        const std::string lower = text::to_lower(name);
        if (lower == "time") {
            if (!time_column) time_column = c;
            continue;
        }
        if (name.empty()) continue;
        std::string key = normalize_channel_key(name);
        name_bytes += key.size();
        std::string unit = c < units.size() ? std::string(text::trim(units[c])) : std::string();
        if (!is_fixed_gps_column(names[c])) extra_columns.emplace_back(key, c);
        data.channels.push_back(ChannelInfo{std::move(key), std::string(name), std::move(unit)});
    }
    if (!time_column) return std::unexpected(ParseError::missing_column("Time"));
    plan.time_column = *time_column;
    for (std::size_t c = names.size(); c-- > 0;) {
        const std::string raw = text::to_lower(names[c]);
        auto mark = [&](Slot slot) { plan.gps[static_cast<std::size_t>(slot)] = c; };
        // Walked from the right so that the left-most match is the one kept.
        if (raw.find("gps") != std::string::npos && raw.find("latitude") != std::string::npos) mark(Slot::GpsLat);
        if (raw.find("gps") != std::string::npos && raw.find("longitude") != std::string::npos) mark(Slot::GpsLon);
        if (raw == "gps speed") mark(Slot::GpsSpeed);
        if (raw == "gps heading") mark(Slot::GpsHeading);
        if (raw == "gps altitude") mark(Slot::GpsAltitude);
    }
    std::stable_sort(extra_columns.begin(), extra_columns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, column] : extra_columns) {
        if (plan.extras.empty() || plan.extras.back().key != key) plan.extras.push_back(ExtraKey{key, {}, {}});
        plan.extras.back().columns.push_back(column);
    }
    plan_slot_sources(plan);

    for (auto& extra : plan.extras) extra.resolved.emplace(extra.key);

    const CsvCaps caps{.width_floor = names.size(), .name_bytes = name_bytes};
    const std::uint64_t rows_start = source.position();
    std::optional<MarkerLapCutter> cutter(std::in_place, md.beacon_markers, md.segment_times);
    std::optional<RowReader> rows(std::in_place, plan, now);
    if (threads == ReadThreads::One ||
        !read_rows_in_parallel(source.rest(), rows_start, caps, plan, now, md.beacon_markers, *rows, *cutter)) {
        cutter.emplace(md.beacon_markers, md.segment_times);
        rows.emplace(plan, now);
        if (auto read = read_rows(source.rest(), rows_start, caps, *rows, *cutter); !read)
            return std::unexpected(read.error());
    }
    const auto& extra_finite = rows->extra_finite();

    auto laps = std::move(*cutter).finish();
    if (!laps) return std::unexpected(laps.error());
    parse_limits::LapCellCounts counts{.laps = laps->size()};
    for (const auto& lap : *laps) {
        counts.longest_lap_rows = std::max<std::uint64_t>(counts.longest_lap_rows, lap.points.size());
        counts.total_rows += lap.points.size();
    }
    for (std::size_t i = 0; i < kSlotCount; ++i) counts.channels += rows->slot_finite(i) ? 1 : 0;
    for (std::size_t k = 0; k < plan.extras.size(); ++k) {
        if (!extra_finite[k]) continue;
        auto slot = slot_from_key(plan.extras[k].key);
        if (!slot || !rows->slot_finite(static_cast<std::size_t>(*slot))) ++counts.channels;
    }
    if (auto checked = parse_limits::check_cells(counts); !checked) return std::unexpected(checked.error());

    data.laps = std::move(*laps);
    data.session_name = md.session;
    if (md.date) data.session_date = parse_aim_date(*md.date);
    data.time_base = TimeBase::None;
    data.metadata = std::move(md);
    return data;
}

}  // namespace velmora::parser
