#pragma once
// The command line of the program, and what a second launch may and may not change.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::program {

struct StartOptions {
    std::vector<std::string> media_roots;  // "--allow-media-root" folders, in command-line order
    bool log_input = false;                 // "--log-input"
    std::optional<std::uint16_t> pnoa_year; // the first "--pnoa-year", when its value is valid
    bool year_refused = false;              // "--pnoa-year" given but no year resulted
};

// `args` holds the program path first; it is never read as an option. Options pair with
// the argument that follows them whatever it is, so "--allow-media-root --log-input" adds a
// root named "--log-input" and also turns input logging on.
StartOptions parse_start_options(std::span<const std::string> args);

// Why the program refuses to start with this "--allow-media-root" folder, or nothing when it
// may serve it. An empty or relative root would be matched against every path the page
// names, so only an absolute path of a folder that exists counts.
std::optional<std::string> media_root_refusal(const std::string& root);

// The first refusal among the roots, as the line the program ends with.
std::optional<std::string> first_media_root_refusal(std::span<const std::string> roots);

// A bundle of a flow-test build is refused before anything starts.
bool is_flowtest_bundle(std::string_view bundle_identifier);
std::string flowtest_refusal(std::string_view bundle_identifier);

// Whether a second launch's arguments (all of them, the first included) carry "--pnoa-year",
// which the running program cannot take any more and only warns about.
bool second_launch_has_pnoa_year(std::span<const std::string> args);

}  // namespace velmora::program
