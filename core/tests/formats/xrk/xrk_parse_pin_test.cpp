// Pins every byte the reader returns for a few generated recordings: a digest of each lap's
// points (times, timestamps, slots, extras), the channel list and the metadata. Work on the
// reader's speed must leave these unchanged; a deliberate change of output updates them.
#include <gtest/gtest.h>
#include <sched.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>
#include <array>
#include <string>
#include <string_view>

#include "support/xrk_builder.hpp"
#include "support/zlib_builder.hpp"
#include "formats/xrk/xrk_parser.hpp"
#include "formats/xrk/xrz_inflate.hpp"

namespace velmora::xrk_parser {
namespace {

using test_support::ByteVec;
using test_support::ChannelSpec;
using test_support::NavFix;
using test_support::XrkBuilder;

const UtcTime kNow{1'715'000'000, 250'000'000};

class Digest {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 0x100000001b3ull;
        }
    }
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void text(std::string_view s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    void opt_text(const std::optional<std::string>& s) {
        u64(s ? 1 : 0);
        if (s) text(*s);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

std::uint64_t digest_of(const TelemetryData& d) {
    Digest h;
    h.u64(d.laps.size());
    for (const auto& lap : d.laps) {
        h.u64(lap.lap_number);
        h.u64(static_cast<std::uint64_t>(lap.lap_time_ms));
        h.u64(lap.is_best_lap ? 1 : 0);
        h.u64(lap.sector_times ? lap.sector_times->size() + 1 : 0);
        if (lap.sector_times)
            for (auto s : *lap.sector_times) h.u64(static_cast<std::uint64_t>(s));
        h.u64(lap.points.size());
        for (const auto& p : lap.points) {
            h.f64(p.time_s);
            h.u64(static_cast<std::uint64_t>(p.timestamp.seconds));
            h.u64(p.timestamp.nanoseconds);
            for (std::size_t s = 0; s < kSlotCount; ++s) {
                h.u64(p.has_slot(s) ? 1 : 0);
                if (auto v = p.slot(s)) h.f64(*v);
            }
            h.u64(p.extras.size());
            for (const auto& [key, value] : p.extras) {
                h.text(key);
                h.f64(value);
            }
        }
    }
    h.u64(d.channels.size());
    for (const auto& c : d.channels) {
        h.text(c.channel_key);
        h.text(c.original_name);
        h.text(c.unit);
    }
    h.opt_text(d.session_name);
    h.opt_text(d.track_name);
    h.u64(d.gps_start_utc ? 1 : 0);
    if (d.gps_start_utc) {
        h.u64(static_cast<std::uint64_t>(d.gps_start_utc->seconds));
        h.u64(d.gps_start_utc->nanoseconds);
    }
    h.u64(d.session_date ? 1 : 0);
    h.u64(static_cast<std::uint64_t>(d.time_base));
    h.u64(d.metadata ? 1 : 0);
    if (d.metadata) {
        const SessionMetadata& m = *d.metadata;
        h.u64(m.duration ? 1 : 0);
        if (m.duration) h.f64(*m.duration);
        h.u64(m.sample_rate ? *m.sample_rate + 1 : 0);
        for (const auto* s : {&m.format, &m.session, &m.vehicle, &m.racer, &m.device_id, &m.championship,
                              &m.comment, &m.date, &m.time})
            h.opt_text(*s);
        h.u64(m.beacon_markers.size());
        for (double b : m.beacon_markers) h.f64(b);
        h.u64(m.segment_times.size());
        for (const auto& s : m.segment_times) h.text(s);
    }
    return h.value();
}

NavFix fix_on_loop(std::uint32_t logger_ms) {
    const double metres_per_deg_lon = std::cos(45.0 * std::numbers::pi / 180.0) * 111320.0;
    const double angle = 2.0 * std::numbers::pi * logger_ms / 61'000.0;
    NavFix f;
    f.logger_ms = logger_ms;
    f.latitude_deg = 45.0 + 190.0 * std::sin(angle) / 111320.0;
    f.longitude_deg = 9.0 + 190.0 * (1.0 - std::cos(angle)) / metres_per_deg_lon;
    f.altitude_m = 200.0;
    f.east_mps = 19.6 * std::sin(angle);
    f.north_mps = 19.6 * std::cos(angle);
    auto wt = test_support::gps_week_time(1'714'989'600'000 + logger_ms);
    f.week = wt.week;
    f.time_of_week_ms = wt.time_of_week_ms;
    f.fractional_tow = static_cast<std::int32_t>(logger_ms % 1000) * 1000 + 17;
    return f;
}

ByteVec value_of(std::uint32_t size, std::int64_t v) {
    switch (size) {
        case 1: return test_support::i8v(static_cast<std::int8_t>(v));
        case 2: return test_support::i16v(static_cast<std::int16_t>(v));
        case 4: return test_support::i32v(static_cast<std::int32_t>(v));
        default: return test_support::i64v(v);
    }
}

// Three minutes (or `length_ms`) in the shape of a logger session: single samples and
// one-second bursts of every value width, half floats, a voltage channel, 10 Hz GPS and a lap
// a minute.
ByteVec regular_session(std::uint32_t length_ms = 180'000) {
    XrkBuilder b;
    constexpr std::uint32_t kSizes[] = {2, 4, 1, 8, 2, 2};
    const char* kLong[] = {"Engine RPM", "Lateral Acc", "Gear", "Wheel Speed", "Water Temp", "Battery"};
    for (std::uint32_t c = 0; c < 6; ++c) {
        b.channel(ChannelSpec{.index = c + 1, .short_name = "C" + std::to_string(c), .long_name = kLong[c],
                              .interval_us = 50'000, .value_size = kSizes[c], .encoding = c == 4 ? 1u : 0u});
    }
    b.channel(ChannelSpec{.index = 7, .short_name = "BUR", .long_name = "Burst Ch", .interval_us = 50'000});
    b.text("TMD", "2024-05-06").text("TMT", "10:00:00").text("RCR", "Ana").track("Ring", 45.0, 9.0).serial(7);
    std::uint32_t next_gps = 0;
    for (std::uint32_t t = 0; t < length_ms; t += 50) {
        for (std::uint32_t c = 0; c < 6; ++c) {
            const std::int64_t v = 100 + c * 10 + (t / 50) % 97;
            b.sample(t, static_cast<std::uint16_t>(c + 1),
                     c == 4 ? test_support::half_v(static_cast<std::uint16_t>(0x3C00 + v)) : value_of(kSizes[c], v));
        }
        if (t % 1000 == 0) {
            ByteVec values;
            for (int i = 0; i < 20; ++i) {
                auto v = test_support::i16v(static_cast<std::int16_t>(i * 3 - 7));
                values.insert(values.end(), v.begin(), v.end());
            }
            b.burst(t, 7, 20, values);
        }
        while (next_gps <= t) {
            b.gps(fix_on_loop(next_gps));
            next_gps += 100;
        }
        if (t > 0 && t % 61'000 == 0) b.lap(61'000, t);
    }
    return b.bytes();
}

// Records out of time order, repeated times, one name under two indexes, a burst whose
// period puts its times within a microsecond of other samples, samples far outside the span,
// a slow channel, and half floats that are not numbers.
ByteVec disordered_session() {
    XrkBuilder b;
    b.channel(ChannelSpec{.index = 1, .short_name = "RPM", .long_name = "Engine RPM", .interval_us = 50'000});
    b.channel(ChannelSpec{.index = 2, .short_name = "TPS", .long_name = "Throttle Pos", .interval_us = 3'333});
    b.channel(ChannelSpec{.index = 3, .short_name = "RPM2", .long_name = "Engine RPM", .interval_us = 50'000});
    b.channel(ChannelSpec{.index = 4, .short_name = "HF", .long_name = "Half", .interval_us = 100'000,
                          .encoding = 1});
    b.channel(ChannelSpec{.index = 5, .short_name = "SLOW", .long_name = "Slow Temp", .interval_us = 2'000'000});
    b.channel(ChannelSpec{.index = 6, .short_name = "LAT", .long_name = "lat acc", .interval_us = 50'000, .value_size = 4});
    b.channel(ChannelSpec{.index = 7, .short_name = "DIS", .long_name = "Distance", .interval_us = 500'000});
    b.text("TMD", "06/05/2024").text("TMT", "10:00:00").track("Ring", 45.0, 9.0);
    for (std::uint32_t t = 5'000; t < 20'000; t += 50) {
        const std::uint32_t u = (t / 50) % 7 == 3 ? t + 120 : t;  // some records late
        b.sample(u, 1, test_support::i16v(static_cast<std::int16_t>(t / 10)));
        if (t % 150 == 0) b.sample(t, 3, test_support::i16v(static_cast<std::int16_t>(-(t / 10))));
        if (t % 400 == 0) b.sample(t, 1, test_support::i16v(7));  // a repeated time
        b.sample(t, 6, test_support::i32v(static_cast<std::int32_t>(t) - 12'000));
        if (t % 1000 == 0) {
            ByteVec values;
            for (int i = 0; i < 30; ++i) {
                auto v = test_support::i16v(static_cast<std::int16_t>(i));
                values.insert(values.end(), v.begin(), v.end());
            }
            b.burst(t, 2, 30, values);
        }
        if (t % 100 == 0) {
            const std::uint16_t bits = (t / 100) % 11 == 0 ? 0x7E00 : (t / 100) % 13 == 0 ? 0xFC00 : 0x4000 + t % 900;
            b.sample(t, 4, test_support::half_v(bits));
        }
        if (t % 2000 == 0) b.sample(t, 5, test_support::i16v(static_cast<std::int16_t>(t / 100)));
        if (t % 500 == 0) b.sample(t, 7, test_support::i16v(static_cast<std::int16_t>(t / 50)));
        if (t % 200 == 0) b.gps(fix_on_loop(t + (t % 600 == 0 ? 1 : 0)));
    }
    b.sample(100, 5, test_support::i16v(1));         // a slow channel long before the span
    b.sample(900'000, 5, test_support::i16v(2));     // and long after it
    b.sample(4'990, 1, test_support::i16v(3));       // a fast one just before
    b.sample(1'000, 6, test_support::i32v(4));       // out of order and outside
    b.lap(6'000, 11'000).lap(5'000, 16'000);
    return b.bytes();
}

// A seeded recording with what the record scan must step over or sort out: channels of every
// width and half floats, names shared between indexes, singles and bursts in shuffled order,
// records for undefined indexes, stray "(" and "<h" bytes between records, records that do not
// frame, GPS fixes and laps. Only the generator's raw output is used, so the bytes are the same
// with every standard library. With `edges`, also bursts that hold no sample, and the file
// ends with samples of every width, the last value at the very end of the file.
ByteVec random_session(std::uint64_t seed, bool edges = false) {
    std::mt19937_64 rng(seed);
    auto below = [&rng](std::uint64_t n) { return n == 0 ? 0 : rng() % n; };
    XrkBuilder b;
    constexpr std::uint32_t kSizes[] = {1, 2, 4, 8};
    const char* kLong[] = {"Engine RPM", "Lateral Acc", "Gear", "Battery", "Water Temp", "Throttle Pos",
                           "Brake Pressure", "Speed", "Distance", "Oil Temp"};
    const std::uint32_t channels = 3 + static_cast<std::uint32_t>(below(10));
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> periods_ms;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint32_t size = kSizes[below(4)];
        const std::uint32_t period_ms = std::array<std::uint32_t, 5>{10, 20, 50, 100, 1500}[below(5)];
        sizes.push_back(size);
        periods_ms.push_back(period_ms);
        b.channel(ChannelSpec{.index = c + 1, .short_name = "S" + std::to_string(c),
                              .long_name = kLong[below(std::size(kLong))], .interval_us = period_ms * 1000,
                              .value_size = size, .encoding = size == 2 && below(3) == 0 ? 1u : 0u});
    }
    b.text("TMD", "2024-05-06").text("TMT", "10:00:00").track("Ring", 45.0, 9.0);
    const std::uint32_t end_ms = 20'000 + static_cast<std::uint32_t>(below(40'000));
    const std::uint32_t start_ms = static_cast<std::uint32_t>(below(3'000));
    std::uint32_t next_gps = start_ms;
    for (std::uint32_t t = start_ms; t < end_ms; t += 10) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (t % periods_ms[c] != 0 || below(20) == 0) continue;
            // Some records a little late or early, some with an index no definition has.
            std::uint32_t u = t;
            if (below(15) == 0) u = t + static_cast<std::uint32_t>(below(300));
            if (below(40) == 0 && u > 200) u -= 150;
            const auto index = static_cast<std::uint16_t>(below(60) == 0 ? 40 + below(5) : c + 1);
            if (below(25) == 0) {
                const auto count = static_cast<std::uint16_t>(edges && below(4) == 0 ? 0 : 1 + below(30));
                ByteVec values;
                for (std::uint16_t i = 0; i < count; ++i) {
                    auto v = value_of(sizes[c], static_cast<std::int64_t>(rng()) >> (below(64)));
                    values.insert(values.end(), v.begin(), v.end());
                }
                b.burst(u, index, count, values);
            } else {
                b.sample(u, index, value_of(sizes[c], static_cast<std::int64_t>(rng()) >> (below(64))));
            }
            switch (below(80)) {
                case 0: b.raw(ByteVec{'('}); break;
                case 1: b.raw(ByteVec{'<', 'h'}); break;
                case 2: b.raw(ByteVec{'(', 'S', 1, 2, 3}); break;
                case 3: b.raw(ByteVec{'(', 'M', 0, 0, 0, 0, 1, 0, 200, 0}); break;
                default: break;
            }
        }
        while (next_gps <= t) {
            b.gps(fix_on_loop(next_gps));
            next_gps += 100 + static_cast<std::uint32_t>(below(3)) * 100;
        }
        if (t > start_ms && t % 9'000 == 0) b.lap(9'000, t);
    }
    if (edges) {
        for (std::uint32_t c = 0; c < channels; ++c)
            b.sample(end_ms, static_cast<std::uint16_t>(c + 1), value_of(sizes[c], -5 - static_cast<std::int64_t>(c)));
    }
    return b.bytes();
}

std::uint64_t parsed_digest(const ByteVec& file) {
    auto r = parse_xrk(file, kNow);
    EXPECT_TRUE(r) << r.error().text();
    return r ? digest_of(*r) : 0;
}

TEST(XrkParsePin, GeneratedRecordingsParseExactlyAsPinned) {
    struct Case {
        const char* name;
        ByteVec file;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"regular", regular_session(), 0xb9106b814c04e32full},
        {"disordered", disordered_session(), 0x3bdcb1d8be78ccabull},
        {"random_1", random_session(1), 0xfde01ffbbd78ee8dull},
        {"random_2", random_session(2), 0xa2aad4e22a6748e5ull},
        {"random_3", random_session(3), 0xcff34b1c91305c0dull},
        {"random_4", random_session(4), 0xc0ff0f70409f6c12ull},
        {"random_5", random_session(5), 0x2f219fa2024f5e45ull},
        {"random_6", random_session(6), 0xfbadd2a5a48f5c7full},
        {"random_edges_7", random_session(7, true), 0x687f6812a00eb1dbull},
        {"random_edges_8", random_session(8, true), 0x59f01bd1055748a9ull},
        {"random_edges_9", random_session(9, true), 0xb156df06290a1a23ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed_digest(c.file), c.digest) << std::hex << parsed_digest(c.file);
    }
}

// The affinity mask of the calling thread (which the threads it starts inherit) narrowed to
// one processor of it while in scope.
class OnOneProcessor {
public:
    OnOneProcessor() {
        CPU_ZERO(&saved_);
        pinned_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (!pinned_) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

// A recording large enough for the reader to decode its fixes and scan part of its records on
// threads of their own, which it does itself, interleaved, when it has one processor only.
TEST(XrkParsePin, ALargeRecordingParsesTheSameOnOneProcessor) {
    constexpr std::uint64_t kPinned = 0x25fee00202555f9bull;
    const ByteVec file = regular_session(720'000);
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    EXPECT_EQ(parsed_digest(file), kPinned) << std::hex << parsed_digest(file);
    OnOneProcessor one;
    ASSERT_TRUE(one.pinned());
    ASSERT_TRUE(threads_share_one_core());
    EXPECT_EQ(parsed_digest(file), kPinned) << std::hex << parsed_digest(file);
}

TEST(XrkParsePin, XrzParsesAsItsInflatedRecording) {
    const ByteVec xrk = disordered_session();
    auto inflated = xrz_inflate::inflate_xrz(test_support::zlib_compress(xrk));
    ASSERT_TRUE(inflated);
    EXPECT_EQ(parsed_digest(ByteVec(inflated->begin(), inflated->end())), parsed_digest(xrk));
}

}  // namespace
}  // namespace velmora::xrk_parser
