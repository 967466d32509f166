#pragma once
// JSON texts that nest as deep as a test needs, for the readers that bound their nesting.
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// `levels` arrays one inside the other, or as many objects, each the one member "a" of the
// one around it.
inline std::string nested_text(int levels, bool objects = false) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    if (levels > 0) text += objects ? "{}" : "[]";
    for (int i = 1; i < levels; ++i) text += objects ? '}' : ']';
    return text;
}

// The object `fields` with one member more, "deep", nested `levels` below the object: the
// whole text nests levels + 1 deep.
inline std::string with_deep_member(const nlohmann::json& fields, int levels, bool objects = false) {
    std::string text = fields.dump();
    text.pop_back();
    return text + (fields.empty() ? "" : ",") + "\"deep\":" + nested_text(levels, objects) + "}";
}

}  // namespace velmora::testing
