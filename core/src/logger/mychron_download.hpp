#pragma once
// The pure pieces of a file download: the set-up commands of the first connection, the file
// and offset requests of the second, how a chunk answer is recognised, checked and joined to
// the bytes held, and the final check that the file is a zlib stream holding an XRK file.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "logger/mychron_client.hpp"

namespace velmora::mychron_client {

inline constexpr std::uint64_t kMaxDownloadBytes = 209'715'200;  // 200 MiB

struct DownloadSetupStep {
    std::vector<std::vector<std::uint8_t>> frames;  // sent in order
    std::size_t answers = 0;                        // frames read after sending them
};

std::vector<DownloadSetupStep> download_setup_steps();

// STNC, command 0x00040002 with the path as its parameter; a path over 32 bytes is refused.
std::expected<std::vector<std::uint8_t>, MychronClientError> file_request_frame(std::string_view path);
// STCP, the offset as a 64-bit value; offsets from 2^32 on are refused.
std::expected<std::vector<std::uint8_t>, MychronClientError> offset_request_frame(std::uint64_t offset);

// Whether an STCP payload is the chunk that starts at `received` (the first one must open a
// zlib stream); a chunk reaching beyond `expected` is an error.
std::expected<bool, MychronClientError> is_file_data_payload(std::span<const std::uint8_t> payload,
                                                             std::uint64_t received, std::uint64_t expected);
// Joins a chunk to `file`: overlaps must equal what is held, gaps are refused.
std::expected<void, MychronClientError> append_file_data(std::vector<std::uint8_t>& file,
                                                         std::span<const std::uint8_t> payload, std::uint64_t expected);
// Inflates the whole download (keeping only its first bytes) and checks for "<hCNF".
std::expected<void, MychronClientError> check_xrz_to_xrk(std::span<const std::uint8_t> bytes);

}  // namespace velmora::mychron_client
