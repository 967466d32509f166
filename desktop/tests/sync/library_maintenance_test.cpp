// The caller of the library maintenance: the pass runs over the shared library and stamps its
// purge clock; a poisoned library ends it before anything is touched.
#include <gtest/gtest.h>

#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "library/store/library.hpp"
#include "startup/library_maintenance.hpp"
#include "support/fresh_library.hpp"
#include "support/temp_dir.hpp"

namespace velmora::startup {
namespace {

TEST(LibraryMaintenancePass, StampsThePurgeClockAndPassesOverAPoisonedLibrary) {
    velmora::testing::TempDir dir;
    app::AppLibrary lib{program::box_library(test_support::fresh_library(dir.path() / "library.sqlite"))};
    const auto stamp = [&] {
        auto guard = lib.lock();
        return auth::get_setting((**guard)->connection(), "trash_purge_clock").value();
    };
    ASSERT_FALSE(stamp());
    library_maintenance_pass(lib);
    const auto first = stamp();
    EXPECT_TRUE(first);

    {
        auto guard = lib.lock();
        guard->poison();
    }
    library_maintenance_pass(lib);  // neither a crash nor a wait
    EXPECT_TRUE(lib.is_poisoned());
}

}  // namespace
}  // namespace velmora::startup
