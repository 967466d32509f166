#pragma once
// Unwraps a parser's result in a test: the value, or an empty one after a failed expectation;
// the error's sentence, or a marker after a failed expectation when it parsed.
#include <expected>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "formats/parse_error.hpp"

namespace velmora::test_support {

template <class T>
T parsed_or_empty(std::expected<T, ParseError> got) {
    EXPECT_TRUE(got) << got.error().text();
    return got ? std::move(*got) : T{};
}

template <class T>
std::string parse_error_text(const std::expected<T, ParseError>& got) {
    EXPECT_FALSE(got);
    return got ? std::string("(parsed)") : got.error().text();
}

}  // namespace velmora::test_support
