#pragma once
// Names of the cases of parameterised tests, so that a failure names its case instead of
// printing the bytes of its parameter. Test names take letters, digits and "_" only.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::test_support {

// The text with each run of other characters turned into one "_", none at either end
// ("a pass, beside the line" gives "a_pass_beside_the_line"); "empty" when nothing is left.
std::string case_name(std::string_view text);

// For cases known by a text that may reduce to the same name as another's ("+3" and "-3"):
// the row's index first, then the text's name ("4_3").
std::string indexed_case_name(std::size_t index, std::string_view text);

// The name generator of tables whose cases carry a `name`.
struct NameOfCase {
    template <class Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.name);
    }
};

}  // namespace velmora::test_support
