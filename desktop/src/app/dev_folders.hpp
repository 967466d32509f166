#pragma once
// The development build ("Velmora Dev") keeps to its own folders and never changes a file of
// the installed build.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::media {
class MediaRoots;
}

namespace velmora::app {

inline constexpr std::string_view kDevRefusal = "Velmora Dev does not change the files of the installed Velmora.";

struct DevFolders {
    std::vector<std::filesystem::path> own;        // folders in which this build may change files
    std::vector<std::filesystem::path> installed;  // folders of the installed build, never changed
    std::optional<std::filesystem::path> shared_video_dir;
};

struct DevFolderInputs {
    std::filesystem::path app_data;
    std::optional<std::filesystem::path> app_config;  // none: the data folder stands in
    std::filesystem::path library_dir;
    std::filesystem::path video_dir;  // the one in force
    std::filesystem::path installed_app_data;
    std::optional<std::filesystem::path> installed_default_library;
    std::optional<std::filesystem::path> shared_video_dir;
    std::optional<std::filesystem::path> shared_library_dir;
};

// The own and installed folders; a candidate that overlaps an installed folder either way is
// logged and left out.
DevFolders dev_folders(const DevFolderInputs& in);

// Puts the file rule in force with the own folders, lets the media protocol show the shared
// video folder, and logs the limits.
void apply_confinement(const DevFolders& folders, media::MediaRoots& roots);

// Whether `new_dir` may become the library or video folder. Always in the installed build
// (`dev` absent).
std::expected<void, std::string> check_folder_change(const std::optional<DevFolders>& dev,
                                                     const std::filesystem::path& current_dir,
                                                     const std::filesystem::path& new_dir);

// A folder admitted for the length of one folder change: dropped before `commit`, it is taken
// out of the file rule's roots again.
class AdmittedFolder {
public:
    // In the development build adds `new_dir` to the roots; in the installed build holds nothing.
    static AdmittedFolder admit(const std::optional<DevFolders>& dev, const std::filesystem::path& new_dir);
    AdmittedFolder(AdmittedFolder&& o) noexcept : root_(std::move(o.root_)) { o.root_.reset(); }
    AdmittedFolder(const AdmittedFolder&) = delete;
    AdmittedFolder& operator=(const AdmittedFolder&) = delete;
    AdmittedFolder& operator=(AdmittedFolder&&) = delete;
    ~AdmittedFolder();
    // The change completed: the root stays.
    void commit() { root_.reset(); }
    const std::optional<std::filesystem::path>& root() const { return root_; }

private:
    explicit AdmittedFolder(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}
    std::optional<std::filesystem::path> root_;
};

}  // namespace velmora::app
