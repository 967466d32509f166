// The day's answer text is written straight from the stored columns; it must be byte for byte
// the compact text of the day's answer trees, which stay the reference. The days here are
// random: every group set and unset, stamps from waiting edits, from waiting creations and
// from the cloud's images (odd and broken ones among them), deleted and refused readings, and
// texts with unicode, control characters and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/store/settings.hpp"
#include "library/track_log/track_log.hpp"
#include "support/library_test.hpp"

namespace velmora::library::track_log {
namespace {

using Text = std::optional<std::string>;

constexpr std::int64_t kNow = 1'714'564'800'000;  // 2024-05-01T12:00:00Z
const Scope kScope{"https://cloud.example/api/v1", "user-1"};
// Shares the server address with kScope and differs in the user alone, so a query that forgot the
// account would mix their rows.
const Scope kOther{"https://cloud.example/api/v1", "user-2"};
constexpr const char* kDay = "2024-05-01";

// Draws everything from one generator, so a seed replays its day. That holds within one build: the
// standard leaves the distribution's method to the library and the order in which arguments are
// evaluated to the compiler, and several draws stand side by side in one argument list.
class Random {
public:
    explicit Random(std::uint32_t seed) : gen_(seed) {}
    // Gives 0 to n - 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    // True for the lowest draws: 25 percent is 0 to 24 out of 0 to 99.
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& pool) {
        // The pool must not be empty. The result refers into it, so a pool written in the call
        // itself lives just until that statement ends and the text has to be copied there.
        return pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))];
    }
    std::int64_t int64() { return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(gen_); }

private:
    std::mt19937 gen_;
};

// The text with a NUL inside is given its length, since a plain literal would end at that byte.
// Three others are not valid UTF-8: bytes that never occur in it, a two-byte letter cut in half,
// and an encoded surrogate. Both ways of writing the answer have to treat them alike.
const std::vector<std::string> kTexts{
    "", "plain", "Ana", "é ü 漢字 🏁", "quote\" back\\slash /", std::string("nul\0byte", 8), "ctl\x01\x1f\n\t\r\b\f",
    "\xff\xfe not utf-8", "cut \xc3", "\xed\xa0\x80 surrogate", "mechanic", "2024-05-01T09:30:00Z"};
// Holds times with and without fractions and offsets, the edges of the calendar, a date that does
// not exist and texts that are no times at all, so that the fallbacks are taken too.
const std::vector<std::string> kTimes{"2024-05-01T09:30:00Z", "2024-05-01T10:00:00.123456+02:00",
                                      "2024-05-01T23:59:59.999Z", "2024-04-30T22:00:00.000Z", "2024-05-01 10:00",
                                      "not a time", "", "-0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z",
                                      "2024-02-30T10:00:00Z", "2024-05-01T08:00:00Z"};
// Stored JSON whose compact form may differ from its own text: inner blanks, 2.50, 1E-7, escapes,
// a repeated key. The numbers include both ends of the 64-bit integers, one beyond them, and
// 1e400, which no double can hold. The broken ones cover columns that do not parse.
const std::vector<std::string> kJson{"[]",
                                     "[{\"id\":\"a\",\"measure\":\"note\",\"text_value\":\"x\"}]",
                                     " [ 1 , 2.50 , -0.0 , 1e2 , 1E-7 ] ",
                                     "[1e400,-1e400]",
                                     "{\"b\":1,\"a\":{\"d\":[true,false,null],\"c\":\"\\u00e9\\ud83c\\udfc1\"}}",
                                     "{\"a\":1,\"a\":2}",
                                     "[\"\\u0000\\u001f\\\"\\\\\\/\"]",
                                     "18446744073709551615",
                                     "-9223372036854775808",
                                     "123456789012345678901234567890",
                                     "[\"\xff\"]",
                                     "\"é 漢字\"",
                                     "[1,",
                                     "nul",
                                     "",
                                     "true",
                                     "null",
                                     "12.0"};

// Fills the tables directly with SQL and not through the library's own writes, because those would
// refuse the odd and broken values this test is after.
class DayText : public test_support::LibraryTest {
protected:
    // A starting value that the test replaces for each seed.
    Random r{1};
    // Runs on across seeds, so no two edits share an id. A seed run on its own thus gives the same
    // rows except for these numbers.
    int edits = 0;

    Text text_or_null(int percent_null = 40) { return r.chance(percent_null) ? Text{} : Text{r.pick(kTexts)}; }
    Text time_or_null(int percent_null = 40) {
        if (r.chance(percent_null)) return Text{};
        // The remaining 15 percent are arbitrary texts, so a time column may also hold control
        // characters or invalid UTF-8.
        return r.chance(85) ? Text{r.pick(kTimes)} : Text{r.pick(kTexts)};
    }
    std::string json_text() { return r.chance(30) ? std::string("[]") : r.pick(kJson); }

