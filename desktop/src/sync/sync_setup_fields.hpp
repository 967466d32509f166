#pragma once
// The set-up fields pass: the account's custom set-up field definitions replace the stored
// ones whole, and only from a whole, readable answer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_setup_fields {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_setup_fields";

// The number of definitions received, or why the pass ended.
using SetupFieldsOutcome = std::expected<std::uint64_t, std::string>;

SetupFieldsOutcome setup_fields_down(app::AppLibrary& library, const sync::PassClient& client,
                                     auth::CloudState& cloud, const auth::CloudSession& captured);

std::string failure_sentence(const sync_tracks::GetError& error);

void record_setup_fields_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                          const auth::CloudSession& captured, const SetupFieldsOutcome& outcome);

// The pass, then its recorder.
SetupFieldsOutcome setup_fields_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                                 auth::CloudState& cloud, const auth::CloudSession& captured);

}  // namespace velmora::sync_setup_fields
