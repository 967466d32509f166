#include "support/track_log_values.hpp"

namespace velmora::test_support {

nlohmann::json track_log_reading(nlohmann::json time, nlohmann::json tag) {
    using nlohmann::json;
    return {{"facts",
             {{"day", "2024-05-01"},
              {"utc_offset_minutes", 120},
              {"way_in", "typed"},
              {"entered_at", "2024-05-01T11:00:00Z"},
              {"entered_by_name", "Ana"},
              {"entered_by_role", "driver"}}},
            {"values",
             json::array({{{"id", "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a01"},
                           {"measure", "pressure_cold"},
                           {"corner", "fl"},
                           {"value", 0.7},
                           {"unit", "bar"}}})},
            {"time", std::move(time)},
            {"confirm",
             {{"confirmed_at", "2024-05-01T11:00:00Z"}, {"confirmed_by_name", "Ana"}, {"confirmed_by_role", "driver"}}},
            {"tag", std::move(tag)}};
}

}  // namespace velmora::test_support
