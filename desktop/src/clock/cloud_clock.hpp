#pragma once
// The cloud's clock as its answers show it: every answer's Date header set beside this
// computer's clocks at that moment. Local edits send the last such measurement with their
// own reading, so the cloud can order them even when this computer's wall clock is wrong.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock_reading.hpp"
#include "http/http_client.hpp"
#include "library/journal/measurements.hpp"
#include "library/journal/time_evidence.hpp"

namespace velmora::clock {

using Reading = clock_reading::Reading;
using Measurement = library::journal::Measurement;

// Wall, monotonic (through sleep) and the boot id, in that order.
Reading reading();
library::journal::TimeEvidence evidence(const Reading& reading);

// The fixed-date form "Sun, 06 Nov 1994 08:49:37 GMT" (or "UTC") as milliseconds; none
// for any other form.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// After every cloud answer but the health probes. A missing or unreadable Date header
// leaves the last measurement as it was.
void note_answer(const http::Headers& headers);
void note_answer(const http::Headers& headers, const clock_reading::Source& source);
std::optional<Measurement> last_measurement();

// Tests only: forgets the last measurement.
void reset_for_tests();

}  // namespace velmora::clock
