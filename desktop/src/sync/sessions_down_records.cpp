/*
 * Supplies "ready" as the import status when the key is absent.
 */
#include "sync/sessions_down_records.hpp"

namespace velmora::sync_sessions_down {

std::string import_status_ready() { return "ready"; }

}  // namespace velmora::sync_sessions_down
