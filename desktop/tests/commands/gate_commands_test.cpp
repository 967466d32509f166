#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "commands/gates.hpp"
#include "commands/library_fixture.hpp"
#include "support/fakes.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::commands::gates {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kTrack = numbered_id(0x10);
const std::string kOtherTrack = numbered_id(0x11);
const std::string kSession = numbered_id(0x20);

class GateCommands : public ::testing::Test {
protected:
    GateCommands() {
        shared->lib.set(f.lib);
        dispatcher.emplace(*shared, runner);
        add_gate_commands(*dispatcher);
        test_support::insert_track(f.conn(), kTrack, "Lonato");
        test_support::insert_track(f.conn(), kOtherTrack, "Adria");
    }

    std::expected<json, std::string> call(const std::string& name, const std::string& args) {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = args;
        c.respond = [&](app::Answer a) { got = std::move(a); };
        EXPECT_TRUE(dispatcher->dispatch(c)) << name;
        if (!got) return std::unexpected(std::string("no answer"));
        last_text = got->json;
        json value = json::parse(got->json);
        if (!got->ok) return std::unexpected(value.get<std::string>());
        return value;
    }
    std::expected<json, std::string> save(const std::string& gate) {
        return call("save_gate", R"({"gate":)" + gate + "}");
    }
    std::int64_t gate_rows() { return *test_support::sql_value<std::int64_t>(f.conn(), "SELECT count(*) FROM gates"); }

    testing::LibraryFixture f;
    std::shared_ptr<app::SharedValues> shared = std::make_shared<app::SharedValues>();
    testing::InlineRunner runner;
    std::optional<app::Dispatcher> dispatcher;
    std::string last_text;
};

TEST_F(GateCommands, SaveWithoutIdCreatesAndAnswersTheStoredGate) {
    auto saved = save(R"({"track_id":")" + kTrack +
                      R"(","name":"  Hairpin  ","lat":45,"lon":10.5,"heading_deg":0,"width_m":1,"colour":"red"})");
    ASSERT_TRUE(saved) << saved.error();
    const std::string id = (*saved)["id"];
    ASSERT_TRUE(uuid::parse(id));
    EXPECT_EQ(uuid::parse(id)->version(), 4);
    EXPECT_EQ(last_text, R"({"id":")" + id + R"(","track_id":")" + kTrack +
                             R"(","name":"Hairpin","lat":45.0,"lon":10.5,"heading_deg":0.0,"width_m":1.0})");

    // Saving that id again on another track updates the row; the answer is the row as stored.
    auto again = save(R"({"id":")" + id + R"(","track_id":")" + kOtherTrack +
                      R"(","name":"Chicane","lat":45,"lon":10.5,"heading_deg":359.9,"width_m":200})");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["track_id"], kTrack);
    EXPECT_EQ((*again)["name"], "Chicane");
    EXPECT_EQ(gate_rows(), 1);
}

