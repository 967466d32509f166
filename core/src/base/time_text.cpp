#include "base/time_text.hpp"

#include "base/rfc3339.hpp"
#include "base/utc_time.hpp"

namespace velmora::time_text {

std::string ms_to_rfc3339(std::int64_t ms) {
    // Years before 0 are written with their sign; the epoch text stands for a time outside the years.
    if (auto text = rfc3339::format(UtcTime::from_unix_ms(ms), rfc3339::Fraction::Millis, rfc3339::Years::Signed))
        return std::move(*text);
    return "1970-01-01T00:00:00.000Z";
}

}  // namespace velmora::time_text
