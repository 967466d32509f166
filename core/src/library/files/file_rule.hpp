#pragma once
// Keeps the development build from changing any file outside its own folders. The rule is
// off (every path allowed) until `confine_to` installs a list of roots, which the
// development build does once at start; from then on a file may be written, renamed or
// removed only when it lies under one of the roots, compared component by component on
// canonical paths. Reads are never checked.
//
// The folder of a path is resolved (symbolic links followed, missing trailing folders
// allowed); its last component is taken as written, since renaming or removing a link
// changes the link alone. A trailing separator adds no component: "<root>/videos/" is
// judged as "<root>/videos". A last component that is itself a symbolic link is judged by
// its target as well, because a write at that path lands on the target. Writers open with
// `open_for_write`, which never follows a link at the last component, so a link that
// appears after the check cannot carry the write elsewhere.
//
// Any thread may call the rule; it takes no other lock.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace velmora::library::file_rule {

// The sentence of every refusal, for `check` and as the message of `check_io`'s error.
inline constexpr std::string_view kRefusal = "Velmora Dev does not change the files of the installed Velmora.";

// True once `confine_to` has run (the development build).
bool is_confined();
// A copy of the roots; none while the rule is off.
std::optional<std::vector<std::filesystem::path>> current_roots();

// The decision, without logging.
bool allows(const std::filesystem::path& path);
// Refusals log the warning "Velmora Dev refused a change of a file outside its own folders"
// with the path as given, and answer kRefusal.
std::expected<void, std::string> check(const std::filesystem::path& path);
// `check` as an I/O error: equal to std::errc::permission_denied, message kRefusal.
std::expected<void, std::error_code> check_io(const std::filesystem::path& path);

// `check_io`, then open(2) with O_NOFOLLOW and O_CLOEXEC added to `flags`. The caller owns
// the descriptor. A symbolic link at the last component fails with ELOOP.
std::expected<int, std::error_code> open_for_write(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Appends the folder's canonical form unless it has none or an equal root is there
// already; answers the root it added.
std::optional<std::filesystem::path> push_root(std::vector<std::filesystem::path>& roots,
                                               const std::filesystem::path& folder);
// `push_root` on the process-wide list; none and no change while the rule is off. Keep the
// answer for `remove_root`.
std::optional<std::filesystem::path> add_root(const std::filesystem::path& folder);
// Removes every root equal to `folder` (taken as given, not canonicalised).
void remove_root(const std::filesystem::path& folder);
// Installs the roots (each through `push_root`); the rule is on from then on, even when
// the list is empty, which allows nothing.
void confine_to(std::span<const std::filesystem::path> folders);

// The canonical form of a path whose last components may not exist yet: the longest
// existing head resolved, the missing names appended as written. None when a missing
// component is not a plain name (".", "..", the root, empty). Relative paths are taken
// from the working folder.
std::optional<std::filesystem::path> canonical_with_missing_tail(const std::filesystem::path& path);

// True when `path` equals `folder` or lies inside it, by whole components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

// Tests only: turns the rule off again, which the program itself never does.
void reset_for_tests();

}  // namespace velmora::library::file_rule
