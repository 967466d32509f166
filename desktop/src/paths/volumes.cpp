/*
 * Measures free space and finds the name of the volume that holds a folder. An existing folder is
 * resolved and matched against the mount table; the mount's source is then looked for among the
 * volume labels, with the mount point's last component as the fallback name. For a path that is
 * not an existing folder, only its text is used.
 */
#include "paths/volumes.hpp"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::paths {
namespace fs = std::filesystem;
namespace {

// Mount table fields escape blanks, tabs, newlines and backslashes as three octal digits.
std::string unescape_octal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // The first digit stops at 3 so that the value fits one byte. "\040" gives 0 * 64 + 4
            // * 8 + 0 = 32, a blank.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Label names escape unsafe bytes as "\xHH".
std::string unescape_hex(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or invalid escape is kept as it stands; "\x20" gives 2 * 16 + 0 = 32, a
        // blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
            out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        // Whole components are compared, so "/media/usb" holds "/media/usb/a" but not
        // "/media/usb2".
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::optional<std::string> label_of(const std::string& source, const fs::path& labels_dir) {
    std::error_code ec;
    // Label entries are links to device nodes, so both sides are resolved before they are
    // compared. A source that names no existing path gives no label.
    const auto source_canon = fs::canonical(source, ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator it(labels_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const auto target = fs::canonical(it->path(), lec);
        if (!lec && target == source_canon) return unescape_hex(it->path().filename().string());
    }
    return std::nullopt;
}

}  // namespace

std::expected<FreeSpace, IoError> free_bytes(const fs::path& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) {
        return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
    }
    const auto frag = static_cast<std::uint64_t>(s.f_frsize);
    // `f_bavail` leaves out blocks reserved for privileged users. Both counts are in units of
    // `f_frsize`: 1000 blocks of 4096 bytes are 4096000 bytes.
    return FreeSpace{frag * static_cast<std::uint64_t>(s.f_bavail), frag * static_cast<std::uint64_t>(s.f_blocks)};
}

fs::path nearest_existing_ancestor(const fs::path& path) {
    fs::path cur = path;
    for (;;) {
        std::error_code ec;
        if (fs::exists(cur, ec)) return cur;
        // The root is its own parent, so without this test the climb would never end; a relative
        // path runs out of parents and gives ".".
        if (!cur.has_parent_path() || cur.parent_path() == cur) return ".";
        cur = cur.parent_path();
    }
}

std::optional<MountEntry> mount_for(const fs::path& path, std::string_view mountinfo) {
    std::optional<MountEntry> best;
    std::size_t best_depth = 0;
    std::istringstream in{std::string(mountinfo)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5) continue;
        // The optional fields vary in number, so the source is found from the "-" mark. In "36 25
        // 8:1 / /media/usb rw - ext4 /dev/sdb1 rw" the mark is word 6 and the source word 8,
        // counted from 0.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        const fs::path mp(unescape_octal(f[4]));
        if (!within(path, mp)) continue;
        const std::size_t d = depth(mp);
        // A deeper mount point wins: "/" has depth 1, "/home" has 2. On a tie the later line wins,
        // as a later mount covers an earlier one at the same place.
        if (!best || d >= best_depth) {
            best = MountEntry{unescape_octal(f[dash + 2]), mp};
            best_depth = d;
        }
    }
    return best;
}

VolumeFacts volume_facts_with(const fs::path& path, std::string_view mountinfo, const fs::path& labels_dir) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        const auto canon = fs::canonical(path, ec);
        if (ec) return {};
        const auto mount = mount_for(canon, mountinfo);
        if (!mount) return {};
        VolumeFacts facts;
        facts.boot = mount->mount_point == "/";
        // The mount point "/" has an empty file name, so without a label the boot volume stays
        // nameless.
        if (auto label = label_of(mount->source, labels_dir)) facts.name = *label;
        else if (auto last = mount->mount_point.filename().string(); !last.empty()) facts.name = last;
        return facts;
    }
    // "/media/u/USB/clips" splits into "/", "media", "u", "USB" and "clips", so index 3 is the
    // volume's name; "/run/media" shifts it to 4.
    std::vector<std::string> parts;
    for (const auto& c : path) parts.push_back(c.string());
    // parts[0] is "/" for an absolute path.
    if (parts.size() >= 4 && parts[0] == "/" && parts[1] == "media") return {parts[3], false};
    if (parts.size() >= 5 && parts[0] == "/" && parts[1] == "run" && parts[2] == "media") return {parts[4], false};
    if (parts.size() >= 3 && parts[0] == "/" && parts[1] == "mnt") return {parts[2], false};
    return {};
}

VolumeFacts volume_facts(const fs::path& path) {
    // The table is read anew at each call, so later mounts are seen. If it cannot be read, the
    // text is empty and no mount matches.
    return volume_facts_with(path, read_file("/proc/self/mountinfo"), "/dev/disk/by-label");
}

}  // namespace velmora::paths
