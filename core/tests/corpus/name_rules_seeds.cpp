/*
 * Turns a handful of names into byte seeds: composed and combining accents, a zero-width space, a
 * bar between fields, and bytes such as FF and C0 that UTF-8 forbids.
 */
#include "corpus/registry.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

VELMORA_FUZZ_SEEDS(name_rules) {
    return {
        {"wifi_name", bytes("velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-AUG12_003.xrk")},
        {"accents", bytes("Circuit d'\xC3\x8Ele|Jos\xC3\xA9  P\xC3\xA9rez (2nd)")},
        {"decomposed", bytes("E\xCC\x81vinco\xE2\x80\x8B")},
        {"clock", bytes("2024-05-12|2:30 PM")},
        {"bad_utf8", bytes("Race \xFF\xC0\x80 12")},
    };
}
