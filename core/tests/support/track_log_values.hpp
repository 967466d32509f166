#pragma once
// A small valid track-log reading (one cold pressure, typed by the driver) for the tests
// of the track log and of its journal records.
#include <nlohmann/json.hpp>

namespace velmora::test_support {

nlohmann::json track_log_reading(nlohmann::json time = nullptr, nlohmann::json tag = nullptr);

}  // namespace velmora::test_support
