/*
 * Checks how a pilot is chosen from three optional names, tried in the order typed, mapped, racer.
 * resolve_pilot gives the first name that is not blank, with its outer blanks removed, together
 * with the source it came from, and pilot_source_text gives that source as a fixed word.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/pilot_attribution.hpp"

namespace velmora::pilot_attribution {
namespace {

struct PilotCase {
    const char* name;
    // Absent and blank are separate inputs here, and both must give way to the next name.
    std::optional<std::string_view> typed, mapped, racer;
    std::optional<std::string> pilot;
    PilotSource source;
};

TEST(PilotAttribution, TheFirstNameThatSaysSomethingWins) {
    const PilotCase cases[] = {
        {"typed wins, trimmed", "  Ana Lopez ", "Mapped", "Racer", "Ana Lopez", PilotSource::Manual},
        {"blank typed name gives way", "   ", "Mapped", "Racer", "Mapped", PilotSource::Mapping},
        {"no assignment: the file's racer", std::nullopt, std::nullopt, "Racer", "Racer", PilotSource::Device},
        {"blank assignment gives way", std::nullopt, "\t", " Racer", "Racer", PilotSource::Device},
        {"tabs, line breaks and ideographic spaces are blank", "\t\n", "\u3000", "\r\n\u3000", std::nullopt,
         PilotSource::None},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, PilotSource::None},
        {"inner blanks and case stay", std::nullopt, "  jOSÉ  de la Cruz", std::nullopt, "jOSÉ  de la Cruz",
         PilotSource::Mapping},
    };
    for (const auto& c : cases) {
        // Name and source are compared together: a right name credited to the wrong input fails,
        // and having no name goes with PilotSource::None.
        const PilotChoice p = resolve_pilot(c.typed, c.mapped, c.racer);
        EXPECT_EQ(p.pilot, c.pilot) << c.name;
        EXPECT_EQ(p.source, c.source) << c.name;
    }
}

TEST(PilotAttribution, SourceTexts) {
    EXPECT_EQ(pilot_source_text(PilotSource::Manual), "manual");
    EXPECT_EQ(pilot_source_text(PilotSource::Mapping), "mapping");
    EXPECT_EQ(pilot_source_text(PilotSource::Device), "device");
    EXPECT_EQ(pilot_source_text(PilotSource::None), "none");
}

}  // namespace
}  // namespace velmora::pilot_attribution
