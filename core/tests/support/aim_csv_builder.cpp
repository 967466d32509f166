/*
 * Assembles the text of a logger's CSV export in memory from settings collected by chained calls.
 * The setters mostly just store; text() lays the parts out in file order and calls each channel's
 * cell function once per row, and bytes() converts that result. laps_every() is the exception: it
 * computes from the row count and rate at once, so rows() has to come before it. Raw header lines
 * replace the stored header block, whereas raw rows are added after the generated ones.
 */
#include "support/aim_csv_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace velmora::test_support {

namespace {

// Doubles each quote inside the field, as CSV readers expect: a"b becomes "a""b".
std::string quote(const std::string& field) {
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Turns a function of time into a cell function that ignores the row index. The inner {} of the
// format takes the next argument, so decimals must follow the value: fixed(2, ...) writes 70 as
// 70.00.
AimCsvBuilder::CellFn fixed(int decimals, std::function<double(double)> f) {
    return [decimals, f = std::move(f)](std::size_t, double t) { return fmt::format("{:.{}f}", f(t), decimals); };
}

// A kart on a 60-second lap: position on a circle of about 560 m, speed between 45 and 95 km/h.
constexpr double kLapSeconds = 60.0;
// Angle around the lap in radians, starting again at 0 each lap: 75 s gives the same angle as 15
// s, a quarter turn.
double phase(double t) { return 2.0 * std::numbers::pi * std::fmod(t, kLapSeconds) / kLapSeconds; }
// Four fast and four slow stretches per lap; the first peak of 95 comes at 3.75 s, where the sine
// reaches 1.
double speed_kmh(double t) { return 70.0 + 25.0 * std::sin(4.0 * phase(t)); }

}  // namespace

// The order here is the order in the file. Keys with an empty list are written as the key alone.
// "Sample Rate" and "Duration" are fixed texts that rows() does not update; laps_every() replaces
// the duration, and header() can set either.
AimCsvBuilder::AimCsvBuilder() {
    header_ = {
        {"Format", {"AiM CSV File"}},
        {"Session", {"Fuji GP Sh"}},
        {"Vehicle", {"SFJ"}},
        {"Racer", {"CMD"}},
        {"Championship", {"Fuji Practice"}},
        {"Comment", {"new tires!"}},
        {"Date", {"Tuesday, December 16, 2025"}},
        {"Time", {"11:49 AM"}},
        {"Sample Rate", {"20"}},
        {"Duration", {"1135"}},
        {"Segment", {"Session"}},
        {"Beacon Markers", {}},
        {"Segment Times", {}},
    };
}

// A known key keeps its place in the block and only the first match changes; a new key goes to the
// end.
AimCsvBuilder& AimCsvBuilder::header(const std::string& key, std::vector<std::string> values) {
    for (auto& [k, v] : header_) {
        if (k == key) {
            v = std::move(values);
            return *this;
        }
    }
    header_.emplace_back(key, std::move(values));
    return *this;
}

// Removes each entry with this key; an unknown key changes nothing.
AimCsvBuilder& AimCsvBuilder::remove_header(const std::string& key) {
    std::erase_if(header_, [&](const auto& h) { return h.first == key; });
    return *this;
}

// Once set, text() ignores the stored header entries, including later header() and laps_every()
// changes. It adds no blank line after these lines either, so include one if the file should have
// it. An empty list leaves the block out entirely.
AimCsvBuilder& AimCsvBuilder::raw_header(std::vector<std::string> lines) {
    raw_header_ = std::move(lines);
    return *this;
}

// Columns appear in the order of the calls. The cell function runs later, in text(), so whatever
// it captures by reference must still exist then.
AimCsvBuilder& AimCsvBuilder::channel(std::string name, std::string unit, CellFn cell) {
    channels_.push_back(Channel{std::move(name), std::move(unit), std::move(cell)});
    return *this;
}

// Appends to the channels already present, so a second call would write the columns twice.
AimCsvBuilder& AimCsvBuilder::kart_channels() {
    // 0.0008 degrees of latitude is about 89 m, which gives the lap of roughly 560 m.
    const double lat0 = 35.3735, lon0 = 138.9306, radius_deg = 0.0008;
    // Uses the running time rather than the lap phase, so it keeps rising across laps: row 3 at 20
    // Hz reads 0.150.
    auto time = [](std::size_t, double t) { return fmt::format("{:.3f}", t); };
    channel("Time", "s", time);
    channel("GPS Speed", "km/h", fixed(2, speed_kmh));
    channel("GPS Nsat", " ", [](std::size_t, double) { return std::string("9"); });
    channel("GPS LatAcc", "g", fixed(2, [](double t) { return 1.2 * std::cos(4.0 * phase(t)); }));
    channel("GPS LonAcc", "g", fixed(2, [](double t) { return 0.6 * std::sin(4.0 * phase(t)); }));
    channel("GPS Slope", "deg", fixed(2, [](double t) { return std::sin(phase(t)); }));
    // The remainder keeps the heading below 360 before rounding: at 50 s the phase is 300 degrees,
    // and 390 wraps to 30.0.
    channel("GPS Heading", "deg", fixed(1, [](double t) { return std::fmod(phase(t) * 180.0 / std::numbers::pi + 90.0, 360.0); }));
    channel("GPS Gyro", "deg/s", fixed(1, [](double t) { return 6.0 + std::sin(phase(t)); }));
    channel("GPS Altitude", "m", fixed(1, [](double t) { return 620.0 + 4.0 * std::sin(phase(t)); }));
    channel("GPS PosAccuracy", "mm", fixed(0, [](double) { return 240.0; }));
    channel("GPS SpdAccuracy", "km/h", fixed(2, [](double) { return 0.13; }));
    channel("GPS Radius", "m", fixed(1, [](double t) { return 80.0 + 20.0 * std::cos(phase(t)); }));
    // Captured by copy, because the cell functions outlive these locals. Seven decimals resolve
    // about a centimetre; far fewer would make neighbouring rows coincide.
    channel("GPS Latitude", "deg", fixed(7, [=](double t) { return lat0 + radius_deg * std::sin(phase(t)); }));
    channel("GPS Longitude", "deg", fixed(7, [=](double t) { return lon0 + radius_deg * std::cos(phase(t)); }));
    channel("LoggerTemp", "°C", fixed(1, [](double) { return 13.1; }));
    channel("External Voltage", "V", fixed(1, [](double) { return 11.8; }));
    channel("RPM", "rpm", fixed(0, [](double t) { return 9000.0 + 4000.0 * std::sin(4.0 * phase(t)); }));
    // Drifts with total time instead of repeating each lap: 52.0 at the start, 53.0 after ten
    // minutes.
    channel("WT", "°C", fixed(1, [](double t) { return 52.0 + t / 600.0; }));
    channel("steering", "deg", fixed(1, [](double t) { return 30.0 * std::cos(4.0 * phase(t)); }));
    // max() cuts off the negative half of the wave, so the brake rests at 0 for half of each
    // cycle; the pedal and throttle columns do the same.
    channel("BRK", "bar", fixed(1, [](double t) { return std::max(0.0, 8.0 * std::cos(4.0 * phase(t))); }));
    channel("ACCEL", "mm", fixed(0, [](double t) { return std::max(0.0, 20.0 * std::sin(4.0 * phase(t))); }));
    channel("InlineAcc", "g", fixed(2, [](double t) { return 0.6 * std::sin(4.0 * phase(t)); }));
    channel("LateralAcc", "g", fixed(2, [](double t) { return 1.2 * std::cos(4.0 * phase(t)); }));
    channel("VerticalAcc", "g", fixed(2, [](double) { return -1.0; }));
    channel("RollRate", "deg/s", fixed(1, [](double t) { return std::sin(8.0 * phase(t)); }));
    channel("PitchRate", "deg/s", fixed(1, [](double t) { return std::cos(8.0 * phase(t)); }));
    channel("YawRate", "deg/s", fixed(1, [](double t) { return 40.0 * std::cos(4.0 * phase(t)); }));
    // Flat zeros under names close to "LateralAcc" and "InlineAcc" above: a reader that picks the
    // wrong column gets 0 instead of a curve.
    channel("GPS LateralAcc", "g", fixed(2, [](double) { return 0.0; }));
    channel("GPS InlineAcc", "g", fixed(2, [](double) { return 0.0; }));
    channel("GPS Yaw Rate", "deg/s", fixed(1, [](double) { return 0.0; }));
    channel("Luminosity", "%", fixed(1, [](double) { return 18.8; }));
    channel("Throttle-pct", "%", fixed(1, [](double t) { return std::max(0.0, 100.0 * std::sin(4.0 * phase(t))); }));
    channel("StartRec", "#", [](std::size_t, double) { return std::string("1"); });
    return *this;
}

// The rate divides in text() and laps_every(), so it must be above zero.
AimCsvBuilder& AimCsvBuilder::rows(std::size_t count, double rate_hz) {
    rows_ = count;
    rate_hz_ = rate_hz;
    return *this;
}

AimCsvBuilder& AimCsvBuilder::raw_rows(std::vector<std::string> lines) {
    raw_rows_ = std::move(lines);
    return *this;
}

// Call after rows(): with no rows the end is 0 and both lists stay empty. 3000 rows at 20 Hz last
// 150 s, so laps of 60 s give markers at 60.000 and 120.000, and the last 30 s stay an open lap.
// lap_s must be above zero for the loop to reach the end.
AimCsvBuilder& AimCsvBuilder::laps_every(double lap_s) {
    std::vector<std::string> markers, segments;
    const double end = static_cast<double>(rows_) / rate_hz_;
    // A marker exactly at the end is left out: 120 s of rows with 60 s laps get one marker, not
    // two.
    for (double t = lap_s; t < end; t += lap_s) {
        markers.push_back(fmt::format("{:.3f}", t));
        // Rounds to whole milliseconds before splitting, so a product just below the true value
        // loses nothing: 61.234 s becomes 61234 and then 1:01.234.
        const auto ms = static_cast<long long>(std::llround(lap_s * 1000.0));
        segments.push_back(fmt::format("{}:{:02}.{:03}", ms / 60000, (ms / 1000) % 60, ms % 1000));
    }
    header("Beacon Markers", markers);
    header("Segment Times", segments);
    header("Duration", {fmt::format("{:.3f}", end)});
    return *this;
}

AimCsvBuilder& AimCsvBuilder::crlf(bool on) {
    crlf_ = on;
    return *this;
}

AimCsvBuilder& AimCsvBuilder::quoted(bool on) {
    quoted_ = on;
    return *this;
}

AimCsvBuilder& AimCsvBuilder::bom(bool on) {
    bom_ = on;
    return *this;
}

std::string AimCsvBuilder::text() const {
    const std::string eol = crlf_ ? "\r\n" : "\n";
    // Without quotes a comma inside a value splits it: the default date then reads as three
    // fields.
    auto cell = [&](const std::string& s) { return quoted_ ? quote(s) : s; };
    auto join = [&](const std::vector<std::string>& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) line += ',';
            line += cell(fields[i]);
        }
        return line + eol;
    };
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    if (raw_header_) {
        for (const auto& line : *raw_header_) out += line + eol;
    } else {
        for (const auto& [key, values] : header_) {
            std::vector<std::string> fields{key};
            fields.insert(fields.end(), values.begin(), values.end());
            out += join(fields);
        }
        out += eol;
    }
    std::vector<std::string> names, units;
    for (const auto& c : channels_) {
        names.push_back(c.name);
        units.push_back(c.unit);
    }
    // With no channels, both of these lines come out blank.
    out += join(names);
    out += join(units);
    out += eol;
    std::vector<std::string> fields(channels_.size());
    for (std::size_t r = 0; r < rows_; ++r) {
        // Computed from the row index rather than summed up, so rounding errors do not build up
        // over a long log.
        const double t = static_cast<double>(r) / rate_hz_;
        for (std::size_t c = 0; c < channels_.size(); ++c) fields[c] = channels_[c].cell(r, t);
        out += join(fields);
    }
    for (const auto& line : raw_rows_) out += line + eol;
    return out;
}

std::vector<std::uint8_t> AimCsvBuilder::bytes() const { return to_bytes(text()); }

// Cells are not quoted or escaped, and row widths are not checked, so a caller can write uneven
// rows but must quote a cell holding a comma itself.
std::string generic_csv(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                        const std::string& line_end) {
    auto join = [&](const std::vector<std::string>& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) line += ',';
            line += fields[i];
        }
        return line + line_end;
    };
    std::string out = join(header);
    for (const auto& row : rows) out += join(row);
    return out;
}

// The iterator pair selects the range constructor, which copies byte for byte, so UTF-8 text and a
// byte order mark survive.
std::vector<std::uint8_t> to_bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace velmora::test_support
