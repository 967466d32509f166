// Seeds of the Alfano fuzz target: realistic exports, stored and deflated, and the odd shapes
// the reader meets (short laps, markers, broken summaries, code page 437 names).
#include <string>

#include "corpus/registry.hpp"
#include "support/alfano_builder.hpp"
#include "support/zip_builder.hpp"

namespace {

using velmora::test_support::AlfanoBuilder;
using velmora::test_support::bytes_of;
using velmora::test_support::ZipBuilder;

}  // namespace

VELMORA_FUZZ_SEEDS(alfano) {
    // Mixes readable rows with an empty cell, text in a number column, nan, inf and a blank line.
    // Plain rows follow the odd ones, so input remains after the odd cells.
    const std::string lap = "RPM,Speed GPS,Lat.,Lon.,Gf. X\n65535,452,45123456,7.5,1250\n-5,,45.1,x,1000\n"
                            "65535.9,nan,inf,7,\n\n1,2,3,4,5\n6,7,8,9,10\n";
    // Laps 2, 10 and 1 are added out of order, and sorting their numbers as text would put 10
    // before 2. The date 31-04 does not exist and hour 25 is out of range. In code page 437 byte
    // 0x82 is é, while alone it is invalid UTF-8, so these names need the code page to be
    // readable.
    return {
        {"three_laps.zip", AlfanoBuilder().lap(1, 120, 61234).lap(2, 118, 60234).lap(3, 119, 59876).bytes()},
        {"stored_crlf.zip", AlfanoBuilder().stored().crlf().lap(2, 30, 60000).lap(10, 30, 61000).lap(1, 4, 0).bytes()},
        {"odd_cells.zip", AlfanoBuilder()
                              .metadata("+7-6-2024,x:35,x,y,,Final_A")
                              .summary_rows({"1,0,20000", "1,61234,20000,abc,21000", "x"})
                              .file("LAP_1_odd.csv", lap)
                              .file("laps/lap_0002_odd.CSV", lap)
                              .bytes()},
        {"bad_date.zip", AlfanoBuilder().metadata("31-04-2024,25:10,x,y,T").lap(1, 5, 60000).bytes()},
        {"no_summary.zip", ZipBuilder().stored("LAP_1_a.csv", bytes_of(lap)).stored("lap_theorique.csv", {}).bytes()},
        {"cp437_names.zip", ZipBuilder()
                                .stored(std::string("r\x82sum\x82.csv"), bytes_of("07-06-2024,14:35,x,y,Piste\n\n1,60000\n"))
                                .stored(std::string("LAP_1_\x82t\x82.csv"), bytes_of(lap))
                                .bytes()},
    };
}