TEST_F(GateCommands, ArgumentFormsAndTheirFailures) {
    const std::string t = kTrack;
    struct Case {
        const char* label;
        std::string gate;
        std::optional<std::string> error;  // none: saved
    } cases[] = {
        {"null id gets a new one", R"({"id":null,"track_id":")" + t + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})", {}},
        {"array form, null first", R"([null,")" + t + R"(","B",1,2,3,4])", {}},
        {"missing width", R"({"track_id":")" + t + R"(","name":"A","lat":1,"lon":2,"heading_deg":3})",
         "invalid args `gate` for command `save_gate`: missing field `width_m`"},
        {"text latitude", R"({"track_id":")" + t + R"(","name":"A","lat":"45","lon":2,"heading_deg":3,"width_m":4})",
         "invalid args `gate` for command `save_gate`: invalid type: string \"45\", expected f64"},
        {"six values", R"([null,")" + t + R"(","B",1,2,3])",
         "invalid args `gate` for command `save_gate`: invalid length 6, expected struct GateInput with 7 elements"},
        {"eight values", R"([null,")" + t + R"(","B",1,2,3,4,5])",
         "invalid args `gate` for command `save_gate`: invalid length 8, expected fewer elements in array"},
        {"a number", "5", "invalid args `gate` for command `save_gate`: invalid type: integer `5`, expected struct GateInput"},
        {"id not a UUID", R"({"id":"abc","track_id":")" + t + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})",
         "The gate's id is not valid."},
        {"track not a UUID", R"({"track_id":"lonato","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})",
         "The gate's track is not valid."},
        {"blank name", R"({"track_id":")" + t + R"(","name":"   ","lat":1,"lon":2,"heading_deg":3,"width_m":4})",
         "A gate needs a name."},
        {"heading 360", R"({"track_id":")" + t + R"(","name":"A","lat":1,"lon":2,"heading_deg":360,"width_m":4})",
         "The gate's direction must be at least 0 and less than 360 degrees."},
        {"latitude 91 first", R"({"track_id":")" + t + R"(","name":"A","lat":91,"lon":2,"heading_deg":360,"width_m":4})",
         "The gate's position is not a place on the map."},
        {"width 200.5", R"({"track_id":")" + t + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":200.5})",
         "The gate's width must be at least 1 m and at most 200 m."},
    };
    std::int64_t expected_rows = 0;
    for (const auto& c : cases) {
        auto r = save(c.gate);
        if (c.error) {
            ASSERT_FALSE(r) << c.label;
            EXPECT_EQ(r.error(), *c.error) << c.label;
        } else {
            ASSERT_TRUE(r) << c.label << ": " << r.error();
            ++expected_rows;
        }
        EXPECT_EQ(gate_rows(), expected_rows) << c.label;
    }
    auto missing = call("save_gate", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `gate` for command `save_gate`: command save_gate missing required key gate");
}

TEST_F(GateCommands, DeleteAnswersNullOrWhyNot) {
    auto saved = save(R"({"track_id":")" + kTrack + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})");
    ASSERT_TRUE(saved);
    const std::string id = (*saved)["id"];
    auto upper = id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto deleted = call("delete_gate", R"({"id":")" + upper + R"("})");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null()) << "the id is bound in its lower-case form";
    EXPECT_EQ(call("delete_gate", R"({"id":")" + id + R"("})").error(), "The gate is not in the library.");
    EXPECT_EQ(call("delete_gate", R"({"id":"abc"})").error(), "The gate's id is not valid.");
}

TEST_F(GateCommands, OptionsAnswerTheSessionsGatesOrWhyNot) {
    test_support::insert_session(f.conn(), kSession, {{"track_id", kTrack}});
    ASSERT_TRUE(save(R"({"track_id":")" + kTrack + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})"));
    auto options = call("gate_options", R"({"trackId":")" + kTrack + R"(","sessionId":")" + kSession + R"("})");
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ((*options)["drawn"].size(), 1u);
    EXPECT_TRUE((*options)["sector_notice"].is_null());
    EXPECT_EQ(call("gate_options", R"({"trackId":")" + kOtherTrack + R"(","sessionId":")" + kSession + R"("})").error(),
              "schema: the session does not belong to the requested track");
    EXPECT_EQ(call("gate_options", R"({"trackId":")" + kTrack + R"(","sessionId":"nope"})").error(),
              "The session is not in the library.");
}

TEST_F(GateCommands, APoisonedLibraryIsNotAvailable) {
    {
        auto guard = f.lib->lock();
        ASSERT_TRUE(guard);
        guard->poison();
    }
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"save_gate", R"({"gate":{"track_id":")" + kTrack + R"(","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4}})"},
             {"delete_gate", R"({"id":"abc"})"},
             {"gate_options", R"({"trackId":"a","sessionId":"b"})"}}) {
        EXPECT_EQ(call(name, args).error(), "The library is not available.") << name;
    }
}

}  // namespace
}  // namespace velmora::commands::gates
