#pragma once
// The real logger and camera files that some tests read. They are not part of the project:
// they lie read-only beside it (../shared/fixtures/real/, see README.md) and are never copied
// in. A test that needs them skips, naming the folder, when the folder is absent; in CI
// (CI=true), where the folder is always provided, its absence fails the test instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::test_support {

// VELMORA_FIXTURES_DIR of the environment when set, else the folder the build names.
inline std::filesystem::path real_fixtures_dir() {
    if (const char* given = std::getenv("VELMORA_FIXTURES_DIR"); given && *given) return given;
    return VELMORA_FIXTURES_DIR;
}

inline bool real_fixtures_required() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// The path of one real file.
inline std::filesystem::path real_fixture(std::string_view name) { return real_fixtures_dir() / name; }

}  // namespace velmora::test_support

// At the start of a test that reads the real file `name`: skips the test (or fails it in CI)
// when the folder of the real files is absent, and fails it when the folder lacks the file.
#define VELMORA_NEED_REAL_FIXTURE(name)                                                                          \
    do {                                                                                                         \
        const std::filesystem::path velmora_real_dir_ = ::velmora::test_support::real_fixtures_dir();            \
        std::error_code velmora_real_ec_;                                                                        \
        if (!std::filesystem::is_directory(velmora_real_dir_, velmora_real_ec_)) {                               \
            if (::velmora::test_support::real_fixtures_required())                                               \
                FAIL() << "CI=true, but the folder of the real test files " << velmora_real_dir_                 \
                       << " is missing";                                                                         \
            GTEST_SKIP() << "the folder of the real test files " << velmora_real_dir_                            \
                         << " is missing (set VELMORA_FIXTURES_DIR to it; see README.md)";                       \
        }                                                                                                        \
        ASSERT_TRUE(std::filesystem::exists(velmora_real_dir_ / (name), velmora_real_ec_))                       \
            << "the real test file " << (name) << " is missing from " << velmora_real_dir_;                      \
    } while (0)
