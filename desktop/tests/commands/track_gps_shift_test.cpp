/*
 * Runs the saving, reading and capability check of a track's GPS shift against a library fixture
 * and a scripted cloud. A save checks the shift, the track id, the cached track and the sign-in,
 * sends a PUT or a DELETE, and writes the tracks row only once the cloud's answer has been
 * validated. Tests queue answers by method and path before the call, then look at the row, the
 * link table, the requests sent and the ids whose generations were bumped. A track may have one id
 * locally and another in the cloud, and several tests turn on which of the two a request uses.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/library_fixture.hpp"
#include "commands/track_gps_shift.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::commands::track_gps_shift {
namespace {

using test_support::numbered_id;
using test_support::sql_value;

const std::string kLocal = numbered_id(0x10);
const std::string kCloudTrack = numbered_id(0x11);
// The session and the link rows inserted below share this base and the user "u", so those links
// belong to the signed-in account.
const std::string kBase = "https://cloud.example/api/v1";

// The sign-in and the cloud's answers, scripted per method and path.
class FakeCloud final : public CloudAccess {
public:
    std::optional<Session> session = Session{kBase, "u", "t"};
    bool current = true;
    std::map<std::string, std::deque<SendOutcome>> answers;  // "PUT /admin/..." → outcomes in order
    // Each entry is the key, followed by a space and the body when the request has one.
    std::vector<std::string> sent;
    // Holds the ids of the latest bump only, since each call overwrites the list.
    std::vector<std::string> bumped;
    bool expired = false;

    // Appends to the queue of that key, so repeated calls script successive answers; assigning to
    // answers[key] directly replaces whatever was left.
    void answer(const std::string& key, int status, std::string body = "{}") {
        answers[key].push_back(CloudAnswer{status, std::move(body)});
    }
    std::optional<Session> active_session() override { return session; }
    bool is_current(const Session&) override { return current; }
    SendOutcome send(const Session&, const CloudRequest& r) override {
        const std::string key = r.method + " " + r.path;
        sent.push_back(key + (r.body ? " " + *r.body : ""));
        auto& queue = answers[key];
        // A request nobody scripted, or whose answers are used up, gets a 404 instead of failing
        // the test, so a forgotten answer shows up as the "cannot be verified" error or
        // "not_found".
        if (queue.empty()) return CloudAnswer{404, ""};
        // Copied out first, because pop_front destroys the element.
        auto o = queue.front();
        queue.pop_front();
        return o;
    }
    // The write runs before this returns, and the result tells the caller whether it ran at all.
    bool write_if_current(const Session&, const std::function<void()>& write) override {
        if (!current) return false;
        write();
        return true;
    }
    void bump_generations(const std::vector<std::string>& ids) override { bumped = ids; }
    void mark_expired(const Session&, ::velmora::library::db::Connection&) override { expired = true; }
};

// lat and lon are pasted in as raw JSON, which lets a test pass null or a quoted string as well as
// a number.
std::string shift_body(const std::string& id, const char* lat, const char* lon) {
    return R"({"id":")" + id + R"(","gps_shift_lat":)" + lat + R"(,"gps_shift_lon":)" + lon + "}";
}

class TrackGpsShift : public ::testing::Test {
protected:
    TrackGpsShift() { test_support::insert_track(f.conn(), kLocal, "Lonato"); }
    // A value is sent as a PUT; nullopt removes the shift with a DELETE.
    std::expected<nlohmann::ordered_json, std::string> save(std::optional<gps_shift::GpsShift> shift) {
        return save_track_gps_shift(*f.lib, cloud, kLocal, shift);
    }
    // Without coalesce a NULL in either column would turn the whole concatenation into NULL, and
    // half a shift could not be told from none.
    std::string cached() {
        return *sql_value<std::string>(f.conn(),
                                       "SELECT coalesce(gps_shift_lat, 'null') || ',' || coalesce(gps_shift_lon, "
                                       "'null') FROM tracks WHERE id = ?1",
                                       kLocal);
    }
    testing::LibraryFixture f;
    FakeCloud cloud;
};

TEST_F(TrackGpsShift, ChecksComeBeforeAnythingIsSent) {
    // Just over the limit. The limit itself is allowed: the next test saves a latitude of exactly
    // 0.01.
    EXPECT_EQ(save(gps_shift::GpsShift{0.0101, 0}).error(), "a GPS shift must be at most 0.01 degrees in each direction");
    // Comparisons with NaN are false, so a plain "greater than 0.01" check would not catch it; it
    // has an error of its own.
    EXPECT_EQ(save(gps_shift::GpsShift{std::nan(""), 0}).error(), "a GPS shift must be a finite number of degrees");
    EXPECT_EQ(save_track_gps_shift(*f.lib, cloud, "abc", std::nullopt).error(), "The track id is not valid.");
    // A well-formed id with no row in tracks, unlike "abc", which fails on its form.
    EXPECT_EQ(save_track_gps_shift(*f.lib, cloud, numbered_id(0x99), std::nullopt).error(),
              "This track is not in this computer's cache. Sync tracks and try again.");
    cloud.session.reset();
    EXPECT_EQ(save(std::nullopt).error(), "Sign in to the cloud first.");
    EXPECT_TRUE(cloud.sent.empty());

    // A missing argument is no error: it reads as no shift, the value that makes a save remove the
    // correction.
    EXPECT_EQ(read_shift(nullptr).value(), std::nullopt);
    // Both an array in the order lat, lon and an object with named fields are read. The temporary
    // JSON lives until the end of the full expression, long enough for the pointer to stay valid.
    EXPECT_EQ(read_shift(&*std::make_unique<nlohmann::json>(nlohmann::json::parse("[0.005,-0.002]"))).value(),
              (gps_shift::GpsShift{0.005, -0.002}));
    const auto short_array = nlohmann::json::parse("[0.005]");
    EXPECT_EQ(read_shift(&short_array).error(), "invalid length 1, expected struct GpsShift with 2 elements");
    const auto no_lon = nlohmann::json::parse(R"({"lat":0.005})");
    EXPECT_EQ(read_shift(&no_lon).error(), "missing field `lon`");
}

TEST_F(TrackGpsShift, ASavedShiftIsCachedAsTheCloudAnswersIt) {
    cloud.answer("PUT /admin/tracks/" + kLocal + "/gps-shift", 200, shift_body(kLocal, "0.01", "-0.005"));
    // Plants a link to another cloud id. The save still tries the track's own id first, and once
    // the cloud accepts that id the link is deleted.
    test_support::run(f.conn(), "INSERT INTO track_cloud_links VALUES ('" + kBase + "', 'u', '" + kLocal + "', '" +
                                    kCloudTrack + "', '2024-01-01T00:00:00.000Z')");
    // Given a value so that the clearing can be seen below.
    test_support::run(f.conn(), "UPDATE tracks SET sectors = '{}'");
    auto r = save(gps_shift::GpsShift{0.01, -0.005});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"track_id":")" + kLocal + R"(","gps_shift_lat":0.01,"gps_shift_lon":-0.005})");
    EXPECT_EQ(cloud.sent.front(), "PUT /admin/tracks/" + kLocal + R"(/gps-shift {"lat":0.01,"lon":-0.005})");
    EXPECT_EQ(cached(), "0.01,-0.005");
    EXPECT_EQ(*sql_value<std::int64_t>(f.conn(), "SELECT count(*) FROM track_cloud_links"), 0);
    EXPECT_EQ(*sql_value<std::int64_t>(f.conn(), "SELECT sectors IS NULL FROM tracks"), 1) << "a removed link clears sectors";
    EXPECT_EQ(cloud.bumped, std::vector<std::string>{kLocal});

    // The answer to a removal carries only the id; the absent shift fields are cached as NULL.
    cloud.answer("DELETE /admin/tracks/" + kLocal + "/gps-shift", 200, R"({"id":")" + kLocal + R"("})");
    auto removed = save(std::nullopt);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->dump(), R"({"track_id":")" + kLocal + R"(","gps_shift_lat":null,"gps_shift_lon":null})");
    EXPECT_EQ(cached(), "null,null");
}

TEST_F(TrackGpsShift, ATrackKnownUnderAnotherCloudIdIsFoundThroughItsSessions) {
    // The way to the cloud's id: the uploaded session names its cloud copy 0x30, and that copy's
    // track_id is kCloudTrack.
    test_support::insert_session(f.conn(), numbered_id(0x20),
                                 {{"track_id", kLocal}, {"cloud_id", numbered_id(0x30)}, {"sync_state", std::string("uploaded")}});
    cloud.answer("GET /sessions/" + numbered_id(0x30), 200,
                 R"({"id":")" + numbered_id(0x30) + R"(","track_id":")" + kCloudTrack + R"("})");
    // The id in the answer has to match the one in the request path, here the cloud's, while the
    // shift is cached on the local row.
    cloud.answer("PUT /admin/tracks/" + kCloudTrack + "/gps-shift", 200, shift_body(kCloudTrack, "0.001", "0.002"));
    auto r = save(gps_shift::GpsShift{0.001, 0.002});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cached(), "0.001,0.002");
    EXPECT_EQ(sql_value<std::string>(f.conn(), "SELECT cloud_track_id FROM track_cloud_links"), kCloudTrack);
    // Both ids are bumped, where a track known under its own id bumped just that one.
    EXPECT_EQ(cloud.bumped, (std::vector<std::string>{kLocal, kCloudTrack}));
}

TEST_F(TrackGpsShift, CloudAnswersThatAreNotCached) {
    const std::string put = "PUT /admin/tracks/" + kLocal + "/gps-shift";
    // The shift sent is valid in each case, so the error comes from the answer; "too large" shows
    // that the cloud's values pass the same limit as the user's.
    struct Case {
        const char* label;
        SendOutcome outcome;
        std::string error;
    } cases[] = {
        {"another track", CloudAnswer{200, shift_body(kCloudTrack, "0.001", "0.001")},
         "The cloud returned a different track. Refresh before trying again."},
        {"too large", CloudAnswer{200, shift_body(kLocal, "0.02", "0.001")},
         "a GPS shift must be at most 0.01 degrees in each direction"},
        {"half a shift", CloudAnswer{200, shift_body(kLocal, "0.001", "null")},
         "The cloud returned an incomplete correction. Refresh before trying again."},
        {"a text shift", CloudAnswer{200, shift_body(kLocal, "\"x\"", "0.001")},
         "The cloud returned an invalid correction. Refresh before trying again."},
        {"unreadable", CloudAnswer{200, "nope"},
         "The cloud's save response could not be read. Refresh the track before trying again."},
        {"not admin", CloudAnswer{403, ""}, "This cloud account is not an administrator."},
        {"server error", CloudAnswer{500, ""}, "The cloud refused the adjustment (status 500 Internal Server Error)."},
        {"time-out", NoAnswer::Timeout, "This computer cannot reach the cloud. Connect and try again."},
        {"other failure", NoAnswer::Other, "The cloud request failed. Try again later."},
    };
    for (const auto& c : cases) {
        // Replaces the queue, so no case can pick up an answer left by an earlier one.
        cloud.answers[put] = {c.outcome};
        EXPECT_EQ(save(gps_shift::GpsShift{0.001, 0.001}).error(), c.error) << c.label;
        // The cases share one database, so a rejected answer that was cached would fail here and
        // in the cases after it.
        EXPECT_EQ(cached(), "null,null") << c.label;
    }
    const std::string del = "DELETE /admin/tracks/" + kLocal + "/gps-shift";
    cloud.answers[del] = {CloudAnswer{401, ""}};
    EXPECT_EQ(save(std::nullopt).error(), "Your sign-in expired. Sign in again.");
    EXPECT_TRUE(cloud.expired);
    // The fake only notes the expiry and keeps its session, so this save still reaches the cloud.
    // With no link or uploaded session to lead to another id, the 404 is final.
    cloud.answers[del] = {CloudAnswer{404, ""}};
    EXPECT_EQ(save(std::nullopt).error(),
              "This track cannot be verified in the connected cloud. Sync recordings and tracks, then try again.");
}

TEST_F(TrackGpsShift, Capability) {
    // The capability is read off the status of this admin request; the empty bodies show that
    // nothing else in the answer is needed.
    const std::string probe = "GET /admin/tracks/" + kLocal + "/line-proposals";
    struct Case {
        SendOutcome outcome;
        const char* state;
    } cases[] = {{CloudAnswer{200, ""}, "available"}, {CloudAnswer{403, ""}, "not_admin"},
                 {CloudAnswer{500, ""}, "unavailable"}, {NoAnswer::Connect, "offline"},
                 {NoAnswer::Held, "offline"},          {CloudAnswer{401, ""}, "signed_out"},
                 {CloudAnswer{404, ""}, "not_found"}};
    for (const auto& c : cases) {
        cloud.answers[probe] = {c.outcome};
        EXPECT_EQ(track_gps_capability(*f.lib, cloud, kLocal).value(), c.state) << c.state;
    }
    EXPECT_EQ(track_gps_capability(*f.lib, cloud, "abc").error(), "The track id is not valid.");
    // Without a session the state is decided before the id is looked at, so the "abc" refused just
    // above now gets an answer.
    cloud.session.reset();
    EXPECT_EQ(track_gps_capability(*f.lib, cloud, "abc").value(), "signed_out") << "signed out: any id";

    cloud.session = Session{kBase, "u", "t"};
    test_support::run(f.conn(), "INSERT INTO track_cloud_links VALUES ('" + kBase + "', 'u', '" + kLocal + "', '" +
                                    kCloudTrack + "', '2024-01-01T00:00:00.000Z')");
    // The track's own id is unknown to the cloud, so "available" can only come from asking again
    // under the linked id.
    cloud.answers[probe] = {CloudAnswer{404, ""}};
    cloud.answer("GET /admin/tracks/" + kCloudTrack + "/line-proposals", 200);
    EXPECT_EQ(track_gps_capability(*f.lib, cloud, kLocal).value(), "available");
}

TEST(TrackGpsShiftStatus, CodeAndReasonPhrase) {
    EXPECT_EQ(status_text(500), "(status 500 Internal Server Error)");
    // A code without a known phrase is given alone, with no space left before the bracket.
    EXPECT_EQ(status_text(418), "(status 418)");
}

}  // namespace
}  // namespace velmora::commands::track_gps_shift
