#pragma once
// The content signature of a logger file taken before it is parsed in full, for the import's
// early look at when and where a session was recorded.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/content_signature.hpp"

namespace velmora::fingerprint {

// A fingerprint, none (a type that gets none: zip archives, unknown types), or the failure
// text ("xrk fingerprint failed: ...", "xrz inflate failed: ...", ...).
using FingerprintOutcome = std::expected<std::optional<content_signature::SessionFingerprint>, std::string>;

// `file_type` is the import's lower-case type text: "xrk", "drk", "xrz", "csv" or "zip".
FingerprintOutcome extract_fingerprint(std::span<const std::uint8_t> data, std::string_view file_type);

}  // namespace velmora::fingerprint
