#pragma once
// The development edition's rule on file changes: while a root list is in force, a file may
// be written, renamed or removed only under one of the roots. The list is absent at start and
// stays so in the installed build, where every change is allowed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::desktop_file_rule {

inline constexpr std::string_view kRefusal = "Velmora Dev does not change the files of the installed Velmora.";

// A failed file operation: its kind and the sentence it displays.
struct IoError {
    std::error_code code;
    std::string message;
    const std::string& text() const { return message; }
    static IoError from(const std::error_code& ec) { return {ec, ec.message()}; }
};

bool is_confined();
std::optional<std::vector<std::filesystem::path>> current_roots();
bool allows(const std::filesystem::path& path);
// Refusals are logged with the path as the caller gave it.
std::expected<void, std::string> check(const std::filesystem::path& path);
// `check` with its refusal as a permission-denied I/O error carrying the same sentence.
std::expected<void, IoError> check_io(const std::filesystem::path& path);

// The canonical form of a path whose last components may not exist yet.
std::optional<std::filesystem::path> canonical_with_missing_tail(const std::filesystem::path& path);
std::optional<std::filesystem::path> push_root(std::vector<std::filesystem::path>& roots,
                                               const std::filesystem::path& folder);
std::optional<std::filesystem::path> add_root(const std::filesystem::path& folder);
void remove_root(const std::filesystem::path& folder);
// Puts the rule in force with these folders (the development build's start).
void confine_to(const std::vector<std::filesystem::path>& folders);

// Takes the rule out of force again; only tests need this, the program never does it.
void lift_for_tests();

}  // namespace velmora::desktop_file_rule
