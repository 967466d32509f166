/*
 * Carries one boolean, the main window's maximized flag, from one run to the next.
 * restore_window_state reads the file at start-up, applies the flag through WindowControl and
 * hands back a WindowStateFile. remember_maximized_state then needs that object on each window
 * event and passes it to persist_maximized_state, where the locked `last` value decides whether
 * the disk is touched. Both outer functions log their failures and report none to the caller.
 */
#include "app/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <nlohmann/json.hpp>

#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "platform/interfaces.hpp"

namespace velmora::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop";

// The file rule is asked before the stream exists, because opening with trunc would already empty
// the file.
std::expected<void, std::string> write_file(const fs::path& p, std::string_view content) {
    if (auto ok = library::file_rule::check_io(p); !ok) return std::unexpected(ok.error().message());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a full disk may show up only here. The destructor would close
    // too, but nobody could then test the result.
    out.close();
    // A stream can fail without setting errno; EIO then stands in, so the message is not the text
    // for "no error".
    if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    return {};
}

}  // namespace

std::expected<bool, std::string> read_maximized_state(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; the same read is tried again.
            if (errno == EINTR) continue;
            // Kept aside because close may overwrite errno before the message is built.
            const int err = errno;
            ::close(fd);
            return std::unexpected(std::error_code(err, std::generic_category()).message());
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // With exceptions switched off, bad JSON gives a discarded value, which is not a boolean. An
    // empty file, a cut-off "fal" and the number 0 therefore all end as true on the next line.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_boolean()) return true;
    return value.get<bool>();
}

// The lock is held from the comparison to the rename, so two callers cannot write the same
// temporary file at once.
std::expected<void, std::string> persist_maximized_state(WindowStateFile& file, bool maximized) {
    auto guard = file.last.lock();
    if (!guard) return std::unexpected(std::string("the window preference lock is poisoned"));
    // Resize events come in bursts; while the flag stays the same, each costs one comparison and
    // no disk access.
    if (**guard == maximized) return {};
    if (file.path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file.path.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    // The suffix is appended to the file name, so the temporary file sits in the same folder. The
    // rename then stays within one file system and replaces the old file in one step: a reader
    // sees the old flag or the new one, never half a word.
    fs::path tmp = file.path;
    tmp += ".tmp";
    if (auto w = write_file(tmp, maximized ? "true" : "false"); !w) return w;

    std::string failure;
    if (auto a = library::file_rule::check_io(tmp); !a) failure = a.error().message();
    else if (auto b = library::file_rule::check_io(file.path); !b) failure = b.error().message();
    else {
        std::error_code ec;
        fs::rename(tmp, file.path, ec);
        // `last` changes only once the rename has succeeded. After a failure it keeps the old
        // value, so the next event with the same flag tries again.
        if (!ec) {
            **guard = maximized;
            return {};
        }
        failure = ec.message();
    }
    if (library::file_rule::allows(tmp)) {
        // A separate error code, so that a failed clean-up does not replace the reason already
        // held in `failure`.
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }
    return std::unexpected(failure);
}

std::shared_ptr<WindowStateFile> restore_window_state(const std::optional<fs::path>& config_dir,
                                                      platform::WindowControl& windows) {
    std::shared_ptr<WindowStateFile> file;
    // Stays true when there is no configuration folder or the read fails, so the window is
    // maximized in those cases as well.
    bool flag = true;
    if (!config_dir) {
        desktop_log::warn(kTarget, "could not resolve the window state path", {{"error", "no home folder"}});
    } else {
        const fs::path path = *config_dir / "window-state.json";
        if (auto read = read_maximized_state(path); read) {
            flag = *read;
        } else {
            desktop_log::warn(kTarget, "could not read saved maximized window state",
                              {{"error", read.error()}, {"path", path}});
        }
        // Made after a failed read too, with true as the last value; the first write then comes
        // when the window reports that it is not maximized.
        file = std::make_shared<WindowStateFile>(path, flag);
    }
    if (flag && windows.exists(kMainWindow)) {
        if (auto m = windows.maximize(kMainWindow); !m) {
            desktop_log::warn(kTarget, "could not restore maximized window state", {{"error", m.error()}});
        }
    }
    return file;
}

void remember_maximized_state(std::string_view label, WindowEvent event, WindowStateFile* file,
                              platform::WindowControl& windows) {
    // A null `file` is what restore_window_state answers without a configuration folder; nothing
    // is remembered in that run.
    if (event == WindowEvent::Other || label != kMainWindow || !file) return;
    auto minimized = windows.is_minimized(label);
    if (!minimized) {
        desktop_log::warn(kTarget, "could not read minimized window state", {{"error", minimized.error()}});
        return;
    }
    auto fullscreen = windows.is_fullscreen(label);
    if (!fullscreen) {
        desktop_log::warn(kTarget, "could not read fullscreen window state", {{"error", fullscreen.error()}});
        return;
    }
    // The saved flag is left as it was: a maximized window that is then minimized and closed still
    // has "true" in the file.
    if (*minimized || *fullscreen) return;
    auto maximized = windows.is_maximized(label);
    if (!maximized) {
        desktop_log::warn(kTarget, "could not read maximized window state", {{"error", maximized.error()}});
        return;
    }
    if (auto saved = persist_maximized_state(*file, *maximized); !saved) {
        desktop_log::warn(kTarget, "could not persist maximized window state",
                          {{"error", saved.error()}, {"maximized", *maximized}});
    }
}

}  // namespace velmora::app
