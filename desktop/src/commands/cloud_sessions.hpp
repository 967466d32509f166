#pragma once
// The cloud-session commands of the Cloud screen: the list of the account's sessions that are
// not on this computer, hiding and showing them, and their download with its stop command.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/sessions_download.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::cloud_sessions {

inline constexpr std::string_view kLogTarget = "velmora_desktop::commands::cloud_sessions";
inline constexpr std::string_view kProgressEvent = "cloud-download-progress";

// With no list every hidden session is shown again; with a list (an empty one too) those ids.
std::expected<void, std::string> show_hidden_cloud_sessions(app::AppLibrary& lib,
                                                            const std::optional<std::vector<std::string>>& ids);

void cancel_cloud_download(app::CloudDownloadControl& control);

// The program's own services: the runtime's blocking pool runs the imports. The reference-data
// passes and the pull after a download are lent by the sync runner.
sync_sessions_down::DownloadServices program_services(app::TaskRunner& runner);

// `services` carries what the sync runner and the reference-data passes lend the download.
void add_cloud_session_commands(app::Dispatcher& dispatcher, sync_sessions_down::DownloadServices services = {});

}  // namespace velmora::commands::cloud_sessions