    // The helpers return void because ASSERT_TRUE leaves the function with a plain return when it
    // fails.
    void reading(const Scope& scope, const std::string& id, const Text& cloud_id, const std::string& day) {
        const std::vector<std::string> ways{"typed", "photo", "speech", "import", "mark"};
        const std::vector<std::string> roles{"driver", "mechanic", "other"};
        const std::optional<std::int64_t> memory = r.chance(50) ? std::nullopt : std::optional(r.int64());
        // Drawn ahead because the name and role below depend on it: without a confirmation both
        // are null, with one either may still be.
        const Text confirmed_at = time_or_null(50);
        // Values go in by position, so the 36 of them must keep the order of the column list. The
        // offset is mostly below(1681) - 840, which is -840 to 840; in a fifth of the rows it is
        // any int64.
        ASSERT_TRUE(conn().execute(
            "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, way_in, "
            "read_by, entered_at, entered_device_id, picture_time, device_clock, clock_source, device_memory, "
            "entered_by_name, entered_by_role, read_values, \"values\", person_time, spoken_time, person_driver_id, "
            "person_kart_profile_id, placed_by, person_session_id, confirmed_at, confirmed_by_name, confirmed_by_role, "
            "tag, note_for, deleted, delete_applied_at, local_deleted_at, refused, refused_code, edit_refused, "
            "edit_refused_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36)",
            scope.base_url, scope.account_user_id, id, cloud_id, day,
            r.chance(20) ? r.int64() : std::int64_t{r.below(1681) - 840}, r.pick(ways), text_or_null(),
            r.chance(90) ? r.pick(kTimes) : r.pick(kTexts), r.pick(kTexts), time_or_null(), text_or_null(),
            r.chance(70) ? std::string("phone") : r.pick(kTexts), memory, r.pick(kTexts), r.pick(roles), json_text(),
            json_text(), time_or_null(50), text_or_null(70), text_or_null(60), text_or_null(60),
            std::string(r.chance(70) ? "rule" : "person"), text_or_null(60), confirmed_at,
            confirmed_at ? text_or_null(20) : Text{}, confirmed_at && r.chance(80) ? Text{r.pick(roles)} : Text{},
            text_or_null(60), text_or_null(60), std::int64_t{r.chance(25) ? 1 : 0}, time_or_null(70), time_or_null(80),
            text_or_null(85), text_or_null(50), text_or_null(85), text_or_null(50)));
    }

    // The key may be a reading's own id or its cloud id, as a waiting edit can be filed under
    // either.
    void waiting_edit(const Scope& scope, const std::string& key) {
        // "create" is listed twice to come up twice as often as the others, and "other" is a group
        // the readings do not have.
        const std::vector<std::string> groups{"create", "create", "facts", "values", "time",  "pair",
                                              "place",  "confirm", "tag",  "deleted", "other"};
        const std::string group = r.pick(groups);
        std::string value;
        if (group == "create") {
            const std::vector<std::string> members{"", "\"tag\":null", "\"tag\":{\"tag\":\"x\"}", "\"tag\":\"x\"",
                                                   "\"tag\":0", "\"time\":null", "\"time\":{\"person_time\":null}",
                                                   "\"time\":[]", "\"facts\":{}"};
            const std::vector<std::string> odd{"[]", "null", "{", "\"tag\"", "{\"tag\":\"\xff\"}",
                                               "{\"time\":1e400}", "{ \"tag\" : 1 , \"tag\" : null }"};
            if (r.chance(80)) {
                std::vector<std::string> chosen;
                // The count is drawn once, before the first round, and is 0 to 3.
                for (int i = r.below(4); i > 0; --i) {
                    const std::string& m = r.pick(members);
                    // An empty pick adds nothing; joined in, it would leave a stray comma. The
                    // same member may be picked twice, which gives a repeated key.
                    if (!m.empty()) chosen.push_back(m);
                }
                value = "{" + fmt::format("{}", fmt::join(chosen, ",")) + "}";
            } else {
                value = r.pick(odd);
            }
        } else if (group == "deleted") {
            // Two real booleans, a number and a text that merely resemble one, and a cut word that
            // does not parse.
            value = r.pick(std::vector<std::string>{"true", "false", "true", "1", "\"true\"", "tru"});
        } else {
            value = json_text();
        }
        ASSERT_TRUE(conn().execute(
            "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, created_at, "
            "base_url, account_user_id) VALUES (?1, 'track_log_entry', ?2, ?3, ?4, '{}', 'edit', ?5, ?6, ?7)",
            fmt::format("edit-{:05}", ++edits), key, group, value, r.chance(90) ? r.pick(kTimes) : r.pick(kTexts),
            scope.base_url, scope.account_user_id));
    }

