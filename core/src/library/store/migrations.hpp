#pragma once
// The 37 schema migrations of the library, as the fixed SQL scripts compiled into the
// program. Script n turns a library at user_version n - 1 into one at n; each relies on
// the exact state its predecessors leave, including tables that later scripts drop.
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::library::migrations {

inline constexpr std::uint32_t kLatestVersion = 37;

// The scripts in order: entry 0 is migration 1.
std::span<const std::string_view> scripts();

// Migration n's script, 1 <= n <= kLatestVersion.
std::string_view script(std::uint32_t n);

}  // namespace velmora::library::migrations
