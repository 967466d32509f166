/*
 * Checks how a session's file name, standard name and label are formed from text that users and
 * devices supply. The standard name joins the date with whichever of time, track, driver and
 * device file survive their own clean-up, using underscores. Track and driver pass through the
 * slug rules, while the device file name keeps more of its form. Labels are trimmed, checked for
 * control characters and length, and can be split into a text and a number.
 */
#include <gtest/gtest.h>

#include "session/session_label.hpp"
#include "session/session_name.hpp"

namespace velmora {
namespace {

using session_name::device_filename;
using session_name::slug;
using session_name::standardised_session_name;

// The prefix is 16 bytes and the UUID 36, so the next hyphen sits at byte 52 and the name starts
// at 53. If nothing follows that hyphen the name is left whole, so the result is not emptied by
// stripping.
TEST(DeviceFilename, StripsTheWifiPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-AUG12_003.xrk", "AUG12_003.xrk"},
        {"velmora-mychron-0F8C2E1A-3B4D-4C5E-8F90-A1B2C3D4E5F6-x", "x"},  // either case
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-", "velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-"},
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6", "velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6"},
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5fg-run.xrk",
         "velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5fg-run.xrk"},  // not a UUID
        {"velmora-mychron-0f8c2e1a03b4d-4c5e-8f90-a1b2c3d4e5f6-run.xrk",
         "velmora-mychron-0f8c2e1a03b4d-4c5e-8f90-a1b2c3d4e5f6-run.xrk"},  // hyphen missing
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6_run.xrk",
         "velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6_run.xrk"},  // byte 52 is not "-"
        {"velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-../x", "../x"},  // kept; paths reduce it later
        {"AUG12_003.xrk", "AUG12_003.xrk"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(device_filename(name), expected) << name;
}

TEST(Slug, FoldsAndBreaks) {
    // Accents fold to plain letters, ß becomes ss, and apostrophes vanish without a break. Other
    // runs of characters turn into one "-", with none at the ends. The limit is 32 bytes: a word
    // running past it is dropped back to the last "-" at 16 or later, as at 27 in the Kartzentrum
    // case. With no such "-" the word is cut at 32.
    const std::pair<const char*, const char*> cases[] = {
        {"Circuit d'Île", "Circuit-dIle"},
        {"José  Pérez", "Jose-Perez"},
        {"  Straße  ", "Strasse"},
        {"O\u2019Brien", "OBrien"},
        {"Ærø Øster", "r-ster"},  // Æ, ø and Ø are breaks
        {"--Kart--Club--", "Kart-Club"},
        {"!!!", ""},
        {"日本 Suzuka", "Suzuka"},
        {"A×B÷C", "A-B-C"},
        {"Internationales Kartzentrum Nordheide-Ostmark", "Internationales-Kartzentrum"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"},  // 40 letters
        {"Short-name Then-a-very-long-wordxyzzy", "Short-name-Then-a-very-long"},  // cut at the "-" at 27
        {"Abc-Defghijklmnopqrstuvwxyz0123456789", "Abc-Defghijklmnopqrstuvwxyz01234"},  // "-" before 16
        {"aaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaa-bbbbbbbbbbbbbbbb"},  // "-" at 15
        {"aaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa"},                // "-" at 16 exactly
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef ghi", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"},  // byte 32 a break
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde ghi", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"},   // trailing "-" dropped
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(slug(text), expected) << text;
}

// Runs the naming with a date and any of the four optional parts.
std::optional<std::string> name_of(CalendarDate date, std::optional<xrk_parser::ClockTime> time,
                                   std::optional<std::string_view> track, std::optional<std::string_view> driver,
                                   std::optional<std::string_view> file) {
    session_name::SessionNameParts parts;
    parts.date = date;
    parts.start_time = time;
    parts.track_name = track;
    parts.driver_name = driver;
    parts.device_filename = file;
    return standardised_session_name(parts);
}

TEST(StandardisedName, Parts) {
    const CalendarDate may12{2024, 5, 12};
    const auto none = std::nullopt;
    // The seconds are left out of the time. The file name loses its slash but keeps the blank and
    // the dot, since it is not made into a slug.
    EXPECT_EQ(name_of(may12, xrk_parser::ClockTime{14, 30, 59}, "Circuit d'Île", "José  Pérez", "MyChron/run 1.xrk"),
              "2024-05-12_1430_Circuit-dIle_Jose-Perez_MyChronrun 1.xrk");
    // "?!" leaves an empty slug, and a date with nothing beside it makes no name.
    EXPECT_EQ(name_of(may12, none, "?!", none, none), std::nullopt);
    EXPECT_EQ(name_of(may12, none, none, none, none), std::nullopt);
    // A time is enough to make a name, and its hour is padded to two digits.
    EXPECT_EQ(name_of(may12, xrk_parser::ClockTime{9, 5, 0}, none, none, none), "2024-05-12_0905");
    // An empty driver is left out together with its underscore.
    EXPECT_EQ(name_of(CalendarDate{987, 1, 2}, none, "Lonato", "", none), "0987-01-02_Lonato");
    // File names lose controls and slashes, then blanks at their ends, and are cut to 64 bytes
    // on a character boundary.
    EXPECT_EQ(name_of(may12, none, none, none, " \t a\\b\x01/c\u0085 "), "2024-05-12_abc");
    // Nothing remains once the slash and blanks are gone, so the file counts as missing.
    EXPECT_EQ(name_of(may12, none, none, none, " / "), std::nullopt);
    std::string long_name(63, 'a');
    // Cutting at 64 bytes would keep half of the é, so the whole letter goes and 63 bytes remain.
    long_name.append("é.xrk");  // é spans bytes 63 and 64
    std::string expected("2024-05-12_");
    expected.append(63, 'a');
    EXPECT_EQ(name_of(may12, none, none, none, long_name), expected);
}

TEST(Labels, Normalize) {
    using session_label::LabelError;
    using session_label::normalize_label;
    using R = std::expected<std::optional<std::string>, LabelError>;
    // A blank label is a success that holds no label, which is different from an error.
    const R none = std::optional<std::string>{};
    const R too_long = std::unexpected(LabelError{LabelError::Kind::TooLong});
    const R control = std::unexpected(LabelError{LabelError::Kind::ControlCharacter});
    // Forty characters in 80 bytes, so a limit counted in bytes would refuse it.
    const std::string forty_accents = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "é";
        return s;
    }();
    // Trimming comes first, so tabs and line breaks at the ends do no harm while those inside are
    // errors. The control test runs before the length test, which decides the error when a text
    // fails both.
    const std::pair<std::string, R> cases[] = {
        {"  Race 2  ", std::optional<std::string>("Race 2")},
        {"", none},
        {"   ", none},
        {"\u3000Race\u00A0", std::optional<std::string>("Race")},
        {std::string(40, 'a'), std::optional<std::string>(std::string(40, 'a'))},
        {forty_accents, std::optional<std::string>(forty_accents)},  // characters, not bytes
        {std::string(41, 'a'), too_long},
        {"Race\t1", control},
        {"Race\n1", control},
        {"Race\u00851", control},
        {"Race\x7f", control},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\tb", control},  // the control test comes first
        {"\tRace\n", std::optional<std::string>("Race")},  // trimmed away first
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_label(text), expected) << text;
    EXPECT_EQ(too_long.error().text(), "A label has at most 40 characters.");
    EXPECT_EQ(control.error().text(), "A label cannot hold line breaks or tabs.");
    // A missing label gives the same result as a blank one.
    EXPECT_EQ(session_label::normalize_optional_label(std::nullopt), none);
    EXPECT_EQ(session_label::normalize_optional_label(" x "), R(std::optional<std::string>("x")));
}

TEST(Labels, SplitNumbered) {
    using session_label::NumberedLabel;
    using session_label::split_numbered;
    // The number is the last one to six digits and needs a blank and some text before it. Leading
    // zeros are dropped, so 007 is 7, and seven digits are refused. Mixed blanks before the
    // number, the no-break space among them, are left out of the text, but a tab does not
    // separate.
    const std::pair<const char*, std::optional<NumberedLabel>> cases[] = {
        {"Race 2", NumberedLabel{"Race", 2}},
        {"Heat  12", NumberedLabel{"Heat", 12}},
        {"Race 007", NumberedLabel{"Race", 7}},
        {" Final 999999 ", NumberedLabel{"Final", 999999}},
        {"Race\u00A0 3", NumberedLabel{"Race", 3}},
        {"Race2", std::nullopt},
        {"2", std::nullopt},
        {"Race 1234567", std::nullopt},
        {"Race", std::nullopt},
        {"Race\t2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(split_numbered(text), expected) << text;
}

}  // namespace
}  // namespace velmora
