#pragma once
// A test fixture over a fresh library in a temporary folder, for tests that read and write
// its tables directly.
#include <gtest/gtest.h>

#include "support/journal_builder.hpp"

namespace velmora::test_support {

class LibraryTest : public ::testing::Test {
protected:
    TempLibrary temp;
    library::db::Connection& conn() { return temp.conn(); }
};

}  // namespace velmora::test_support
