// Exercises the cell caps with arbitrary counts; a seed target that keeps the fuzz build honest.
#include <cstdint>
#include <cstring>

#include "formats/parse_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::parse_limits::LapCellCounts c;
    std::uint64_t v[4] = {};
    std::memcpy(v, data, size < sizeof v ? size : sizeof v);
    c.laps = v[0];
    c.longest_lap_rows = v[1];
    c.total_rows = v[2];
    c.channels = v[3];
    (void)velmora::parse_limits::check_cells(c);
    return 0;
}
