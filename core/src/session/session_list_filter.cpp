/*
 * Turns a comma-separated filter text into a list of values and an "unassigned" flag. Both parsers
 * share one splitter, which hands them the trimmed pieces and keeps the special word out of the
 * list.
 */
#include "session/session_list_filter.hpp"

#include "base/text.hpp"

namespace velmora::session_list {

namespace {

// Calls `piece` for every trimmed, non-empty piece other than "unassigned"; answers the flag.
template <class F>
bool for_each_piece(std::string_view text, F&& piece) {
    bool unassigned = false;
    while (true) {
        const auto comma = text.find(',');
        // Without a comma, find gives npos and substr takes the rest, so the last piece is handled
        // before the return. "a,,b" yields a and b.
        const auto p = text::trim(text.substr(0, comma));
        if (!p.empty()) {
            if (text::equals_ignoring_ascii_case(p, "unassigned")) unassigned = true;
            else piece(p);
        }
        if (comma == std::string_view::npos) return unassigned;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

IdFilter parse_id_filter(std::optional<std::string_view> text) {
    IdFilter f;
    if (!text) return f;
    f.unassigned = for_each_piece(*text, [&](std::string_view p) {
        if (auto id = uuid::parse(p)) f.ids.push_back(*id);
    });
    return f;
}

TextFilter parse_text_filter(std::optional<std::string_view> text) {
    TextFilter f;
    if (!text) return f;
    f.unassigned = for_each_piece(*text, [&](std::string_view p) { f.texts.emplace_back(p); });
    return f;
}

}  // namespace velmora::session_list
