/*
 * Walks the nested entries of each metadata sample, "DEVC" holding "STRM" holding data, and
 * appends the readings it finds to one GoProMotion. parse_items splits a byte range at each level,
 * for_each_stream picks out the streams, and decode_stream gathers a stream's scale and GPS facts
 * before it turns raw integers into timed values. Item payloads are spans into the sample's bytes,
 * so the samples must outlive the walk. read_gopro_motion_with_budget puts the size checks in
 * front: it reads the samples, lets decoded_size predict the output, compares both totals with the
 * shared budget and decodes only after charging it.
 */
#include "video/gpmf.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "base/utc_time.hpp"
#include "video/be_bytes.hpp"

namespace velmora::gpmf {

namespace {

// The array type admits only four-letter literals (four characters plus the terminator), which
// matches the fixed 4-byte compare.
bool is(const Item& item, const char (&key)[5]) { return std::memcmp(item.key.data(), key, 4) == 0; }

// Used when a stream has no GPSP of at least 2 bytes; it equals a stored 9999 after the division
// by 100.
constexpr double kNoPrecision = 99.99;
// Days from 1970-01-01 to 2000-01-01, in seconds: the zero of the GPS9 day count.
constexpr double kY2kUnixSeconds = 946684800.0;

// The stream's facts that its readings use.
struct StreamFacts {
    // In the order of the fields in a record; empty means unscaled, see scale_at.
    std::vector<double> scale;
    // Stays empty without a GPSU that parses; GPS5 fixes then carry no utc_s.
    std::optional<double> gps_time;
    std::uint16_t fix = 0;
    double precision = kNoPrecision;
};

// The number of values comes from the payload size and the width of the type, not from struct_size
// and repeat: 20 bytes of 'l' give five values whether stored as 1 × 20 or 5 × 4. An unlisted type
// gives an empty list, which scale_at reads as a scale of 1.
std::vector<double> scale_values(const Item& item) {
    std::size_t width = 0;
    switch (item.type) {
        case 's':
        case 'S': width = 2; break;
        case 'l':
        case 'L':
        case 'f': width = 4; break;
        case 'd': width = 8; break;
        default: return {};
    }
    // Rounds down, so trailing bytes too few for a value are dropped. The width is nonzero here
    // because unlisted types have already returned.
    const std::size_t n = item.payload.size() / width;
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = item.payload.data() + i * width;
        switch (item.type) {
            case 's': out.push_back(be_bytes::i16(p)); break;
            case 'S': out.push_back(be_bytes::u16(p)); break;
            case 'l': out.push_back(be_bytes::i32(p)); break;
            case 'L': out.push_back(be_bytes::u32(p)); break;
            case 'f': {
                const std::uint32_t bits = be_bytes::u32(p);
                float f = 0;
                // The u32 already holds the bits in host order; memcpy reinterprets them without
                // breaking the aliasing rules.
                std::memcpy(&f, &bits, sizeof f);
                out.push_back(f);
                break;
            }
            // Only 'd' reaches this branch, since the first switch returned for the types that
            // neither switch names.
            default: {
                const std::uint64_t bits = be_bytes::u64(p);
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                out.push_back(d);
                break;
            }
        }
    }
    return out;
}

// Two characters: two digits, or a sign and one digit.
std::optional<std::int32_t> two_chars(std::string_view s) {
    if (s.size() != 2) return std::nullopt;
    return text::parse_i32_strict(s);
}

// "yymmddhhmm" then the seconds as a number: the UTC instant in seconds, fraction included.
std::optional<double> parse_gpsu(std::span<const std::uint8_t> payload) {
    // Borrows the payload; the padding zeros at its end must go first or the strict number parse
    // would see them as part of the seconds.
    std::string_view raw(reinterpret_cast<const char*>(payload.data()), payload.size());
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    const std::string text = text::to_valid_utf8(raw);
    // Ten characters of date and time plus at least two for the seconds, so the substr calls below
    // stay in range.
    if (text.size() < 12) return std::nullopt;
    const std::string_view t = text;
    const auto yy = two_chars(t.substr(0, 2));
    const auto month = two_chars(t.substr(2, 2));
    const auto day = two_chars(t.substr(4, 2));
    const auto hour = two_chars(t.substr(6, 2));
    const auto minute = two_chars(t.substr(8, 2));
    const auto seconds = text::parse_f64_strict(t.substr(10));
    if (!yy || !month || !day || !hour || !minute || !seconds) return std::nullopt;
    // Two-digit years count from 2000. "230415123045.5" is 2023-04-15 12:30:45.5, day 19462 since
    // 1970, which gives 19462 × 86400 + 45000 + 45.5 = 1681561845.5.
    const std::int64_t year = 2000 + *yy;
    if (*month < 1 || *month > 12) return std::nullopt;
    // two_chars accepts a sign, so a day below 1 is turned away before the cast to unsigned could
    // make it a huge number.
    if (*day < 1 || !is_valid_date(year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day))) {
        return std::nullopt;
    }
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(
        CalendarDate{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day)});
    const std::int64_t whole = days * 86400 + *hour * 3600 + *minute * 60;
    return static_cast<double>(whole) + *seconds;
}

