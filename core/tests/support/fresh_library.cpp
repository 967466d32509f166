/*
 * Builds one library file per process on the first call, under a mutex, then copies that file to
 * the caller's path and opens the copy. If the first build throws, built stays false and the next
 * call tries again.
 */
#include "fresh_library.hpp"

#include <mutex>
#include <stdexcept>

#include "library_builder.hpp"

namespace velmora::test_support {

library::Library fresh_library(const std::filesystem::path& path) {
    static std::mutex mutex;
    static TempDir folder;
    static bool built = false;
    const auto model = folder / "library.sqlite";
    {
        std::lock_guard lock(mutex);
        if (!built) {
            // Closing the only connection checkpoints the write-ahead log into the file.
            auto made = library::Library::open(model);
            if (!made) throw std::runtime_error(made.error().text());
            built = true;
        }
    }
    // The copy needs no lock: once built is set, this function only reads the model file.
    std::filesystem::copy_file(model, path, std::filesystem::copy_options::overwrite_existing);
    auto opened = library::Library::open(path);
    if (!opened) throw std::runtime_error(opened.error().text());
    return std::move(*opened);
}

}  // namespace velmora::test_support
