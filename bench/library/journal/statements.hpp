#pragma once
// The statements the library runs on a connection while a piece of work runs: each one goes
// through the connection's prepare (most from its cache), where the fault hook sees it. With
// VELMORA_BENCH_STATEMENTS set in the environment, the texts are also printed to stderr with
// how often each ran, most frequent first, to see where a figure comes from.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::bench_journal {

template <class F>
double statements_in(library::db::Connection& conn, F&& f) {
    std::size_t n = 0;
    const bool listed = std::getenv("VELMORA_BENCH_STATEMENTS") != nullptr;
    std::map<std::string, std::size_t, std::less<>> texts;
    conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        ++n;
        if (listed) {
            const auto it = texts.find(sql);
            if (it == texts.end()) texts.emplace(std::string(sql), 1);
            else ++it->second;
        }
        return std::nullopt;
    });
    f();
    conn.set_fault_hook(nullptr);
    if (listed) {
        std::vector<std::pair<std::size_t, std::string_view>> rows;
        for (const auto& [text, count] : texts) rows.emplace_back(count, text);
        std::ranges::sort(rows, [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [count, text] : rows)
            std::fprintf(stderr, "%6zu  %.*s\n", count, static_cast<int>(std::min<std::size_t>(text.size(), 300)),
                         text.data());
        std::fprintf(stderr, "%6zu  in all\n", n);
    }
    return static_cast<double>(n);
}

}  // namespace velmora::bench_journal