// Runs over the whole stream before any reading is decoded, so these entries count wherever they
// stand in it. The first of each key wins. A GPSF or GPSP that is too short does not count as seen
// and a later one can still serve, whereas the first SCAL or GPSU settles the matter even if it
// yields nothing.
StreamFacts stream_facts(std::span<const Item> items) {
    StreamFacts f;
    bool scale_seen = false;
    bool gpsu_seen = false;
    bool gpsf_seen = false;
    bool gpsp_seen = false;
    for (const Item& item : items) {
        if (!scale_seen && is(item, "SCAL")) {
            scale_seen = true;
            f.scale = scale_values(item);
        } else if (!gpsu_seen && is(item, "GPSU")) {
            gpsu_seen = true;
            f.gps_time = parse_gpsu(item.payload);
        } else if (!gpsf_seen && is(item, "GPSF") && item.payload.size() >= 4) {
            gpsf_seen = true;
            // Keeps the low 16 bits of the 32-bit value.
            f.fix = static_cast<std::uint16_t>(be_bytes::u32(item.payload.data()) & 0xFFFF);
        } else if (!gpsp_seen && is(item, "GPSP") && item.payload.size() >= 2) {
            gpsp_seen = true;
            f.precision = be_bytes::u16(item.payload.data()) / 100.0;
        }
    }
    return f;
}

// Scale value `index` (0-based) of a stream; 0 and a missing list read as 1.
double scale_at(const std::vector<double>& scale, std::size_t index) {
    // Every result is used as a divisor, so a zero must not get through.
    if (index >= scale.size() || scale[index] == 0) return 1.0;
    return scale[index];
}

// These three predicates are shared by decode_stream and decoded_size. A layout accepted here must
// be handled in both, or the budget check would no longer cover what is decoded. They also
// guarantee the fixed strides of 6, 20 and 32 bytes used in decoding.
bool is_motion(const Item& item) {
    return (is(item, "ACCL") || is(item, "GYRO")) && item.struct_size == 6 && item.type == 's';
}
bool is_gps5(const Item& item) { return is(item, "GPS5") && item.struct_size == 20; }
bool is_gps9(const Item& item) { return is(item, "GPS9") && item.struct_size == 32; }

// Calls fn with the entries of each STRM inside each DEVC and passes over other keys. The vector
// handed to fn is a temporary, gone when fn returns.
template <typename Fn>
void for_each_stream(std::span<const std::uint8_t> sample, Fn&& fn) {
    for (const Item& devc : parse_items(sample)) {
        if (!is(devc, "DEVC")) continue;
        for (const Item& strm : parse_items(devc.payload)) {
            if (!is(strm, "STRM")) continue;
            fn(parse_items(strm.payload));
        }
    }
}

