#pragma once
// Clock measurements of the cloud's time against this computer's clocks, one per boot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"

namespace velmora::library::journal {

struct Measurement {
    std::int64_t server_ms = 0;  // the cloud's clock, ms since 1970 UTC
    std::int64_t wall_ms = 0;    // this computer's wall clock at the same moment
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    bool operator==(const Measurement&) const = default;
};

// The stored measurement of `boot_id`; without one, or when that boot has none, the newest
// measurement of any boot; none when there is no measurement at all.
db::Result<std::optional<Measurement>> measurement_for(db::Connection& conn, std::optional<std::string_view> boot_id);

}  // namespace velmora::library::journal
