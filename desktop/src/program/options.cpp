/*
 * Turns the command line into start options and words the refusals for unusable values. Parsing
 * does not fail: media roots are collected unchecked for `first_media_root_refusal` to test, and a
 * bad year is only flagged.
 */
#include "program/options.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "program/map_imagery.hpp"

namespace velmora::program {

StartOptions parse_start_options(std::span<const std::string> args) {
    StartOptions o;
    const auto rest = args.empty() ? args : args.subspan(1);
    // Writing the bound as `i + 1` keeps the value's index in range, also for an empty list; a
    // flag at the very end is passed over.
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == "--allow-media-root") o.media_roots.push_back(rest[i + 1]);
    }
    o.log_input = std::ranges::find(rest, std::string_view("--log-input")) != rest.end();
    o.pnoa_year = map_imagery::pnoa_year_from_args(args);
    const bool given = std::ranges::find(rest, std::string_view("--pnoa-year")) != rest.end();
    // Tells a bad year from none: "--pnoa-year 0999" sets this, no flag leaves it false.
    o.year_refused = given && !o.pnoa_year;
    return o;
}

std::optional<std::string> media_root_refusal(const std::string& root) {
    if (root.empty()) return std::string("--allow-media-root needs a folder, and the value given is empty");
    const std::filesystem::path folder(root);
    if (!folder.is_absolute())
        return "--allow-media-root needs the absolute path of a folder, and \"" + root + "\" is relative";
    // With an error code, a path that cannot be examined is refused like a missing folder instead
    // of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return "--allow-media-root needs an existing folder, and there is none at \"" + root + "\"";
    return std::nullopt;
}

std::optional<std::string> first_media_root_refusal(std::span<const std::string> roots) {
    for (const auto& r : roots) {
        if (auto refused = media_root_refusal(r)) return "velmora: " + *refused;
    }
    return std::nullopt;
}

bool is_flowtest_bundle(std::string_view id) { return id.size() >= 9 && id.ends_with(".flowtest"); }

std::string flowtest_refusal(std::string_view id) {
    return "velmora: a flow-test bundle without the flow-tests feature: refused (bundle identifier " +
           std::string(id) + ")";
}

// Searches every argument, the first included.
bool second_launch_has_pnoa_year(std::span<const std::string> args) {
    return std::ranges::find(args, std::string_view("--pnoa-year")) != args.end();
}

}  // namespace velmora::program
