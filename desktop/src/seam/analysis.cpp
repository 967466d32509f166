/*
 * Turns a request kind into the fixed text used for log fields.
 */
#include "seam/analysis.hpp"

namespace velmora::seam::analysis {

std::string_view label(AnalysisKind kind) {
    switch (kind) {
    case AnalysisKind::SessionSummary: return "session summary";
    case AnalysisKind::HealthAnalysis: return "health analysis";
    case AnalysisKind::SessionAlerts: return "session alerts";
    case AnalysisKind::LapSummary: return "lap summary";
    case AnalysisKind::CornerCoaching: return "corner coaching";
    case AnalysisKind::AlertDismiss: return "alert dismiss";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "";
}

}  // namespace velmora::seam::analysis
