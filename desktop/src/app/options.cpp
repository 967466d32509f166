/*
 * Reads the command line into `StartOptions`, and recognises flow-test bundle identifiers and a
 * second launch that names an imagery year.
 */
#include "app/options.hpp"

#include <algorithm>

#include "map_imagery.hpp"

namespace velmora::app {

StartOptions parse_start_options(std::span<const std::string> args) {
    StartOptions o;
    // The first argument is skipped as the program's name; `subspan(1)` on an empty span would be
    // undefined.
    const auto rest = args.empty() ? args : args.subspan(1);
    // A flag in last place has no value and adds no root; repeated flags add one root each.
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == "--allow-media-root") o.media_roots.push_back(rest[i + 1]);
    }
    o.log_input = std::ranges::find(rest, std::string_view("--log-input")) != rest.end();
    o.pnoa_year = map_imagery::pnoa_year_from_args(args);
    const bool given = std::ranges::find(rest, std::string_view("--pnoa-year")) != rest.end();
    // Tells a year that was given but not accepted from no year at all.
    o.year_refused = given && !o.pnoa_year;
    return o;
}

bool is_flowtest_bundle(std::string_view id) { return id.size() >= 9 && id.ends_with(".flowtest"); }

std::string flowtest_refusal(std::string_view id) {
    return "velmora: a flow-test bundle without the flow-tests feature: refused (bundle identifier " +
           std::string(id) + ")";
}

bool second_launch_has_pnoa_year(std::span<const std::string> args) {
    return std::ranges::find(args, std::string_view("--pnoa-year")) != args.end();
}

}  // namespace velmora::app
