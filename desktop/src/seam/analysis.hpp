#pragma once
// The analysis panel's requests as the route table names them.
#include <string_view>

namespace velmora::seam::analysis {

enum class AnalysisKind {
    SessionSummary,  // POST /sessions/{session}/summary
    HealthAnalysis,  // POST /sessions/{session}/health-analysis
    SessionAlerts,   // GET /sessions/{session}/anomalies
    LapSummary,      // POST /laps/{lap}/summary
    CornerCoaching,  // POST /coaching/{lap}
    AlertDismiss,    // POST /anomalies/{alert}/dismiss
};

// The kind's name in log lines ("session summary", ...).
std::string_view label(AnalysisKind kind);

}  // namespace velmora::seam::analysis
