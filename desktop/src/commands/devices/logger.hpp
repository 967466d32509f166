#pragma once
// The logger commands: finding MyChron loggers on the local network, listing the session
// files one holds (marking those already in the library), and downloading one into the
// library through a staging folder, with progress events and a stop flag. No lock is held
// during network work; the library lock is taken for the one query of the listing and for
// the staging and import of a download.
//
// Loggers are not authenticated: a logger's file names are reduced to one plain path
// component before they name a file, and the commands only connect to private, link-local
// or loopback IPv4 addresses.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "commands/common/core_library.hpp"
#include "commands/library/import_files.hpp"
#include "logger/mychron_discovery.hpp"
#include "logger/mychron_inventory.hpp"
#include "logger/net_address.hpp"

namespace velmora::platform {
class EventSink;
}
namespace velmora::app {
class TaskRunner;
}

namespace velmora::commands::devices {

// What tests stand in for the network around the commands; every empty member is the
// program's own (the host's route lookup, broadcast targets on port 36002, TCP port 2000).
struct LoggerNetwork {
    std::function<std::optional<logger_net::Ipv4Address>()> host_ipv4;
    std::function<mychron_discovery::MychronDiscoveryConfig(std::optional<logger_net::Ipv4Address>,
                                                            std::chrono::milliseconds)>
        discovery_config;
    std::uint16_t tcp_port = 2000;
};

// This computer's IPv4 address on its route to the Internet, or none. Nothing is sent.
std::optional<logger_net::Ipv4Address> host_ipv4();

struct DiscoveredDevice {
    std::string ip;
    std::optional<std::string> network_name;
    nlohmann::ordered_json to_value() const;  // {"ip", "network_name"}
};

std::expected<std::vector<DiscoveredDevice>, std::string> discover_devices(std::uint64_t timeout_ms,
                                                                           const LoggerNetwork& network = {});

struct DeviceSessionRow {
    mychron_client::MychronInventoryRow row;
    bool already_in_library = false;
    // {"path", "filename", "size_bytes", "date", "time", "lap_count", "best_lap_ms",
    // "track_name", "already_in_library"}
    nlohmann::ordered_json to_value() const;
};

// One flag per name: a live session was imported from a file of exactly that name.
std::expected<std::vector<bool>, std::string> already_in_library_impl(common::StoreLibrary& lib,
                                                                      const std::vector<std::string>& names);

// min(4 × timeout, 60 s), the product saturating.
std::chrono::milliseconds listing_budget(std::uint64_t timeout_ms);
// min(max(4 × timeout, 120 s, ⌊size / 256000⌋ s), 1800 s).
std::chrono::milliseconds download_budget(std::uint64_t timeout_ms, std::uint64_t size_bytes);

// The strict dotted form, then the local-network rule; the refusal texts.
std::expected<logger_net::Ipv4Address, std::string> logger_address(std::string_view ip);

std::expected<std::vector<DeviceSessionRow>, std::string> list_device_sessions(app::AppLibrary& lib,
                                                                               std::string_view ip,
                                                                               std::uint64_t timeout_ms,
                                                                               const LoggerNetwork& network = {});

// The logger's name when it is one plain path component, else the refusal.
std::expected<std::string, std::string> staged_filename(std::string_view name);

std::expected<std::string, std::string> download_preflight(const app::LibraryPaths& paths, std::string_view filename,
                                                           std::uint64_t size_bytes,
                                                           const library::FreeSpaceProbe& probe);

// With the library lock held: writes the bytes into a fresh folder under `staging_root`,
// imports that file and removes the folder again, whatever happened.
std::expected<library::ImportReport, std::string> stage_and_import(
    common::StoreLibrary& lib, const std::filesystem::path& sessions_dir, const std::filesystem::path& staging_root,
    const std::string& staged_name, std::span<const std::uint8_t> bytes, const std::optional<std::string>& driver_name,
    const library::FreeSpaceProbe& probe, common::CoreLibrary& core);

struct DownloadArgs {
    std::string ip;
    std::string path;
    std::string filename;
    std::uint64_t size_bytes = 0;
    std::uint64_t timeout_ms = 0;
    std::optional<std::string> driver_name;
};

struct DownloadServices {
    app::AppLibrary& lib;
    const app::AppPaths& paths;
    app::DownloadControl& control;
    platform::EventSink* events = nullptr;  // none: progress is not shown
    app::TaskRunner& runner;                // its blocking pool runs the import
    LoggerNetwork network;
    library::FreeSpaceProbe probe;
    common::CoreLibrary& core;
};

std::expected<library::ImportReport, std::string> download_and_import(const DownloadServices& services,
                                                                      const DownloadArgs& args);
void cancel_download(app::DownloadControl& control);

}  // namespace velmora::commands::devices
