/*
 * Reads a feed page from text through the record codec and gives a record's groups in a fixed
 * order, filling in null where an entry lacks its value or stamp.
 */
#include "library/exchange/feed.hpp"

#include <algorithm>

namespace velmora::library::exchange {

FeedGroup feed_group_of(const nlohmann::json& entry) {
    FeedGroup g{nullptr, nullptr};
    if (!entry.is_object()) return g;
    if (const auto v = entry.find("value"); v != entry.end()) g.value = *v;
    if (const auto s = entry.find("stamp"); s != entry.end()) g.stamp = *s;
    return g;
}

std::vector<std::pair<std::string, FeedGroup>> FeedRecord::sorted_groups() const {
    std::vector<std::pair<std::string, FeedGroup>> out;
    if (!groups.is_object()) return out;
    for (const auto& [name, entry] : groups.items()) out.emplace_back(name, feed_group_of(entry));
    // Byte order, whatever order the object kept.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) {
                                                // Where char is signed, the byte 0xC3 would compare
                                                // as -61 and sort before 'a' (97); as unsigned char
                                                // it is 195 and sorts after it, on each platform
                                                // alike.
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });
    return out;
}

std::expected<PullPage, record_codec::Error> read_pull_page(std::string_view text) {
    return record_codec::from_text<PullPage>(text);
}

}  // namespace velmora::library::exchange
