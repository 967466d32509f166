#pragma once
// A process-wide table of channel key texts, each under a small id, shared by every thread.
// The table is bounded (a number of keys and of text bytes); a key that does not fit is not
// interned and its holder keeps the text itself. Texts are never removed, so an id's text
// stays valid for the life of the process.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::key_intern {

inline constexpr std::uint32_t kMaxKeys = 16'384;
inline constexpr std::size_t kMaxKeyBytes = 256;      // a longer key is never interned
inline constexpr std::size_t kMaxTextBytes = 1 << 20;  // all interned texts together

// The id of `text`, interning it when the table has room; none when it does not fit. Lock-free
// for a key already present; a new key takes a mutex.
std::optional<std::uint32_t> intern(std::string_view text);

// How many keys the table holds: every id intern() has returned is below it.
std::uint32_t count();

namespace detail {
extern std::string_view texts[kMaxKeys];
}

// The text of an id returned by intern(). Valid in any thread that received the id through
// intern() or from a thread that did (the usual hand-over of data between threads).
inline std::string_view text(std::uint32_t id) { return detail::texts[id]; }

}  // namespace velmora::key_intern