void decode_stream(std::span<const Item> items, double s0, double d, GoProMotion& out) {
    const StreamFacts facts = stream_facts(items);
    for (const Item& item : items) {
        // Readings are spread evenly over the sample's duration, with the first at its start: for
        // s0 = 10, d = 1 and repeat = 200, reading 50 is at 10.25 s. The floor of 1 keeps the
        // divisor nonzero.
        const double n = item.repeat < 2 ? 1.0 : static_cast<double>(item.repeat);
        // Equals repeat for entries from parse_items; the test avoids dividing by a zero
        // struct_size.
        const std::size_t count = item.struct_size == 0 ? 0 : item.payload.size() / item.struct_size;
        if (is_motion(item)) {
            // One scale serves all three axes; further SCAL values are not used.
            const double scale = scale_at(facts.scale, 0);
            auto& list = is(item, "ACCL") ? out.accel : out.gyro;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* p = item.payload.data() + i * 6;
                list.push_back({s0 + d * static_cast<double>(i) / n, be_bytes::i16(p) / scale,
                                be_bytes::i16(p + 2) / scale, be_bytes::i16(p + 4) / scale});
            }
        } else if (is_gps5(item)) {
            // The highest scale index used below is 3, so a list that stops earlier drops the
            // entry. An absent list is accepted and leaves the values unscaled.
            if (!facts.scale.empty() && facts.scale.size() < 4) continue;
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint8_t* p = item.payload.data() + j * 20;
                const double step = d * static_cast<double>(j) / n;
                GoProFix fix;
                fix.lat = be_bytes::i32(p) / scale_at(facts.scale, 0);
                fix.lon = be_bytes::i32(p + 4) / scale_at(facts.scale, 1);
                fix.speed = be_bytes::i32(p + 12) / scale_at(facts.scale, 3);
                fix.time_s = s0 + step;
                // GPSU gives one instant for the start of the sample; later fixes add the same
                // step as on the chapter's time line.
                if (facts.gps_time) fix.utc_s = *facts.gps_time + step;
                fix.precision = facts.precision;
                fix.fix = facts.fix;
                out.gps.push_back(fix);
            }
        } else if (is_gps9(item)) {
            // As for GPS5, but the last index used is 8.
            if (!facts.scale.empty() && facts.scale.size() < 9) continue;
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint8_t* p = item.payload.data() + j * 32;
                const auto& sc = facts.scale;
                GoProFix fix;
                fix.lat = be_bytes::i32(p) / scale_at(sc, 0);
                fix.lon = be_bytes::i32(p + 4) / scale_at(sc, 1);
                fix.speed = be_bytes::i32(p + 12) / scale_at(sc, 3);
                // Each record has its own date and time, so GPSU, GPSF and GPSP play no part. Day
                // 8505 with 45045.5 seconds gives 734832000 + 946684800 + 45045.5 = 1681561845.5.
                const double days = be_bytes::i32(p + 20) / scale_at(sc, 5);
                const double seconds = be_bytes::i32(p + 24) / scale_at(sc, 6);
                fix.precision = be_bytes::u16(p + 28) / scale_at(sc, 7);
                // Saturates: a scaled value may be negative, huge or NaN.
                fix.fix = numeric::saturating_cast<std::uint16_t>(be_bytes::u16(p + 30) / scale_at(sc, 8));
                fix.utc_s = days * 86400.0 + kY2kUnixSeconds + seconds;
                fix.time_s = s0 + d * static_cast<double>(j) / n;
                out.gps.push_back(fix);
            }
        } else if (is(item, "MSKP") && item.struct_size == 2 && item.type == 's' && item.payload.size() >= 2) {
            for (std::size_t i = 0; i + 2 <= item.payload.size(); i += 2) {
                // Counts nonzero marks whatever their sign, as only the bits are compared with 0.
                if (be_bytes::u16(item.payload.data() + i) != 0) ++out.frame_skips;
            }
        }
    }
}

// Tests before adding, so on false the total is unchanged and has not wrapped.
bool add_checked(std::uint64_t& total, std::uint64_t more) {
    if (total > std::numeric_limits<std::uint64_t>::max() - more) return false;
    total += more;
    return true;
}

}  // namespace

