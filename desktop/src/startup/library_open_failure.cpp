/*
 * Builds the texts for a failed open: the error's kind alone picks the message, while the database
 * path and the error's own text go into the log line and not into what the user reads.
 */
#include "startup/library_open_failure.hpp"

namespace velmora::startup {

OpenFailureTexts library_open_failure(bool schema_kind, const std::string& display,
                                      const std::filesystem::path& database_path) {
    OpenFailureTexts t;
    t.title = "Velmora";
    t.message = schema_kind ? "This library was opened by a newer version of Velmora and cannot be opened by this one."
                            : "Velmora could not open its library database and cannot continue. Check that the file is "
                              "not open elsewhere and that this computer can read it.";
    t.log_line = "could not open the library database at " + database_path.string() + ": " + display;
    return t;
}

}  // namespace velmora::startup
