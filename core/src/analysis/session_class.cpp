/*
 * Looks a text up in a fixed table whose declared size must equal its number of entries, since a
 * spare slot would make the empty text a valid class.
 */
#include "analysis/session_class.hpp"

#include <algorithm>
#include <array>

namespace velmora::session_class {
namespace {

constexpr std::array<std::string_view, 16> kClasses = {
    "ok",        "kz",        "dd",        "kz2",        "mini",          "senior", "junior",
    "t4_mini",   "pre_mini",  "cs55_rka",  "ok_junior",  "t4_junior",     "t4_senior",
    "t4_bambino", "t4_senior_168", "other",
};

}  // namespace

bool is_session_class(std::string_view text) {
    return std::find(kClasses.begin(), kClasses.end(), text) != kClasses.end();
}

}  // namespace velmora::session_class
