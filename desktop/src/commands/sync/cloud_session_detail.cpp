/*
 * Reads the cloud's session answer through the record codec, with "ready" standing in for an
 * absent import_status.
 */
#include "commands/sync/cloud_session_detail.hpp"

namespace velmora::commands::sync {

std::string import_status_ready() { return "ready"; }

std::expected<CloudSessionDetail, record_codec::Error> read_cloud_session_detail(std::string_view body) {
    return record_codec::from_text<CloudSessionDetail>(body);
}

}  // namespace velmora::commands::sync
