/*
 * Checks how recordings of one device are judged by comparing the device clock with the GPS time
 * seed. The difference, clock read as UTC minus GPS start, is measured against the other
 * recordings of the same clock day; a day with too few of them falls back to a neighbouring day
 * and to other sessions at the same track. The helpers build recordings backwards from a wanted
 * difference, so the tables can state differences and expected verdicts directly. Later tests
 * cover what is kept and shown afterwards: the evidence JSON, the reason codes and sentences, and
 * the parsing and formatting of times. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "session/session_time_anchor.hpp"
#include "support/case_names.hpp"

namespace velmora::session_time_anchor {
namespace {

// Four consecutive days. The lone recording of the lateness tests lies on kDay2, so kDay1 and
// kDay3 are one day away and kDay0 is two.
constexpr CalendarDate kDay0{2024, 5, 10};
constexpr CalendarDate kDay1{2024, 5, 11};
constexpr CalendarDate kDay2{2024, 5, 12};
constexpr CalendarDate kDay3{2024, 5, 13};

// Only the low 16 bits of n are kept, in the last two bytes, so ids must stay within 0 to 65 535
// to be distinct.
Uuid uuid(int n) {
    Uuid u{};
    u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    u.bytes[15] = static_cast<std::uint8_t>(n);
    return u;
}

// Reads the local time as if it were UTC, with no timezone applied. The timezone therefore stays
// inside the difference: a clock two hours ahead gives about 7 200 000 ms.
std::int64_t unix_s(const LocalDateTime& t) {
    const date::sys_days day{date::year{t.date.year} / date::month{t.date.month} / date::day{t.date.day}};
    return day.time_since_epoch().count() * 86'400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// A recording whose device clock shows `clock` and whose GPS seed lies `difference_ms`
// before that clock read as UTC.
ClockRecording recording(int id, LocalDateTime clock, std::int64_t difference_ms) {
    ClockRecording r;
    r.session_uuid = uuid(id);
    r.device_clock_start = clock;
    // Inverts the rule under test: GPS start = clock − difference, so clock − GPS start gives the
    // wanted difference back.
    r.gps_start = UtcTime::from_unix_ms(unix_s(clock) * 1000 - difference_ms);
    return r;
}

// Recordings of one day, ten minutes apart from 09:00, in the given order.
std::vector<ClockRecording> day_of(CalendarDate day, std::vector<std::int64_t> differences, int first_id = 1) {
    std::vector<ClockRecording> out;
    for (std::size_t i = 0; i < differences.size(); ++i) {
        // Entry 6 gives 60 minutes and so 10:00. Up to 90 entries fit before the hour would reach
        // 24. Ids count up from first_id, so groups used together need ranges that do not overlap.
        const auto minutes = static_cast<std::uint32_t>(10 * i);
        out.push_back(recording(first_id + static_cast<int>(i),
                                LocalDateTime{day, 9 + minutes / 60, minutes % 60, 0}, differences[i]));
    }
    return out;
}

std::vector<ClockResolution> resolve(const std::vector<ClockRecording>& recs,
                                     const std::vector<ClockRecording>& others = {}) {
    const auto pairs = resolve_device_clocks(recs, others);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void function.
    EXPECT_EQ(pairs.size(), recs.size());
    std::vector<ClockResolution> out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Results must come back in input order, one for each recording, although the judging
        // itself sorts by device clock. Callers index into the result by input position.
        EXPECT_EQ(pairs[i].first, recs[i].session_uuid);
        out.push_back(pairs[i].second);
    }
    return out;
}

using Code = ClockReason::Code;

struct Expect {
    Fidelity fidelity;
    Code code;
    // Leaving this unset is a check in itself: the resolution must then carry no stats at all.
    std::optional<std::int64_t> residual_ms = std::nullopt;  // set when stats are expected
    // Unset means that no correction may be made, not that the correction is zero.
    std::optional<std::int64_t> offset_ms = std::nullopt;
};

void expect_resolution(const ClockResolution& got, const Expect& want, const std::string& where) {
    EXPECT_EQ(got.fidelity, want.fidelity) << where;
    EXPECT_EQ(got.reason.code_text(), ClockReason{want.code}.code_text()) << where;
    EXPECT_EQ(got.stats.has_value(), want.residual_ms.has_value()) << where;
    // Guards the dereference when the presence check above has already failed.
    if (got.stats && want.residual_ms) {
        EXPECT_EQ(got.stats->residual_ms, *want.residual_ms) << where;
    }
    EXPECT_EQ(got.offset_ms, want.offset_ms) << where;
    // Offset, precision and source go together: a corrected recording has all three, with source
    // "auto", and any other has none of them.
    EXPECT_EQ(got.precision_s.has_value(), want.offset_ms.has_value()) << where;
    EXPECT_EQ(got.source, want.offset_ms ? std::optional<std::string>("auto") : std::nullopt) << where;
}

struct DayCase {
    const char* name;
    std::vector<std::int64_t> differences;  // in device-clock order
    std::vector<Expect> expected;
};

class OneDay : public ::testing::TestWithParam<DayCase> {};

TEST_P(OneDay, JudgesEveryRecordingAgainstItsDay) {
    const auto& c = GetParam();
    const auto got = resolve(day_of(kDay2, c.differences));
    // Has to stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        expect_resolution(got[i], c.expected[i], std::string(c.name) + " #" + std::to_string(i));
}

constexpr auto G = Fidelity::Gps;
constexpr auto S = Fidelity::Suspect;

// Four differences around 7 201 000 (window 10 000) with a fifth in the middle under test.
std::vector<std::int64_t> around(std::int64_t fifth) { return {7'200'000, 7'201'000, fifth, 7'202'000, 7'200'500}; }
// The residuals assume a level of 7 201 000 even when the fifth value lies far below. With 5 401
// 000 the median of all five would be 7 200 500; the four that agree give 7 201 000, the upper of
// their two middle values.
std::vector<Expect> around_expect(Expect fifth) {
    return {{G, Code::Checked, -1000}, {G, Code::Checked, 0}, fifth, {G, Code::Checked, 1000}, {G, Code::Checked, -500}};
}

// A residual is difference − level, and a corrected seed gets it as its offset. With a window of
// 10 000, a residual of 1 810 000 is 10 000 from one half hour and still a timezone step; one more
// is a correction. 43 200 001 is 1 ms from a half-hour step yet too far, so the twelve-hour limit
// goes before the step rule. Outliers at 7 500 000 and 7 501 000 agree with each other and mean a
// changed clock, while scattered ones are corrected singly.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneDay,
    ::testing::Values(
        DayCase{"two agree, the third is corrected",
                {7'200'000, 7'201'000, 7'230'000},
                {{G, Code::Checked, -1000}, {G, Code::Checked, 0}, {S, Code::SeedCorrected, 29'000, 29'000}}},
        DayCase{"a seed two half hours off is a timezone step",
                {7'200'000, 7'201'000, 7'199'000, 3'600'500},
                {{G, Code::Checked, 0}, {G, Code::Checked, 1000}, {G, Code::Checked, -1000},
                 {S, Code::TimezoneStep, -3'599'500}}},
        DayCase{"the clock moved by ten minutes at midday",
                {7'200'000, 7'201'000, 7'800'000, 7'801'000},
                {{S, Code::ClockChanged}, {S, Code::ClockChanged}, {S, Code::ClockChanged}, {S, Code::ClockChanged}}},
        DayCase{"the clock jumped back one whole hour",
                {7'200'000, 7'200'500, 7'201'000, 3'600'000, 3'600'500, 3'601'000},
                std::vector<Expect>(6, Expect{S, Code::ClockChanged})},
        DayCase{"two neighbouring outliers outside a set of half the day",
                {7'200'000, 7'201'000, 7'202'000, 7'500'000, 7'501'000, 7'900'000},
                std::vector<Expect>(6, Expect{S, Code::ClockChanged})},
        DayCase{"scattered outliers beside a set of half the day",
                {7'200'000, 7'201'000, 7'202'000, 7'500'000, 7'600'000, 7'900'000},
                {{G, Code::Checked, -1000}, {G, Code::Checked, 0}, {G, Code::Checked, 1000},
                 {S, Code::SeedCorrected, 299'000, 299'000}, {S, Code::SeedCorrected, 399'000, 399'000},
                 {S, Code::SeedCorrected, 699'000, 699'000}}},
        DayCase{"no seed stands, the fallback takes all: weak",
                {7'200'000, 7'230'000, 7'260'000},
                {{S, Code::Erratic, -30'000}, {S, Code::Erratic, 0}, {S, Code::Erratic, 30'000}}},
        DayCase{"no seed stands and the fallback has no majority",
                {7'200'000, 7'400'000, 7'600'000},
                std::vector<Expect>(3, Expect{S, Code::Erratic})},
        DayCase{"three differences are never split by the step search",
                {7'200'000, 7'201'000, 7'800'000},
                {{G, Code::Checked, -1000}, {G, Code::Checked, 0}, {S, Code::SeedCorrected, 599'000, 599'000}}},
        DayCase{"residual at the window is checked", around(7'211'000), around_expect({G, Code::Checked, 10'000})},
        DayCase{"residual one past the window is corrected", around(7'211'001),
                around_expect({S, Code::SeedCorrected, 10'001, 10'001})},
        DayCase{"one half hour ahead, at the window", around(7'201'000 + 1'810'000),
                around_expect({S, Code::TimezoneStep, 1'810'000})},
        DayCase{"one half hour ahead, past the window", around(7'201'000 + 1'810'001),
                around_expect({S, Code::SeedCorrected, 1'810'001, 1'810'001})},
        DayCase{"one half hour behind", around(7'201'000 - 1'800'000),
                around_expect({S, Code::TimezoneStep, -1'800'000})},
        DayCase{"exactly twelve hours is still a timezone step", around(7'201'000 + 43'200'000),
                around_expect({S, Code::TimezoneStep, 43'200'000})},
        DayCase{"past twelve hours the seed is too far", around(7'201'000 + 43'200'001),
                around_expect({S, Code::SeedTooFar, 43'200'001})},
        DayCase{"two recordings are judged through the lateness basis",
                {7'200'000, 7'201'000},
                std::vector<Expect>(2, Expect{S, Code::OnlyRecording})}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names. Case names must
        // also stay different from each other after the replacement.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(DayVerdicts, ValuesOfTheFit) {
    const std::vector<std::int64_t> consistent = {7'200'000, 7'201'000, 7'230'000};
    // Distances from the median are 1000, 0 and 29 000; their median 1000 times 1.48 gives the
    // spread 1480. Three times that is 4440, below the smallest window, so 10 000 applies.
    EXPECT_EQ(judge_day(consistent), (DayVerdict{DayVerdictKind::Consistent, 7'201'000, 1480.0, 10'000, 3}));
    const std::vector<std::int64_t> weak = {7'200'000, 7'230'000, 7'260'000};
    const DayVerdict w = judge_day(weak);
    EXPECT_EQ(w.kind, DayVerdictKind::Weak);
    EXPECT_EQ(w.median_ms, 7'230'000);
    EXPECT_DOUBLE_EQ(w.spread_ms, 44'400.0);
    // The spread is 1.48 × 30 000 = 44 400. Three times that would be 133 200, so the window stops
    // at 60 000.
    EXPECT_EQ(w.window_ms, 60'000);
    EXPECT_EQ(w.count, 3u);
    const std::vector<std::int64_t> two = {1, 2};
    // Two differences cannot outvote each other, so no level is fitted.
    EXPECT_EQ(judge_day(two).kind, DayVerdictKind::TooFew);
    // Spread 2960: under the seed limit of 5000, window still 10 000.
    const std::vector<std::int64_t> wide = {7'200'000, 7'202'000, 7'204'000};
    EXPECT_EQ(judge_day(wide), (DayVerdict{DayVerdictKind::Consistent, 7'202'000, 2960.0, 10'000, 3}));
}

TEST(DeviceClocks, DayGroupsFollowTheDeviceClockOrder) {
    // The clock-change day given out of order still splits at midday once sorted by clock.
    std::vector<ClockRecording> recs = {
        recording(1, {kDay2, 13, 0, 0}, 7'800'000),
        recording(2, {kDay2, 9, 0, 0}, 7'200'000),
        recording(3, {kDay2, 14, 0, 0}, 7'801'000),
        recording(4, {kDay2, 10, 0, 0}, 7'201'000),
    };
    // A consistent day before it, and a single recording late on the day after.
    for (auto& r : day_of(kDay1, {7'200'000, 7'201'000, 7'230'000}, 10)) recs.push_back(r);
    recs.push_back(recording(20, {kDay3, 23, 59, 59}, 7'201'000));
    const auto got = resolve(recs);
    // Indexes follow the input, not the clock: 0 to 3 are the clock-change day, 4 to 6 the
    // consistent day before it, 7 the late single recording.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].reason.code, Code::ClockChanged) << i;
    EXPECT_EQ(got[4].reason.code, Code::Checked);
    EXPECT_EQ(got[6].reason.code, Code::SeedCorrected);
    EXPECT_EQ(got[7].reason.code, Code::OnlyRecording);  // two days from the only consistent day
}

TEST(DeviceClocks, CopiesOfOneFileCountOnce) {
    auto recs = day_of(kDay2, {7'200'000, 7'200'000, 7'201'000, 7'230'000});
    // Two recordings share "aa", one has "bb" and the last has no hash. A recording without a hash
    // counts on its own, which makes three.
    recs[0].file_hash = "aa";
    recs[1].file_hash = "aa";
    recs[2].file_hash = "bb";
    const auto got = resolve(recs);
    ASSERT_TRUE(got[1].stats);
    EXPECT_EQ(got[1].stats->n, 3u);  // the copy is left out of the day, yet judged
    EXPECT_EQ(got[1].reason.code, Code::Checked);
    EXPECT_EQ(got[3].reason.code, Code::SeedCorrected);

    // Without hashes all four count.
    auto unhashed = day_of(kDay2, {7'200'000, 7'200'000, 7'201'000, 7'230'000});
    const auto all = resolve(unhashed);
    ASSERT_TRUE(all[1].stats);
    // Missing hashes must not be taken as equal to each other, or this day would shrink to one
    // recording.
    EXPECT_EQ(all[1].stats->n, 4u);
}

TEST(DeviceClocks, MissingTimesAndLiveGps) {
    auto recs = day_of(kDay2, {7'200'000, 7'201'000, 7'800'000, 7'801'000});  // a clock-change day
    recs[0].provenance = "live";  // still counts in the day
    auto no_gps = recording(10, {kDay2, 12, 0, 0}, 7'200'000);
    no_gps.provenance = "live";
    // Live provenance alone is not enough: without a GPS start there is no time to trust, so the
    // fidelity is None.
    no_gps.gps_start.reset();
    auto no_clock = recording(11, {kDay2, 12, 0, 0}, 7'200'000);
    // With GPS time but no clock there is no difference to form and no day to join, so the
    // recording stays suspect.
    no_clock.device_clock_start.reset();
    recs.push_back(no_gps);
    recs.push_back(no_clock);
    const auto got = resolve(recs);
    // Live GPS is accepted before the day is considered, so it keeps full fidelity and carries no
    // stats although the day is a bad one.
    expect_resolution(got[0], {G, Code::LiveGps}, "live");
    // This verdict depends on the live recording being counted: without it three differences
    // remain, and three are never split by the step search.
    for (int i = 1; i < 4; ++i) expect_resolution(got[i], {S, Code::ClockChanged}, "the day");
    expect_resolution(got[4], {Fidelity::None, Code::NoGpsTime}, "live without GPS start");
    expect_resolution(got[5], {S, Code::NoDeviceClock}, "no device clock");
}

// The lateness basis: a device with a consistent day before (median 7 201 000, spread 1480)
// and a lone recording on kDay2 at track 7, whose other sessions that day give 120, 120 and
// 121 minutes.
struct LatenessWorld {
    // Holds the device's own recordings, the earlier or later day first and the lone one last.
    // Some tests rely on the lone one being at the back.
    std::vector<ClockRecording> device;
    std::vector<ClockRecording> others;
    // The parameters vary one thing at a time: the lone difference, the differences of the
    // device's other day, and which day that is.
    LatenessWorld(std::int64_t lone_difference, std::vector<std::int64_t> before = {7'200'000, 7'201'000, 7'230'000},
                  CalendarDate before_day = kDay1) {
        device = day_of(before_day, before, 1);
        // Ids 1 and up belong to the device's other day, 50 to the lone recording and 100 and up
        // to the track sessions, so id 50 can be found or skipped safely.
        auto lone = recording(50, {kDay2, 15, 0, 0}, lone_difference);
        lone.track_id = uuid(7);
        lone.file_hash = "lone";
        device.push_back(lone);
        // 7 200 000, 7 201 000 and 7 260 000 ms are 120, about 120 and 121 minutes, which gives a
        // track offset of 120.
        others = day_of(kDay2, {7'200'000, 7'201'000, 7'260'000}, 100);
        for (auto& o : others) o.track_id = uuid(7);
        others.push_back(lone);  // the device's own recording is in the context too
    }
    // Looks the recording up by id because some tests append more recordings after it. All of them
    // are resolved together, since the verdict needs the neighbouring day.
    ClockResolution lone() const {
        const auto got = resolve(device, others);
        for (std::size_t i = 0; i < device.size(); ++i)
            if (device[i].session_uuid == uuid(50)) return got[i];
        // ADD_FAILURE works in a function that returns a value; the empty resolution only lets the
        // test run on.
        ADD_FAILURE() << "no lone recording";
        return {};
    }
};

TEST(LatenessBasis, CorrectsFromTheNeighbouringDayAndTheTrack) {
    const ClockResolution r = LatenessWorld(7'230'500).lone();
    // The day median 7 201 000 is 1000 past a half-hour step, so the clock runs 1000 ms late apart
    // from its timezone. The track supplies the timezone, 120 min = 7 200 000. Residual: 7 230 500
    // − 1000 − 7 200 000 = 29 500.
    expect_resolution(r, {S, Code::SeedCorrected, 29'500, 29'500}, "lateness");
    ASSERT_TRUE(r.stats);
    EXPECT_EQ(r.stats->basis, ClockBasis::Lateness);
    // On this basis median_ms holds the lateness, not the median of the neighbouring day.
    EXPECT_EQ(r.stats->median_ms, 1000);
    EXPECT_DOUBLE_EQ(r.stats->spread_ms, 1480.0);
    EXPECT_EQ(r.stats->n, 3u);
    EXPECT_EQ(r.stats->track_offset_min, 120);
    EXPECT_EQ(r.stats->lateness_date, kDay1);
    // The spread of 1480 plus 3000 for one day of distance gives 4480 ms.
    EXPECT_DOUBLE_EQ(*r.precision_s, 4.48);
    // The exact text is compared, so key order and number form are part of the contract. The
    // lateness basis adds lateness_date and track_offset_min to the fields of a day basis.
    EXPECT_EQ(r.evidence_json(UtcTime::from_unix_ms(1'715'508'000'000)),
              R"({"basis":"lateness","lateness_date":"2024-05-11","median_ms":1000,"n":3,"precision_s":4.48,)"
              R"("reason":"seed_corrected","residual_ms":29500,"rule":"device_clock","rule_version":2,)"
              R"("set_at":"2024-05-12T10:00:00Z","spread_ms":1480.0,"track_offset_min":120})");
}

struct LatenessCase {
    const char* name;
    std::int64_t lone_difference;
    Expect expected;
};

class Lateness : public ::testing::TestWithParam<LatenessCase> {};
// The lateness is known only within a half-hour step, so a residual of a quarter hour, half a
// step, no longer tells which step is meant. From 900 000 on, in either direction, nothing is
// corrected; the stats are still reported.
TEST_P(Lateness, Thresholds) {
    const auto& c = GetParam();
    expect_resolution(LatenessWorld(c.lone_difference).lone(), c.expected, c.name);
}
// Window of 4480 is 13 440; L = 1000, H = 2.
INSTANTIATE_TEST_SUITE_P(Cases, Lateness,
                         ::testing::Values(LatenessCase{"within the window", 7'201'000 + 13'440, {G, Code::Checked, 13'440}},
                                           LatenessCase{"past the window", 7'201'000 + 13'441,
                                                        {S, Code::SeedCorrected, 13'441, 13'441}},
                                           LatenessCase{"just under a quarter hour", 7'201'000 + 899'999,
                                                        {S, Code::SeedCorrected, 899'999, 899'999}},
                                           LatenessCase{"a quarter hour cannot be checked", 7'201'000 + 900'000,
                                                        {S, Code::CannotCheck, 900'000}},
                                           LatenessCase{"a quarter hour behind", 7'201'000 - 900'000,
                                                        {S, Code::CannotCheck, -900'000}}),
    test_support::NameOfCase{});

// Each day of distance adds 3000 ms to the spread. An uncertainty of 4480 is accepted, while 5960
// and 7480 are not, and the lone recording then counts as the only one.
TEST(LatenessBasis, OnlyACloseAndNarrowDayServes) {
    // Spread 2960 makes the uncertainty 5960.
    EXPECT_EQ(LatenessWorld(7'230'500, {7'200'000, 7'202'000, 7'204'000}).lone().reason.code, Code::OnlyRecording);
    // Two days away: 1480 + 6000.
    EXPECT_EQ(LatenessWorld(7'230'500, {7'200'000, 7'201'000, 7'230'000}, kDay0).lone().reason.code,
              Code::OnlyRecording);
    // The day after serves as well as the day before.
    EXPECT_EQ(LatenessWorld(7'230'500, {7'200'000, 7'201'000, 7'230'000}, kDay3).lone().reason.code,
              Code::SeedCorrected);
    // A lone recording with nothing else.
    auto lone = recording(1, {kDay2, 9, 0, 0}, 7'200'000);
    lone.track_id = uuid(7);
    // The track id does not help here: there is no neighbouring day and no other session at the
    // track.
    EXPECT_EQ(resolve({lone}).front().reason.code, Code::OnlyRecording);
}

// Each world takes away one part of the track evidence and leaves the neighbouring day intact.
// Without a usable track offset the timezone is unknown, so the result falls back to
// OnlyRecording.
TEST(LatenessBasis, TrackContext) {
    LatenessWorld no_track(7'230'500);
    // The back of the list is the lone recording just after construction. Its copy in the others
    // list keeps its track.
    no_track.device.back().track_id.reset();
    EXPECT_EQ(no_track.lone().reason.code, Code::OnlyRecording);

    LatenessWorld other_track(7'230'500);
    for (auto& o : other_track.others) o.track_id = uuid(8);
    EXPECT_EQ(other_track.lone().reason.code, Code::OnlyRecording);

    LatenessWorld copies(7'230'500);
    // Matching is by file hash, so a copy under another id cannot vouch for the recording it was
    // made from.
    for (auto& o : copies.others) o.file_hash = "lone";  // copies of the lone file itself
    EXPECT_EQ(copies.lone().reason.code, Code::OnlyRecording);

    LatenessWorld other_day(7'230'500);
    // Only the clock date moves; the GPS starts stay as they were.
    for (auto& o : other_day.others) o.device_clock_start->date = kDay1;
    EXPECT_EQ(other_day.lone().reason.code, Code::OnlyRecording);

    // Track sessions at two and a half hours round to three.
    LatenessWorld three_hours(7'230'500);
    // Moving the GPS start back 30 minutes raises each difference by as much: 150, 150 and 151
    // minutes. The lone recording is skipped so that its own difference stays 7 230 500.
    for (auto& o : three_hours.others)
        if (o.session_uuid != uuid(50)) o.gps_start = UtcTime::from_unix_ms(o.gps_start->unix_ms() - 1'800'000);
    const auto r = three_hours.lone();
    ASSERT_TRUE(r.stats);
    // 150 minutes is 2.5 hours, and the half rounds up to 3 hours.
    EXPECT_EQ(r.stats->track_offset_min, 180);
    // The result is −3 570 500, well beyond a quarter hour.
    EXPECT_EQ(r.reason.code, Code::CannotCheck);  // 7 230 500 − 1000 − 10 800 000
}

TEST(LatenessBasis, ClockBehindUtcUsesAEuclideanRemainder) {
    // The device clock runs five hours and one second behind: day median −18 001 000, so
    // the lateness is −1000 (a plain remainder would give −1 801 000).
    LatenessWorld w(-18'001'000 + 20'000, {-18'002'000, -18'001'000, -18'031'000});
    // Adds seven hours to the GPS starts, which turns the track differences from about +2 h into
    // about −5 h: 7 200 000 − 25 200 000 = −18 000 000, or −300 minutes.
    for (auto& o : w.others)
        if (o.session_uuid != uuid(50)) o.gps_start = UtcTime::from_unix_ms(o.gps_start->unix_ms() + 25'200'000);
    const auto r = w.lone();
    ASSERT_TRUE(r.stats);
    EXPECT_EQ(r.stats->median_ms, -1000);
    EXPECT_EQ(r.stats->track_offset_min, -300);
    // −17 981 000 + 1000 + 18 000 000 = 20 000: subtracting a negative lateness and a negative
    // track offset adds both.
    expect_resolution(r, {S, Code::SeedCorrected, 20'000, 20'000}, "behind UTC");
}

TEST(LatenessBasis, TiesGoToTheNarrowerThenTheLaterDay) {
    // Days before and after the lone one, both one day away.
    auto build = [](std::vector<std::int64_t> before, std::vector<std::int64_t> after) {
        LatenessWorld w(7'230'500, before, kDay1);
        // Ids from 30 keep clear of the day before (1 to 3) and of the lone recording (50).
        for (auto& r : day_of(kDay3, after, 30)) w.device.push_back(r);
        return w.lone();
    };
    // Before: spread 1480 (median 7 201 000); after: spread 2960 (median 7 502 000).
    auto r = build({7'200'000, 7'201'000, 7'230'000}, {7'500'000, 7'502'000, 7'504'000});
    // The day before wins with spread 1480; swapping the two days below must swap the answer, so
    // the choice does not hang on list order.
    EXPECT_EQ(r.stats->lateness_date, kDay1);
    r = build({7'500'000, 7'502'000, 7'504'000}, {7'200'000, 7'201'000, 7'230'000});
    EXPECT_EQ(r.stats->lateness_date, kDay3);
    // Equal spreads: the later day, whose median 7 501 000 gives lateness 1000 as well.
    r = build({7'200'000, 7'201'000, 7'230'000}, {7'500'000, 7'501'000, 7'530'000});
    // When distance and spread are equal, the date settles it, which keeps the result
    // deterministic.
    EXPECT_EQ(r.stats->lateness_date, kDay3);
    // The nearest half-hour step below is 7 200 000, and 301 000 is still under half a step, so
    // the value stays positive.
    EXPECT_EQ(r.stats->median_ms, 301'000);  // (7 501 000 + 900 000) mod 1 800 000 − 900 000
}

TEST(Evidence, ExactText) {
    const auto got = resolve(day_of(kDay2, {7'200'000, 7'201'000, 7'230'000}));
    const UtcTime at = UtcTime::from_unix_ms(1'715'508'000'000);  // 2024-05-12T10:00:00Z
    // A corrected recording carries precision_s, here the spread of 1480 ms in seconds. On a day
    // basis no distance is added.
    EXPECT_EQ(got[2].evidence_json(at),
              R"({"basis":"day","median_ms":7201000,"n":3,"precision_s":1.48,"reason":"seed_corrected",)"
              R"("residual_ms":29000,"rule":"device_clock","rule_version":2,"set_at":"2024-05-12T10:00:00Z",)"
              R"("spread_ms":1480.0})");
    // A checked recording has no precision_s. The half second is written as ".5", without trailing
    // zeros.
    EXPECT_EQ(got[0].evidence_json(UtcTime{1'715'508'000, 500'000'000}),
              R"({"basis":"day","median_ms":7201000,"n":3,"reason":"checked","residual_ms":-1000,)"
              R"("rule":"device_clock","rule_version":2,"set_at":"2024-05-12T10:00:00.5Z","spread_ms":1480.0})");

    ClockResolution bare;
    bare.reason = ClockReason{Code::NoGpsTime};
    // Without stats the basis, median, count, residual and spread are left out instead of written
    // as null. A fraction of one nanosecond keeps all nine digits.
    EXPECT_EQ(bare.evidence_json(UtcTime{0, 1}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":"1970-01-01T00:00:00.000000001Z"})");
    // Years that four digits cannot hold.
    EXPECT_EQ(bare.evidence_json(UtcTime{-62'167'219'201, 0}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":null})");
    // The first second of year 0000 can still be written; one second earlier set_at becomes null.
    EXPECT_EQ(bare.evidence_json(UtcTime{-62'167'219'200, 0}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":"0000-01-01T00:00:00Z"})");
    // The last second of year 9999, the upper end of what can be written.
    EXPECT_EQ(bare.evidence_json(UtcTime{253'402'300'799, 0}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":"9999-12-31T23:59:59Z"})");
    EXPECT_EQ(bare.evidence_json(UtcTime{253'402'300'800, 0}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":null})");
    // The smallest value must reach the range check without overflowing in the date arithmetic.
    EXPECT_EQ(bare.evidence_json(UtcTime{std::numeric_limits<std::int64_t>::min(), 0}),
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":null})");
    EXPECT_EQ(bare.evidence_json(UtcTime{0, 1'000'000'000}),  // not a normalised instant
              R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":null})");
}

TEST(Evidence, NumbersInTheirShortestForm) {
    // The uncertainty of a neighbouring day with spread 1.48 × 892, in seconds: its shortest
    // digits are 4.32016 (a plain double writer gives 4.3201599999999996).
    const double spread = 1.48 * 892.0;
    ClockResolution r;
    r.reason = ClockReason{Code::SeedCorrected};
    r.offset_ms = 1;
    r.source = "auto";
    // Repeats the uncertainty rule: the spread, but at least 1000, plus 3000 for one day, in
    // seconds. 1.48 × 892 = 1320.16, which gives 4.32016.
    r.precision_s = (std::max(spread, 1000.0) + 3000.0) / 1000.0;
    r.stats = ClockStats{ClockBasis::Lateness, 0, spread, 3, 1, 0, kDay1};
    const std::string text = r.evidence_json(UtcTime{});
    EXPECT_NE(text.find(R"("precision_s":4.32016,)"), std::string::npos) << text;
    // The spread is rounded to whole milliseconds in the text, while the precision keeps its
    // decimals.
    EXPECT_NE(text.find(R"("spread_ms":1320.0,)"), std::string::npos) << text;
    // An offset of zero is a real value and has to be written, not treated as missing.
    EXPECT_NE(text.find(R"("track_offset_min":0})"), std::string::npos) << text;
    // Short digits must lose nothing: parsing them gives back exactly the same double.
    EXPECT_EQ(nlohmann::json::parse(text)["precision_s"].get<double>(), *r.precision_s);

    // A whole spread of an erratic day keeps its plain digits and ".0" (not "2e+05").
    r.stats->spread_ms = 1.48 * 135'135.0;
    // 1.48 × 135 135 = 199 999.8, which rounds to 200 000.
    const std::string wide = r.evidence_json(UtcTime{});
    EXPECT_NE(wide.find(R"("spread_ms":200000.0,)"), std::string::npos) << wide;
}

TEST(ClockReasons, CodesRoundTrip) {
    const char* codes[] = {"live_gps",      "no_gps_time", "no_device_clock", "checked",     "seed_corrected",
                           "seed_too_far",  "timezone_step", "erratic",       "clock_changed", "cannot_check",
                           "only_recording"};
    // Each code has to survive text to enum and back unchanged, because evidence carries the
    // reason as this text.
    for (const char* code : codes) {
        const auto reason = ClockReason::from_code(code);
        ASSERT_TRUE(reason) << code;
        EXPECT_EQ(reason->code_text(), code);
    }
    // Matching is case-sensitive.
    EXPECT_FALSE(ClockReason::from_code("Checked"));
    EXPECT_FALSE(ClockReason::from_code(""));
}

struct SentenceCase {
    const char* name;
    // Filled by position in the table: offset in ms, confidence in seconds, provenance, fidelity,
    // source.
    StoredClock stored;
    // Kept beside the stored clock because StoredClock only points at its evidence; the loop
    // connects the two.
    std::optional<nlohmann::json> evidence;
    const char* sentence;
};

TEST(ClockReasons, Sentences) {
    const auto reason = [](const char* code) { return nlohmann::json{{"reason", code}}; };
    const std::string contradicts =
        "unverified; the GPS time seed of this recording contradicts the device clock";
    // A stored offset decides first: source "auto" gives the automatic sentence, anything else the
    // operator one, whatever the fidelity. Without an offset the fidelity decides, and evidence
    // refines it. Confidence rounds up to whole seconds and reads at least 1, so 1.48 gives 2, and
    // 0.2 and NaN give 1. Evidence with an unknown code or the wrong shape falls back to the
    // general sentence instead of failing.
    const SentenceCase cases[] = {
        {"auto offset with confidence", {29'000, 1.48, {}, "suspect", "auto"}, reason("seed_corrected"),
         "corrected from the device clock by +29 s (about 2 s); the GPS seed of this recording was stale"},
        {"auto offset without confidence", {29'000, {}, {}, "suspect", "auto"}, {},
         "corrected from the device clock by +29 s; the GPS seed of this recording was stale"},
        {"small confidence reads at least 1", {-1000, 0.2, {}, {}, "auto"}, {},
         "corrected from the device clock by -1 s (about 1 s); the GPS seed of this recording was stale"},
        {"whole confidence stays", {1000, 3.0, {}, {}, "auto"}, {},
         "corrected from the device clock by +1 s (about 3 s); the GPS seed of this recording was stale"},
        {"NaN confidence reads 1", {1000, std::nan(""), {}, {}, "auto"}, {},
         "corrected from the device clock by +1 s (about 1 s); the GPS seed of this recording was stale"},
        {"operator offset", {-90'000, 2.0, {}, "gps", "manual"}, {}, "corrected by -1 min 30 s by an operator"},
        {"offset without source", {-90'000, {}, {}, "gps", {}}, {}, "corrected by -1 min 30 s by an operator"},
        {"live GPS", {{}, {}, "live", "gps", {}}, reason("live_gps"), "live GPS time"},
        {"checked seed", {{}, {}, "synthesized", "gps", {}}, reason("checked"),
         "GPS seed, checked against the device clock"},
        {"gps without evidence", {{}, {}, {}, "gps", {}}, {}, "GPS seed, not yet checked against the device clock"},
        {"gps with another reason", {{}, {}, {}, "gps", {}}, reason("live_gps"),
         "GPS seed, not yet checked against the device clock"},
        {"live provenance, suspect", {{}, {}, "live", "suspect", {}}, {}, contradicts.c_str()},
        {"suspect without evidence", {{}, {}, {}, "suspect", {}}, {}, contradicts.c_str()},
        {"suspect with unknown code", {{}, {}, {}, "suspect", {}}, reason("bogus"), contradicts.c_str()},
        {"suspect with a reason that is no text", {{}, {}, {}, "suspect", {}}, nlohmann::json{{"reason", 3}},
         contradicts.c_str()},
        {"suspect with evidence that is no object", {{}, {}, {}, "suspect", {}}, nlohmann::json::array({"erratic"}),
         contradicts.c_str()},
        {"no_gps_time", {{}, {}, {}, "suspect", {}}, reason("no_gps_time"), "unverified; no GPS time in this recording"},
        {"no_device_clock", {{}, {}, {}, "suspect", {}}, reason("no_device_clock"),
         "unverified; this recording has no device clock"},
        {"checked while suspect", {{}, {}, {}, "suspect", {}}, reason("checked"), contradicts.c_str()},
        {"seed_corrected", {{}, {}, {}, "suspect", {}}, reason("seed_corrected"), contradicts.c_str()},
        {"seed_too_far", {{}, {}, {}, "suspect", {}}, reason("seed_too_far"),
         "unverified; the GPS time seed of this recording is off by more than twelve hours"},
        {"timezone_step", {{}, {}, {}, "suspect", {}}, reason("timezone_step"),
         "unverified; the clock of this recording differs from the device's other recordings by a whole timezone "
         "step, and Velmora cannot tell which one is right"},
        {"erratic", {{}, {}, {}, "suspect", {}}, reason("erratic"),
         "unverified; the clock of this device is erratic on this day"},
        {"clock_changed", {{}, {}, {}, "suspect", {}}, reason("clock_changed"),
         "unverified; the clock of this device was changed during the day"},
        {"cannot_check", {{}, {}, {}, "suspect", {}}, reason("cannot_check"),
         "unverified; the clock of this recording cannot be checked against this day's other recordings"},
        {"only_recording", {{}, {}, {}, "suspect", {}}, reason("only_recording"),
         "unverified; this is the only recording of this device here; import another recording of the same device "
         "and the clock can be checked"},
        {"fidelity none", {{}, {}, {}, "none", {}}, reason("no_gps_time"), "no GPS time in this recording"},
        {"nothing stored", {}, {}, "no GPS time in this recording"},
    };
    for (const auto& c : cases) {
        StoredClock stored = c.stored;
        // Points into the cases table, which outlives the call; null stands for no evidence.
        stored.sync_offset_evidence = c.evidence ? &*c.evidence : nullptr;
        EXPECT_EQ(clock_reason(stored), c.sentence) << c.name;
    }
}

TEST(ClockOffsets, Formatting) {
    // Milliseconds round to whole seconds with halves away from zero: 90 500 becomes 91 s, so 1
    // min 31 s. Parts that are zero are left out, except that a total of zero still prints "0 s".
    // The sign comes from the input, not from the rounded value, hence "-0 s" for −499. The
    // smallest int64 has no positive counterpart, so it cannot simply be negated.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "+0 s"},           {499, "+0 s"},        {500, "+1 s"},
        {90'500, "+1 min 31 s"}, {-3'600'000, "-1 h"}, {3'725'000, "+1 h 2 min 5 s"},
        {-499, "-0 s"},        {-500, "-1 s"},       {3'630'000, "+1 h 30 s"},
        {7'260'000, "+2 h 1 min"}, {std::numeric_limits<std::int64_t>::min(), "-2562047788015 h 12 min 56 s"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_clock_offset(ms), text) << ms;
}

TEST(DeviceClockStart, FromMetadataTexts) {
    using T = LocalDateTime;
    EXPECT_EQ(device_clock_from_metadata("2024-05-12", "14:30:59"), (T{kDay2, 14, 30, 59}));
    // The slashed form is month first, and seconds that are not given become 0.
    EXPECT_EQ(device_clock_from_metadata("05/12/2024", "2:30 PM"), (T{kDay2, 14, 30, 0}));
    // Hour 24 is refused, not carried over to the next day.
    EXPECT_EQ(device_clock_from_metadata("2024-05-12", "24:00"), std::nullopt);
    // The date must exist in the calendar, not just have the right form.
    EXPECT_EQ(device_clock_from_metadata("2024-02-30", "10:00"), std::nullopt);
    // Both texts are needed; a date or a time alone gives no clock.
    EXPECT_EQ(device_clock_from_metadata(std::nullopt, "10:00"), std::nullopt);
    EXPECT_EQ(device_clock_from_metadata("2024-05-12", std::nullopt), std::nullopt);

    // A date text that does not parse gives no device clock and so "no_device_clock".
    auto r = recording(1, {kDay2, 9, 0, 0}, 0);
    r.device_clock_start = device_clock_from_metadata("12 May", "09:00");
    EXPECT_EQ(resolve({r}).front().reason.code, Code::NoDeviceClock);
}

TEST(DeviceClocks, DifferenceTruncatesTowardZero) {
    // The third recording keeps difference 0 and becomes the middle of −999, 0 and 1999.
    auto day = day_of(kDay2, {0, 0, 0});
    // GPS start 0.9999 s after the clock reading: −999.9 ms is −999; 1.9999 s before: 1999.
    day[0].gps_start = UtcTime{unix_s(*day[0].device_clock_start), 999'900'000};
    day[1].gps_start = UtcTime{unix_s(*day[1].device_clock_start) - 2, 100'000};
    const auto got = resolve(day);
    ASSERT_TRUE(got[0].stats && got[1].stats);
    EXPECT_EQ(got[0].stats->median_ms, 0);
    // With a median of 0 the residual is the difference itself. Rounding down would give −1000
    // here, and rounding to nearest would give −1000 and 2000.
    EXPECT_EQ(got[0].stats->residual_ms, -999);
    EXPECT_EQ(got[1].stats->residual_ms, 1999);
}

}  // namespace
}  // namespace velmora::session_time_anchor
