#pragma once
// Pictures of recordings and the frame cache. The page makes the JPEG bytes; they are stored
// as given (never decoded) under a part name and renamed into place, so that no reader ever
// sees half a picture. Every file change is asked of the file rule first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/library.hpp"
#include "commands/video/recordings.hpp"

namespace velmora::commands::video {

inline constexpr std::uint64_t kPictureLimit = 1048576;

bool valid_recording_id(std::string_view id);
// The recording-id rule, and never "beginning" in any case.
bool valid_session_id(std::string_view id);

// Cached frames and the start/finish pictures copied from them carry a version in their names
// (".v2"): those of the capture before it did not wait for the frame of their time to be shown,
// and may show another one. Files without it are never answered, so each is made again; the
// new file replaces the old one.
inline constexpr std::string_view kPictureVersion = ".v2";

std::filesystem::path recording_pictures(const std::filesystem::path& pictures, std::string_view recording_id);
std::filesystem::path frame_cache(const std::filesystem::path& videos, std::string_view recording_id);
std::filesystem::path frame_file(const std::filesystem::path& videos, std::string_view recording_id, std::uint64_t t_ms);
// The start/finish picture of a session in the recording's pictures folder, and the name it had
// before the version.
std::filesystem::path start_finish_file(const std::filesystem::path& folder, std::string_view session_id);
std::filesystem::path unversioned_start_finish_file(const std::filesystem::path& folder, std::string_view session_id);
// The time of a cached frame's file name stem ("{t}.v2"); none for any other stem.
std::optional<std::uint64_t> cached_frame_time(std::string_view stem);
// Removes a file through the file rule; failures are ignored.
void remove_quietly(const std::filesystem::path& p);

// Removes part files of the folder older than an hour; failures are ignored.
void remove_stale_parts(const std::filesystem::path& folder);
// Writes the bytes to a part file of its own next to `target` and renames it into place;
// the part file never outlives a failure.
std::expected<void, std::string> write_into_place(const std::filesystem::path& target, std::string_view name,
                                                  std::span<const std::uint8_t> bytes);

std::expected<std::string, std::string> save_picture_impl(const std::filesystem::path& pictures,
                                                          std::string_view recording_id,
                                                          const std::optional<std::string>& session_id,
                                                          std::span<const std::uint8_t> jpeg);
std::expected<std::string, std::string> save_frame_impl(const std::filesystem::path& videos, std::string_view recording_id,
                                                        std::uint64_t t_ms, std::span<const std::uint8_t> jpeg);
std::vector<std::optional<std::string>> frame_urls_in(const std::filesystem::path& videos,
                                                      const std::optional<std::filesystem::path>& second_videos,
                                                      std::string_view recording_id,
                                                      const std::vector<std::uint64_t>& times_ms);
std::expected<void, std::string> remove_pictures_impl(const std::filesystem::path& pictures, std::string_view recording_id,
                                                      const std::optional<std::string>& session_id);

// The library checks of `save_picture` before its file work; the caller holds the lock.
std::expected<void, std::string> check_picture_target(::velmora::library::Library& lib, std::string_view recording_id,
                                                      const std::optional<std::string>& session_id);

// The caller holds the library lock. None: the recording was forgotten.
std::expected<std::optional<RecordingSummary>, std::string> remove_video_impl(::velmora::library::Library& lib,
                                                                              std::string_view recording_id,
                                                                              const std::filesystem::path& videos,
                                                                              bool forget);

}  // namespace velmora::commands::video
