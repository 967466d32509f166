/*
 * Builds a zipped logger export in memory. lap() adds both a finished lap file and a row for the
 * summary, while the summary text itself is put together only when bytes() or summary_text() is
 * called. Line ends of a lap file are therefore fixed at the lap() call but those of the summary
 * at the end, so call crlf() before lap() to have both agree. bytes() packs the summary, the
 * collected files and two fixed extra files through ZipBuilder.
 */
#include "support/alfano_builder.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "support/zip_builder.hpp"

namespace velmora::test_support {

namespace {

// A kart on a 60-second lap around a circle of about 550 m near 45.1234 N, 7.6543 E.
constexpr double kLapSeconds = 60.0;
double phase(double t) { return 2.0 * std::numbers::pi * std::fmod(t, kLapSeconds) / kLapSeconds; }

// Each line gets an ending, the last one included.
std::string with_line_ends(const std::vector<std::string>& lines, bool crlf) {
    std::string out;
    for (const auto& l : lines) out += l + (crlf ? "\r\n" : "\n");
    return out;
}

}  // namespace

AlfanoBuilder::AlfanoBuilder() : metadata_("07-06-2024,14:35,ALFANO7,1.22,Hillside,Heat2_A3") {}

// Changes this line only: the session name in lap file names and in the default summary name stays
// as it is.
AlfanoBuilder& AlfanoBuilder::metadata(std::string line) {
    metadata_ = std::move(line);
    return *this;
}

std::string AlfanoBuilder::lap_header() {
    return "Time,Distance,RPM,Speed GPS,Orientation,T1,T2,Lat.,Lon.,Altitude,Gf. X,Gf. Y,Satellites";
}

// Values follow the 13 titles of lap_header() in order, so change both together. Several are
// scaled to whole numbers: speed by 10, heading by 100, position by a million. Sample 0 reads
// 0.0,0,11000,700,9000,552,5810,45123400,7655400,2345,2200,1000,9.
std::string AlfanoBuilder::kart_sample(std::size_t k) {
    const double t = static_cast<double>(k) / 10.0;
    const double a = phase(t);
    const double speed_kmh = 70.0 + 25.0 * std::sin(4.0 * a);
    return fmt::format("{:.1f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},{:.0f},9", t,
                       t * 9.2, 11000.0 + 2000.0 * std::sin(4.0 * a), speed_kmh * 10.0,
                       std::fmod(a * 180.0 / std::numbers::pi + 90.0, 360.0) * 100.0, 552.0 + t, 5810.0 - t,
                       (45.1234 + 0.0008 * std::sin(a)) * 1e6, (7.6543 + 0.0011 * std::cos(a)) * 1e6,
                       2345.0 + 20.0 * std::sin(a), 1000.0 + 1200.0 * std::cos(4.0 * a),
                       1000.0 + 600.0 * std::sin(4.0 * a));
}

// The sample count and the lap time are independent, so a test can make them disagree. Samples
// start at 0.0 s in each lap, and lap numbers are not checked for repeats.
AlfanoBuilder& AlfanoBuilder::lap(std::uint32_t number, std::size_t samples, std::int64_t lap_time_ms) {
    std::vector<std::string> lines{lap_header()};
    for (std::size_t k = 0; k < samples; ++k) lines.push_back(kart_sample(k));
    files_.emplace_back(fmt::format("LAP_{}_Heat2_A3.csv", number), with_line_ends(lines, crlf_));
    const std::int64_t s1 = lap_time_ms / 3;
    const std::int64_t s2 = lap_time_ms / 3 + 120;
    // The third sector takes the remainder, so the three add up exactly: 61234 splits into 20411,
    // 20531 and 20292.
    rows_.push_back(fmt::format("{},{},{},{},{}", number, lap_time_ms, s1, s2, lap_time_ms - s1 - s2));
    return *this;
}

// Shares its list with lap(), so rows stand in the order of the calls.
AlfanoBuilder& AlfanoBuilder::summary_rows(std::vector<std::string> rows) {
    for (auto& r : rows) rows_.push_back(std::move(r));
    return *this;
}

// The content keeps its own line ends whatever crlf() says.
AlfanoBuilder& AlfanoBuilder::file(std::string name, std::string content) {
    files_.emplace_back(std::move(name), std::move(content));
    return *this;
}

AlfanoBuilder& AlfanoBuilder::summary_name(std::string name) {
    summary_name_ = std::move(name);
    return *this;
}

AlfanoBuilder& AlfanoBuilder::no_summary() {
    summary_ = false;
    return *this;
}

AlfanoBuilder& AlfanoBuilder::crlf(bool on) {
    crlf_ = on;
    return *this;
}

AlfanoBuilder& AlfanoBuilder::stored(bool on) {
    stored_ = on;
    return *this;
}

// The titles name ten columns while rows from lap() fill only the first five, so a reader meets
// short rows.
std::string AlfanoBuilder::summary_text() const {
    std::vector<std::string> lines{metadata_, "Lap,Time,S1,S2,S3,S4,S5,S6,Vmax,RPMmax"};
    lines.insert(lines.end(), rows_.begin(), rows_.end());
    return with_line_ends(lines, crlf_);
}

// Compression is chosen here for all entries, so stored() may be called at any point before.
ByteVec AlfanoBuilder::bytes() const {
    ZipBuilder zip;
    auto add = [&](const std::string& name, const std::string& content) {
        if (stored_) zip.stored(name, bytes_of(content));
        else zip.deflated(name, bytes_of(content));
    };
    if (summary_) add(summary_name_, summary_text());
    for (const auto& [name, content] : files_) add(name, content);
    // These two go in even after no_summary(), and use plain line feeds regardless of crlf().
    add("lap_theorique.csv", "Lap,Time\n0,59876\n");
    add("temps_moteur.csv", "Engine,Hours\n1,12.5\n");
    return zip.bytes();
}

}  // namespace velmora::test_support
