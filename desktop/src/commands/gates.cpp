/*
 * Saves, deletes and offers timing gates for the front end. Each operation takes the library lock
 * for its whole length, turns text ids into UUIDs where the store wants them, and answers either a
 * value or a sentence to show. The command handlers at the end only unpack arguments, call these
 * functions and convert the result to JSON, so the rules live in the functions and hold without a
 * dispatcher too.
 */
#include "commands/gates.hpp"

#include "app/dispatcher.hpp"
#include "base/record_codec.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "commands/common/take.hpp"

namespace velmora::commands::gates {

// Maps the JSON keys to the fields. Only the id may be absent, which is how a new gate is told
// from an edited one.
constexpr auto describe_record(record_codec::Tag<GateInput>) {
    using namespace record_codec;
    return record("GateInput", optional<&GateInput::id>("id"), required<&GateInput::track_id>("track_id"),
                  required<&GateInput::name>("name"), required<&GateInput::lat>("lat"),
                  required<&GateInput::lon>("lon"), required<&GateInput::heading_deg>("heading_deg"),
                  required<&GateInput::width_m>("width_m"));
}

std::expected<GateInput, std::string> read_gate_input(const nlohmann::json& value) {
    auto read = record_codec::from_value<GateInput>(value);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

// Builds the whole gate and checks it before anything is written, so a refused input leaves the
// library as it was. The answer is read back from the store under the same lock, so no other
// holder of the lock can change the gate between the write and the read.
std::expected<::velmora::library::gates::Gate, std::string> save_gate(app::AppLibrary& lib, const GateInput& input) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryUnavailable));
    // The reference is good only while the guard lives; the test above has ruled out a failed lock
    // and a lock without a library.
    auto& store = ***guard;

    ::velmora::library::gates::Gate gate;
    if (!input.id) {
        gate.id = uuid::v4();
    } else if (auto id = uuid::parse(*input.id)) {
        gate.id = *id;
    } else {
        // A malformed id is refused instead of being replaced by a fresh one, which would turn an
        // edit into a second gate.
        return std::unexpected(std::string(kBadGateId));
    }
    auto track = uuid::parse(input.track_id);
    if (!track) return std::unexpected(std::string(kBadTrack));
    gate.track_id = *track;
    // Trimmed before the validation, so the name that is checked is the name that is stored: "
    // Start " becomes "Start".
    gate.name = std::string(text::trim(input.name));
    gate.lat = input.lat;
    gate.lon = input.lon;
    gate.heading_deg = input.heading_deg;
    gate.width_m = input.width_m;
    // Here a value means refusal: validate_gate answers the reason, or nothing when the gate is
    // acceptable.
    if (auto refused = ::velmora::library::gates::validate_gate(gate)) return std::unexpected(std::string(*refused));

    if (auto saved = ::velmora::library::gates::save_gate(store, gate); !saved) return std::unexpected(saved.error().text());
    // An existing gate keeps the track it was first drawn on: answer what the library holds.
    auto stored = ::velmora::library::gates::read_gate(store, gate.id);
    if (!stored) return std::unexpected(stored.error().text());
    if (!*stored) return std::unexpected(std::string(kGateMissing));
    return std::move(**stored);
}

std::expected<void, std::string> delete_gate(app::AppLibrary& lib, std::string_view id) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryUnavailable));
    auto parsed = uuid::parse(id);
    if (!parsed) return std::unexpected(std::string(kBadGateId));
    auto gone = ::velmora::library::gates::delete_gate(***guard, *parsed);
    if (!gone) return std::unexpected(gone.error().text());
    // The store's call can succeed without having removed a gate; that is reported as an error, so
    // deleting the same gate twice fails the second time.
    if (!*gone) return std::unexpected(std::string(kGateMissing));
    return {};
}

// Passes both ids on as text, without parsing them here. A failed query gives the store's text,
// while a query that succeeds with no value means the session is missing.
std::expected<::velmora::library::comparison::GateOptions, std::string> gate_options(app::AppLibrary& lib,
                                                                          std::string_view track_id,
                                                                          std::string_view session_id) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryUnavailable));
    auto options = ::velmora::library::comparison::gate_options(***guard, track_id, session_id);
    if (!options) return std::unexpected(options.error().text());
    if (!*options) return std::unexpected(std::string(kSessionMissing));
    return std::move(**options);
}

void add_gate_commands(app::Dispatcher& d) {
    using app::CommandResult;
    using app::Invocation;

    d.add("save_gate", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(raw, inv.arg<nlohmann::json>("gate"));
        auto input = read_gate_input(raw);
        // Names the argument and the command, since the reader's message alone would not tell the
        // front end which call failed.
        if (!input) return std::unexpected("invalid args `gate` for command `save_gate`: " + input.error());
        auto gate = save_gate(*lib, *input);
        if (!gate) return std::unexpected(gate.error());
        return gate->to_value();
    });

    d.add("delete_gate", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(id, inv.arg<std::string>("id"));
        auto done = delete_gate(*lib, id);
        if (!done) return std::unexpected(done.error());
        // A deletion has nothing to return, so success is a JSON null.
        return nullptr;
    });

    d.add("gate_options", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(track_id, inv.arg<std::string>("trackId"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        auto options = gate_options(*lib, track_id, session_id);
        if (!options) return std::unexpected(options.error());
        return options->to_value();
    });
}


}  // namespace velmora::commands::gates
