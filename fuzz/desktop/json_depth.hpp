#pragma once
// The depth of a parsed value, for the fuzz targets that compare a bounded reading with a plain one.
#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::fuzz {

// The deepest level of `value`, walked without recursion; 0 for a scalar.
inline int depth_of(const nlohmann::json& value) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> open{{&value, 0}};
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        if (!at->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *at) open.push_back({&child, depth + 1});
    }
    return deepest;
}

}  // namespace velmora::fuzz
