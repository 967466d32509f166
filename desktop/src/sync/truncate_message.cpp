/*
 * Repairs the text to valid UTF-8 before measuring it; the dots come on top of max_bytes, at most
 * 2003 bytes by default.
 */
#include "sync/truncate_message.hpp"

#include "base/text.hpp"

namespace velmora::sync {

std::string truncate_message(std::string_view text, std::size_t max_bytes) {
    std::string valid = text::to_valid_utf8(text);
    if (valid.size() <= max_bytes) return valid;
    std::string out(text::cut_at_char_boundary(valid, max_bytes));
    out += "...";
    return out;
}

}  // namespace velmora::sync
