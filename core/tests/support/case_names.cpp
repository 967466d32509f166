/*
 * Reduces free text to an identifier of ASCII letters, digits and single underscores, in one pass
 * over its bytes.
 */
#include "support/case_names.hpp"

namespace velmora::test_support {

std::string case_name(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            gap = true;
            continue;
        }
        // The underscore waits until a kept character follows, so "+a - b!" gives "a_b" with none
        // at either end.
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += c;
    }
    return out.empty() ? std::string("empty") : out;
}

std::string indexed_case_name(std::size_t index, std::string_view text) {
    return std::to_string(index) + "_" + case_name(text);
}

}  // namespace velmora::test_support