std::vector<Item> parse_items(std::span<const std::uint8_t> bytes) {
    std::vector<Item> items;
    std::size_t offset = 0;
    // Relies on offset never passing the end, since the unsigned difference would wrap; the two
    // breaks below ensure that.
    while (bytes.size() - offset >= 8) {
        const std::uint8_t* h = bytes.data() + offset;
        Item item;
        std::memcpy(item.key.data(), h, 4);
        item.type = static_cast<char>(h[4]);
        item.struct_size = h[5];
        item.repeat = be_bytes::u16(h + 6);
        const std::size_t length = static_cast<std::size_t>(item.struct_size) * item.repeat;  // < 2^24
        const std::size_t left = bytes.size() - offset - 8;
        // An entry that claims more than is left ends the list, and those before it are kept.
        if (length > left) break;
        item.payload = bytes.subspan(offset + 8, length);
        items.push_back(item);
        // Payloads are padded to 4 bytes while the stored length is not: a length of 6 moves on by
        // 8 + 8 bytes.
        const std::size_t padded = (length + 3) / 4 * 4;
        if (padded >= left) break;  // nothing after the padding
        offset += 8 + padded;
    }
    return items;
}

GoProMotion parse_gpmf(std::span<const mp4_meta::GpmdSample> samples) {
    GoProMotion out;
    for (const auto& sample : samples) {
        for_each_stream(sample.data, [&](const std::vector<Item>& items) {
            decode_stream(items, sample.time_s, sample.duration_s, out);
        });
    }
    return out;
}

// Uses repeat in place of decoding, so only headers are looked at: an ACCL with repeat 200 adds
// 6400 and a GPS5 with repeat 18 adds 1152. GPS entries that decode_stream drops for a short scale
// list are still counted, which makes the result an upper bound.
std::optional<std::uint64_t> decoded_size(std::span<const mp4_meta::GpmdSample> samples) {
    std::uint64_t total = 0;
    bool ok = true;
    for (const auto& sample : samples) {
        for_each_stream(sample.data, [&](const std::vector<Item>& items) {
            for (const Item& item : items) {
                if (is_motion(item)) {
                    // Once ok is false the short circuit keeps it false and stops further adding.
                    ok = ok && add_checked(total, kDecodedBytesPerReading * item.repeat);
                } else if (is_gps5(item) || is_gps9(item)) {
                    ok = ok && add_checked(total, kDecodedBytesPerFix * item.repeat);
                }
            }
        });
        if (!ok) return std::nullopt;
    }
    return total;
}

mp4_meta::Result<GoProMotion> read_gopro_motion_with_budget(const std::filesystem::path& path, MotionBudget& budget) {
    auto file = mp4_meta::FileSource::open(path);
    if (!file) return std::unexpected(file.error());
    return read_gopro_motion_with_budget(*file, budget);
}

mp4_meta::Result<GoProMotion> read_gopro_motion_with_budget(mp4_meta::ByteSource& file, MotionBudget& budget) {
    auto samples = mp4_meta::read_gpmd_samples(file, budget.payload_bytes);
    if (!samples) return std::unexpected(samples.error());
    const auto payload_refusal = mp4_meta::Mp4MetaError::not_mp4("metadata samples exceed the total payload limit");
    const auto decoded_refusal = mp4_meta::Mp4MetaError::not_mp4("decoded sensor samples exceed the total budget");
    std::uint64_t payload = 0;
    for (const auto& s : *samples) {
        if (!add_checked(payload, s.data.size())) return std::unexpected(payload_refusal);
    }
    const auto decoded = decoded_size(*samples);
    if (!decoded) return std::unexpected(decoded_refusal);
    if (payload > budget.payload_bytes) return std::unexpected(payload_refusal);
    if (*decoded > budget.decoded_bytes) return std::unexpected(decoded_refusal);
    // Charged only after both totals have passed, so a refusal leaves both fields alone and
    // neither subtraction can wrap.
    budget.payload_bytes -= payload;
    budget.decoded_bytes -= *decoded;
    return parse_gpmf(*samples);
}

}  // namespace velmora::gpmf
