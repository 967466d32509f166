/*
 * Decides whether a path may be changed by resolving it and testing it against one process-wide
 * list of folders. Without a list there is no restriction; confine_to sets one, and add_root and
 * remove_root then adjust it. allows makes the decision, check adds a log line and a text error,
 * check_io turns that into an error code, and open_for_write asks it before opening. Changes to
 * the list lock its mutex exclusively, while reads share it.
 */
#include "library/files/file_rule.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"

namespace velmora::library::file_rule {
namespace {

namespace fs = std::filesystem;

struct Roots {
    std::shared_mutex mutex;
    // No value means unconfined, while an empty list means confined with no folder permitted.
    std::optional<std::vector<fs::path>> list;
};

Roots& roots() {
    static Roots value;
    return value;
}

class RefusalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file_rule"; }
    std::string message(int) const override { return std::string(kRefusal); }
    // Lets a caller compare the error with std::errc::permission_denied without knowing this
    // category.
    std::error_condition default_error_condition(int) const noexcept override {
        return std::make_error_condition(std::errc::permission_denied);
    }
};

const std::error_category& refusal_category() {
    static const RefusalCategory category;
    return category;
}

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// "/data/videos/" names the folder "videos": a trailing separator is no component of its
// own. The root keeps its one separator.
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(std::move(text));
}

bool under_any(const fs::path& path, const std::vector<fs::path>& list) {
    return std::any_of(list.begin(), list.end(), [&](const fs::path& root) { return lies_under(path, root); });
}

// Where a write at `link` lands: the link followed, hop by hop, then canonicalised with
// its missing tail (a dangling link is followed to the file it would create).
std::optional<fs::path> link_target(fs::path link) {
    static constexpr int kMaxHops = 40;  // the kernel's own limit on links in one lookup
    for (int hop = 0; hop < kMaxHops; ++hop) {
        std::error_code ec;
        auto status = fs::symlink_status(link, ec);
        if (ec || !fs::is_symlink(status)) return canonical_with_missing_tail(link);
        auto target = fs::read_symlink(link, ec);
        if (ec) return std::nullopt;
        // A relative target counts from the folder that holds the link, not from the working
        // directory.
        link = target.is_absolute() ? target : link.parent_path() / target;
    }
    // Links that form a loop end here, and allows takes the missing target as a refusal.
    return std::nullopt;
}

}  // namespace

// Compares whole components, so "/data/videos2" does not lie under "/data/videos", while a folder
// lies under itself. It does not resolve links or "..", so both paths should be canonical already.
bool lies_under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator shows as an empty last element; it adds no component.
        if (f->empty() && std::next(f) == folder.end()) break;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Climbs until a parent can be resolved, then puts the missing names back. For "/data/new/a.mp4"
// with only "/data" present, missing collects "a.mp4" and "new", and the reverse walk appends
// "new" before "a.mp4".
std::optional<fs::path> canonical_with_missing_tail(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = without_trailing_separators(path);
    for (;;) {
        std::error_code ec;
        auto canonical = fs::canonical(current, ec);
        if (!ec) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
            return canonical;
        }
        auto name = current.filename();
        // A ".." behind a missing folder cannot be resolved by name alone, so the path is given
        // up.
        if (!is_plain_name(name)) return std::nullopt;
        missing.push_back(std::move(name));
        if (!current.has_parent_path()) {
            current = ".";
            continue;
        }
        auto parent = current.parent_path();
        if (parent == current) return std::nullopt;
        current = parent.empty() ? fs::path(".") : std::move(parent);
    }
}

bool is_confined() {
    auto& r = roots();
    std::shared_lock lock(r.mutex);
    return r.list.has_value();
}

// Returns a copy, so that allows can make its file system calls without holding the lock.
std::optional<std::vector<fs::path>> current_roots() {
    auto& r = roots();
    std::shared_lock lock(r.mutex);
    return r.list;
}

bool allows(const fs::path& given) {
    auto list = current_roots();
    if (!list) return true;
    // The system calls would stop at a NUL and change another path than the one checked.
    if (given.native().find('\0') != std::string::npos) return false;
    const fs::path path = without_trailing_separators(given);
    auto name = path.filename();
    if (!is_plain_name(name)) return false;
    auto parent = path.parent_path();
    if (parent.empty()) parent = ".";
    // Only the parent is resolved here. Resolving the whole path would hide that its last
    // component is a link, which is tested separately below.
    auto folder = canonical_with_missing_tail(parent);
    if (!folder) return false;
    auto joined = *folder / name;
    if (!under_any(joined, *list)) return false;
    std::error_code ec;
    // A link inside a permitted folder may lead outside it, so the place it points to has to be
    // permitted as well.
    if (fs::is_symlink(fs::symlink_status(joined, ec))) {
        auto target = link_target(joined);
        if (!target || !under_any(*target, *list)) return false;
    }
    return true;
}

std::expected<void, std::string> check(const fs::path& path) {
    if (allows(path)) return {};
    logging::get("velmora::library")
        ->warn("Velmora Dev refused a change of a file outside its own folders path={}", path.string());
    return std::unexpected(std::string(kRefusal));
}

std::expected<void, std::error_code> check_io(const fs::path& path) {
    // The value only has to be nonzero, since a zero code would read as success; the message is
    // the same for any value.
    if (auto allowed = check(path); !allowed) return std::unexpected(std::error_code(1, refusal_category()));
    return {};
}

std::expected<int, std::error_code> open_for_write(const fs::path& path, int flags, mode_t mode) {
    if (auto allowed = check_io(path); !allowed) return std::unexpected(allowed.error());
    // O_NOFOLLOW makes the open fail if the last component is a link, even one that allows
    // accepts. The caller owns the returned descriptor and has to close it.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return fd;
}

// Gives nothing for a folder that cannot be resolved and for one already listed, so a result means
// that this call added it.
std::optional<fs::path> push_root(std::vector<fs::path>& list, const fs::path& folder) {
    auto canonical = canonical_with_missing_tail(folder);
    if (!canonical) return std::nullopt;
    if (std::find(list.begin(), list.end(), *canonical) != list.end()) return std::nullopt;
    list.push_back(*canonical);
    return canonical;
}

std::optional<fs::path> add_root(const fs::path& folder) {
    auto& r = roots();
    std::unique_lock lock(r.mutex);
    if (!r.list) return std::nullopt;
    return push_root(*r.list, folder);
}

// Compares with the stored canonical form, so pass the path that add_root returned. Removing the
// last folder leaves the list empty, not absent: nothing is permitted then.
void remove_root(const fs::path& folder) {
    auto& r = roots();
    std::unique_lock lock(r.mutex);
    if (r.list) std::erase(*r.list, without_trailing_separators(folder));
}

// Builds the new list before taking the lock and replaces the old one whole. Folders that cannot
// be resolved are dropped.
void confine_to(std::span<const fs::path> folders) {
    std::vector<fs::path> list;
    for (const auto& folder : folders) push_root(list, folder);
    auto& r = roots();
    std::unique_lock lock(r.mutex);
    r.list = std::move(list);
}

void reset_for_tests() {
    auto& r = roots();
    std::unique_lock lock(r.mutex);
    r.list.reset();
}

}  // namespace velmora::library::file_rule
