// The display formats and language commands on the real set-up step and library.
#include <gtest/gtest.h>

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "auth/auth.hpp"
#include "auth/cloud_state.hpp"
#include "commands/formats.hpp"
#include "commands/language.hpp"
#include "library/store/library.hpp"
#include "support/program_fixture.hpp"

namespace velmora {
namespace {

using nlohmann::json;

class PreferencesCommands : public testing::ProgramFixture {
protected:
    // The formats copy and the remembered language live as long as the process, so they are
    // emptied before start(); otherwise a choice made by an earlier test would still be seen here.
    PreferencesCommands() {
        account::FormatsCopy::process().remember({});
        language::remember_choice(std::nullopt);
        start();
        commands::formats::add_formats_commands(*dispatcher);
        commands::language::add_language_commands(*dispatcher);
    }
    // Takes the library's lock for the length of the call. A test that holds the lock itself reads
    // through its own connection instead.
    std::optional<std::string> setting(std::string_view key) {
        auto lib = shared->lib.get();
        auto guard = lib->lock();
        return auth::get_setting((**guard)->connection(), key).value();
    }
    void put(std::string_view key, std::string_view value) {
        auto lib = shared->lib.get();
        auto guard = lib->lock();
        // A failed ASSERT in a helper returns from the helper only; the test body goes on, with
        // the failure recorded.
        ASSERT_TRUE(auth::put_setting((**guard)->connection(), key, value));
    }
    std::size_t events_named(std::string_view name) {
        std::lock_guard lock(events.mutex);
        return static_cast<std::size_t>(
            std::count_if(events.sent.begin(), events.sent.end(), [&](const auto& s) { return s.event == name; }));
    }
};

TEST_F(PreferencesCommands, ChoosingFormatsStoresPendsAndTells) {
    EXPECT_EQ(call("choose_formats").error(), "no date format, no time format and no pressure unit to choose");
    // h24 is a supported format, yet it is not stored, as the check further down shows: one bad
    // value refuses the whole choice before anything is written.
    EXPECT_EQ(call("choose_formats", {{"timeFormat", "h24"}, {"pressureUnit", "kPa"}}).error(),
              "unsupported pressure_unit: kPa");
    // An empty text counts as a format that was given and is refused, unlike a key left out.
    EXPECT_EQ(call("choose_formats", {{"dateFormat", ""}}).error(), "unsupported date_format: ");
    EXPECT_FALSE(setting("time_format"));

    EXPECT_EQ(call("choose_formats", {{"dateFormat", "ymd"}, {"pressureUnit", "bar"}}).value(), true);
    EXPECT_EQ(events_named("formats-changed"), 1u);
    EXPECT_EQ(call("formats_state").value(), (json{{"date_format", "ymd"}, {"pressure_unit", "bar"}, {"time_format", nullptr}}));
    const json pending = json::parse(*setting("formats_pending"));
    // Both fields of one choice share its time and number; signed out, no account.
    EXPECT_EQ(pending["date_format"]["choice_seq"], 1);
    EXPECT_EQ(pending["pressure_unit"]["choice_seq"], 1);
    EXPECT_EQ(pending["date_format"]["chosen_at"], pending["pressure_unit"]["chosen_at"]);
    EXPECT_TRUE(pending["date_format"]["base_url"].is_null());
    // A send time is fixed only when the choice is about to be sent, so a fresh choice has none.
    EXPECT_FALSE(pending["date_format"].contains("sent_chosen_at"));
    EXPECT_FALSE(pending.contains("time_format"));

    // The same value again changes nothing and tells nobody.
    EXPECT_EQ(call("choose_formats", {{"dateFormat", "ymd"}}).value(), false);
    EXPECT_EQ(events_named("formats-changed"), 1u);
}

TEST_F(PreferencesCommands, ChoiceNumbersGrowPastTheStoredOneAndAccountIsRecorded) {
    // The counter says 7 but a waiting choice already has 9. The next number must be above both,
    // hence 10; an 8 would sort the new choice before the older one.
    put("formats_choice_seq", " 7 ");
    put("formats_pending",
        R"({"time_format":{"value":"h12","base_url":null,"user_id":null,"chosen_at":"2024-01-01T00:00:00Z","monotonic_ms":null,"boot_id":null,"choice_seq":9}})");
    // The session's base URL ends in a slash and a space. The record gets it without either, so
    // that it compares equal to other spellings of the same account.
    shared->cloud.get()->set_signed_in_with(
        auth::CloudSession{"https://c.example/api/v1/ ", "a@example.com", "A", "u1", "t", std::nullopt}, false);
    EXPECT_EQ(call("choose_formats", {{"dateFormat", "mdy"}}).value(), true);
    const json pending = json::parse(*setting("formats_pending"));
    EXPECT_EQ(pending["date_format"]["choice_seq"], 10);
    EXPECT_EQ(pending["date_format"]["base_url"], "https://c.example/api/v1");
    EXPECT_EQ(pending["date_format"]["user_id"], "u1");
    EXPECT_EQ(pending["time_format"]["choice_seq"], 9);
    // The counter catches up with the number just given, so later choices go on from 10 even once
    // the pending record is gone.
    EXPECT_EQ(*setting("formats_choice_seq"), "10");
}

TEST_F(PreferencesCommands, AnUnreadablePendingRecordIsRemovedWhole) {
    put("formats_pending",
        R"({"date_format":{"value":"ymd","chosen_at":"2024-01-01T00:00:00Z"},"time_format":{"value":"h25","chosen_at":"2024-01-01T00:00:00Z"}})");
    // The h25 makes the stored record unreadable as a whole, so the well-formed date format beside
    // it goes too. The new choice then starts a record of its own.
    EXPECT_EQ(call("choose_formats", {{"pressureUnit", "psi"}}).value(), true);
    const json pending = json::parse(*setting("formats_pending"));
    EXPECT_FALSE(pending.contains("date_format"));
    EXPECT_TRUE(pending.contains("pressure_unit"));
}

TEST_F(PreferencesCommands, StoredButPendingOtherValueIsChosenAgain) {
    // The setting already says ymd while mdy is still waiting to be sent. Comparing with the
    // setting alone would call this no change, and the account would later be given mdy.
    put("date_format", "ymd");
    put("formats_choice_seq", "3");
    put("formats_pending", R"({"date_format":{"value":"mdy","chosen_at":"2024-01-01T00:00:00.5Z","choice_seq":3}})");
    EXPECT_EQ(call("choose_formats", {{"dateFormat", "ymd"}}).value(), true);
    // The choice made again is a new one, so it takes the number after 3 and replaces the waiting
    // mdy.
    EXPECT_EQ(json::parse(*setting("formats_pending"))["date_format"]["choice_seq"], 4);
}

TEST(ChosenAtText, TrimsTheFraction) {
    // Milliseconds in, UTC text out: .123 keeps its digits, .120 loses the trailing zero, and a
    // whole second loses the point as well.
    EXPECT_EQ(account::chosen_at_text(1'700'000'000'123).value(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(account::chosen_at_text(1'700'000'000'120).value(), "2023-11-14T22:13:20.12Z");
    EXPECT_EQ(account::chosen_at_text(1'700'000'000'000).value(), "2023-11-14T22:13:20Z");
}

TEST_F(PreferencesCommands, LanguageChoiceIsStoredPendingAndRemembered) {
    EXPECT_EQ(call("choose_language", {{"language", "fr"}}).error(), "unsupported language: fr");
    // Codes are compared exactly, so an upper-case spelling of a supported language is refused.
    EXPECT_EQ(call("choose_language", {{"language", "ES"}}).error(), "unsupported language: ES");
    EXPECT_EQ(call("language_state").value(), (json{{"choice", nullptr}}));
    EXPECT_EQ(call("choose_language", {{"language", "es"}}).value(), true);
    EXPECT_EQ(call("language_state").value(), (json{{"choice", "es"}}));
    EXPECT_EQ(*setting("language"), "es");
    const json pending = json::parse(*setting("language_pending"));
    EXPECT_EQ(pending["language"], "es");
    EXPECT_TRUE(pending["base_url"].is_null());
    EXPECT_EQ(call("choose_language", {{"language", "es"}}).value(), false);
    EXPECT_TRUE(call("report_language", {{"language", "en"}}).value().is_null());
    // The reported language is the one used for requests, even though es was chosen just before.
    EXPECT_EQ(language::request_language(), "en");
    EXPECT_EQ(call("report_language", {{"language", "de"}}).error(), "unsupported language: de");
}

TEST_F(PreferencesCommands, AccountLanguageWaitsForALocalChoiceAndAdoptsASignedOutOne) {
    // The lock is held to the end of the test, so everything below goes through conn and not
    // through the fixture's helpers.
    auto lib = shared->lib.get();
    auto guard = lib->lock();
    auto& conn = (**guard)->connection();
    // A choice made while signed out is adopted by the account; its value waits.
    ASSERT_TRUE(language::choose(conn, "es", std::nullopt, UtcTime{1'700'000'000, 5}));
    // Nothing is taken from the account, because the choice made while signed out is adopted and
    // es is still to be sent.
    EXPECT_EQ(language::apply_account_value(conn, "https://c.example/api/v1/", "u1", "en").value(), std::nullopt);
    const auto adopted = language::pending(conn).value();
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->base_url, "https://c.example/api/v1");
    // The UtcTime above holds 5 nanoseconds after the second, which takes all nine digits to
    // write.
    EXPECT_EQ(adopted->chosen_at, "2023-11-14T22:13:20.000000005Z");
    // Another account's pending choice goes; the account's value is taken.
    EXPECT_EQ(language::apply_account_value(conn, "https://c.example/api/v1", "u2", "en").value(), "en");
    EXPECT_FALSE(language::pending(conn).value());
    EXPECT_EQ(language::remembered_choice(), "en");
    // A record given a key twice does not read and is removed.
    ASSERT_TRUE(auth::put_setting(conn, "language_pending",
                                  R"({"language":"en","language":"es","chosen_at":"2024-01-01T00:00:00Z"})"));
    // Both values are supported languages; the repeated key alone makes the record unreadable.
    // Reading it is also what deletes it, so the check of the row has to come after this call.
    EXPECT_FALSE(language::pending(conn).value());
    EXPECT_FALSE(auth::get_setting(conn, "language_pending").value());
}

}  // namespace
}  // namespace velmora
