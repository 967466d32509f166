// Seeds of the CSV fuzz targets: realistic exports and logs, and the odd shapes the readers meet.
#include <string>

#include "corpus/registry.hpp"
#include "support/aim_csv_builder.hpp"

namespace {

using velmora::test_support::AimCsvBuilder;
using velmora::test_support::generic_csv;
using velmora::test_support::to_bytes;

}  // namespace

// The aim_csv seeds pair one regular kart export with files whose cells, line ends or row widths
// are unusual.
VELMORA_FUZZ_SEEDS(aim_csv) {
    AimCsvBuilder laps;
    laps.kart_channels().rows(200, 20.0).laps_every(4.0);  // under the fuzzers' 64 KiB input cap
    AimCsvBuilder odd;
    // Steering is empty on rows 0, 3, 6 and so on, GPS acceleration is "nan" on odd rows, and
    // LateralAcc stays in exponent form. The raw rows then add a blank line, quoted commas, a
    // doubled quote and a line of spaces.
    odd.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); })
        .channel("Steering Angle", "deg", [](std::size_t r, double) { return r % 3 ? "-12.5" : ""; })
        .channel("GPS LateralAcc", "g", [](std::size_t r, double) { return r % 2 ? "nan" : "0.25"; })
        .channel("LateralAcc", "g", [](std::size_t, double) { return std::string("1e3"); })
        .rows(30, 10.0)
        .raw_rows({"", "\"3.5\",\"a,b\",\"1\"\"2\"", "NaN,-,x,inf", "   "})
        .header("Beacon Markers", {"0", "1.5", "x", "2.5", "2.5"})
        .header("Segment Times", {"0:01.5", "", "1500", "1:0:0"})
        .crlf()
        .bom();
    // A names row that declares many channels over rows of one or two fields.
    std::string wide = "\"Format\",\"AiM CSV File\"\n";
    for (int i = 1; i < 14; ++i) wide += "\n";
    std::string names = "Time", units = "s";
    // Counting starts at 1 because Time is column 0, so both rows declare 1024 columns.
    for (int c = 1; c < 1024; ++c) {
        names += ",C" + std::to_string(c);
        units += ",u";
    }
    wide += names + "\n" + units + "\n\n";
    // Rows whose number divides by 7 get a second field, the others hold the time alone: row 0 is
    // 0.000000,1 and row 1 is 0.050000.
    for (int r = 0; r < 2000; ++r) wide += std::to_string(r * 0.05) + (r % 7 ? "\n" : ",1\n");
    // The unquoted seed configures a copy of laps, so the builder behind kart_laps.csv keeps its
    // own settings.
    return {
        {"kart_laps.csv", laps.bytes()},
        {"wide_names_short_rows.csv", to_bytes(wide)},
        {"kart_crlf_unquoted.csv", AimCsvBuilder(laps).crlf().quoted(false).bytes()},
        {"odd_cells.csv", odd.bytes()},
        {"header_only.csv", AimCsvBuilder().bytes()},
        {"short.csv", to_bytes("\"Format\",\"AiM CSV File\"\n\"Racer\",\"\"\n")},
    };
}

VELMORA_FUZZ_SEEDS(generic_csv) {
    std::vector<std::vector<std::string>> circuit, numbered, gaps;
    for (int i = 0; i < 260; ++i) {
        // The home fix returns at rows 0, 110 and 220, which are 11 s apart.
        const bool home = i % 110 == 0;
        circuit.push_back({std::to_string(i * 0.1), home ? "45.0" : "45.01", home ? "7.0" : "7.02",
                           std::to_string(60 + i % 40)});
    }
    // Lap counts 0 to 3 with ten rows each, while Lap_Time changes on each row, from 1:00.5 to
    // 1:09.5 within a lap.
    for (int i = 0; i < 40; ++i) numbered.push_back({std::to_string(i), std::to_string(i / 10), "1:0" + std::to_string(i % 10) + ".5"});
    for (int i = 0; i < 20; ++i) gaps.push_back({std::to_string(i * 7), "9000", ""});
    return {
        {"gps_circuit.csv", to_bytes(generic_csv({"time", "lat", "lon", "speed_mph"}, circuit))},
        {"lap_numbers.csv", to_bytes(generic_csv({"Time", "Lap", "Lap_Time"}, numbered, "\r\n"))},
        {"time_gaps.csv", to_bytes(generic_csv({"t", "rpm", "long"}, gaps))},
        {"quoted_bom.csv", to_bytes("\xEF\xBB\xBF\"time\",\"rpm\"\r\n\"1:02.5\",\"2\"\r\n\"1:00:02.5\",\"a\"\"b\"\n")},
        {"header_only.csv", to_bytes("time,lap,latitude,longitude\n")},
    };
}
