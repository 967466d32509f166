#pragma once
// A sound finished line correction: a kart on a 50 m circle in 20 s laps, three landmarks
// and four painted-line marks measured as the commands measure them.
#include <string>

#include "library/tracks/line_correction_records.hpp"

namespace velmora::test_support {

// Recording of 100 s, filenames {"GX010123.MP4"}, created "2026-03-01T10:00:00.000Z".
library::line_correction::LineProposalEvidence line_evidence(const std::string& id = "00000000-0000-4000-8000-0000000000e1");

}  // namespace velmora::test_support
