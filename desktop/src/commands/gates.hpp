#pragma once
// The gate commands of the front end: drawing, deleting and offering timing gates.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/tracks/gate_options.hpp"
#include "library/tracks/gates.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::gates {

// The "gate" argument of `save_gate`, with the keys of the stored gate.
struct GateInput {
    std::optional<std::string> id;
    std::string track_id;
    std::string name;
    double lat = 0.0;
    double lon = 0.0;
    double heading_deg = 0.0;
    double width_m = 0.0;
};

inline constexpr std::string_view kLibraryUnavailable = "The library is not available.";
inline constexpr std::string_view kBadGateId = "The gate's id is not valid.";
inline constexpr std::string_view kBadTrack = "The gate's track is not valid.";
inline constexpr std::string_view kGateMissing = "The gate is not in the library.";
inline constexpr std::string_view kSessionMissing = "The session is not in the library.";

// Reads the argument as the command table does; the failure is the reader's message.
std::expected<GateInput, std::string> read_gate_input(const nlohmann::json& value);

std::expected<::velmora::library::gates::Gate, std::string> save_gate(app::AppLibrary& lib, const GateInput& input);
std::expected<void, std::string> delete_gate(app::AppLibrary& lib, std::string_view id);
std::expected<::velmora::library::comparison::GateOptions, std::string> gate_options(app::AppLibrary& lib,
                                                                          std::string_view track_id,
                                                                          std::string_view session_id);

void add_gate_commands(app::Dispatcher& d);

}  // namespace velmora::commands::gates