    // Images are written for kScope alone and under the cloud id. The stamp is an object of 0 to 4
    // members in three cases out of four; the rest split evenly between odd JSON, the text null
    // among it, and no stamp at all.
    void image(const std::string& cloud_id, const std::string& group) {
        const std::vector<std::string> members{
            "\"edit_time\":\"2024-05-01T10:00:00.000Z\"", "\"edit_device\":\"phone-1\"", "\"edit_id\":\"e-1\"",
            "\"edit_id\":7", "\"edit_time\":null", "\"edit_device\":{\"b\":1,\"a\":[1.0]}", "\"other\":1",
            "\"edit_device\":\"é 🏁\""};
        Text stamp;
        if (r.chance(75)) {
            std::vector<std::string> chosen;
            for (int i = r.below(5); i > 0; --i) chosen.push_back(r.pick(members));
            stamp = "{" + fmt::format("{}", fmt::join(chosen, ",")) + "}";
        } else if (r.chance(50)) {
            stamp = r.pick(std::vector<std::string>{"[]", "\"x\"", "{", "null"});
        }
        ASSERT_TRUE(conn().execute(
            "INSERT OR REPLACE INTO sync_server_images (base_url, account_user_id, record_type, record_id, group_name, "
            "value, stamp, record_revision) VALUES (?1, ?2, 'track_log_entry', ?3, ?4, ?5, ?6, ?7)",
            kScope.base_url, kScope.account_user_id, cloud_id, group, json_text(), stamp, std::int64_t{r.below(50)}));
    }

    void random_day(int readings) {
        const std::vector<std::string> groups{"facts", "values", "time", "pair", "place", "confirm", "tag", "deleted"};
        // In one day out of five the device id stays unset, which works because the test deletes
        // that setting before each seed.
        if (r.chance(80)) {
            ASSERT_TRUE(write_setting(conn(), "device_id", r.pick(kTexts)));
        }
        for (int i = 0; i < readings; ++i) {
            // The index at the end keeps ids apart even when the random part repeats. The second
            // form puts odd texts, invalid UTF-8 among them, into the id itself.
            std::string id = r.chance(85) ? fmt::format("{:08x}-0000-4000-8000-{:012}", r.below(1 << 30), i)
                                          : fmt::format("{}-{}", r.pick(kTexts), i);
            if (i == 0 && r.chance(10)) id.clear();  // ids are unique per scope, the empty one too
            Text cloud_id;
            // Sometimes the cloud id equals the reading's own id, so one key leads to the same
            // reading both ways.
            if (r.chance(60)) cloud_id = r.chance(10) ? id : fmt::format("cloud-{}", i);
            const std::string day = r.chance(90) ? std::string(kDay) : std::string("2024-05-02");
            reading(r.chance(95) ? kScope : kOther, id, cloud_id, day);
            // Filed under kScope even when the reading belongs to kOther, so some edits there have
            // no reading of their own.
            for (int n = r.below(4); n > 0; --n) waiting_edit(kScope, r.chance(70) || !cloud_id ? id : *cloud_id);
            // The reverse case: an edit of the other account that carries the same id.
            if (r.chance(5)) waiting_edit(kOther, id);
            // Images and revisions are keyed by the cloud id, so a reading without one has
            // neither.
            if (cloud_id) {
                for (const auto& g : groups)
                    if (r.chance(60)) image(*cloud_id, g);
                if (r.chance(80)) {
                    ASSERT_TRUE(conn().execute(
                        "INSERT OR REPLACE INTO sync_records (base_url, account_user_id, record_type, record_id, "
                        "record_revision) VALUES (?1, ?2, 'track_log_entry', ?3, ?4)",
                        kScope.base_url, kScope.account_user_id, *cloud_id, r.int64()));
                }
            }
        }
    }
};

TEST_F(DayText, IsTheCompactTextOfTheDaysAnswersOnRandomDays) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        // Names the seed in a failure message, so that the failing day can be built again.
        SCOPED_TRACE(fmt::format("seed {}", seed));
        r = Random(seed);
        // Clears what the previous seed left. Of the settings only device_id goes, so whatever
        // else the library keeps there stays.
        ASSERT_TRUE(conn().execute_batch("DELETE FROM track_log_entries; DELETE FROM sync_journal; "
                                         "DELETE FROM sync_server_images; DELETE FROM sync_records; "
                                         "DELETE FROM settings WHERE key = 'device_id';"));
        random_day(1 + r.below(40));
        // Half of the runs move the clock far into the past or future. A quarter of an int64 stays
        // within about 2.3e18, so adding kNow cannot overflow.
        const std::int64_t now = kNow + (r.chance(50) ? 0 : r.int64() / 4);
        // The day is read for both accounts, which also covers days with few readings or none.
        for (const Scope& scope : {kScope, kOther}) {
            auto tree = entries_of_day(conn(), scope, kDay, now);
            ASSERT_TRUE(tree) << tree.error().text();
            auto text = entries_of_day_text(conn(), scope, kDay, now);
            ASSERT_TRUE(text) << text.error().text();
            // The tree goes through the general writer and the text comes straight from the
            // columns; equal bytes show that the short way adds and loses nothing.
            ASSERT_EQ(*text, json_text::compact(*tree));
        }
    }
}

}  // namespace
}  // namespace velmora::library::track_log
