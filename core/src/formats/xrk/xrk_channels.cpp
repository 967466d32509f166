#include "formats/xrk/xrk_channels.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <sched.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/le_bytes.hpp"
#include "base/logging.hpp"
#include "formats/parse_limits.hpp"

namespace velmora::xrk_parser {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool is_unit_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '&' ||
           c == '-' || c == '.' || c == '/' || c == '_';
}

bool is_voltage(std::string_view lower_short, std::string_view lower_name) {
    return contains(lower_short, "vbat") || contains(lower_short, "vbin") || contains(lower_short, "extv") ||
           contains(lower_name, "batt") || contains(lower_name, "voltage");
}

[[gnu::always_inline]] inline double half_to_double(std::uint16_t h) {
    const bool negative = (h & 0x8000) != 0;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    // Scaling by a power of two built from its bits: exact, as ldexp is, at a fraction of the
    // cost of a library call per sample.
    auto pow2 = [](int e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); };
    double v;
    if (exponent == 0) {
        v = static_cast<double>(mantissa) * pow2(-24);
    } else if (exponent == 31) {
        v = mantissa == 0 ? INFINITY : NAN;
    } else {
        v = static_cast<double>(mantissa + 1024) * pow2(exponent - 25);
    }
    return negative ? -v : v;
}

// One list of times that series write together while the records are decoded. The series
// of one length start in one group; the first to reach a sample writes its time, and the
// others compare theirs with it, in the core's cache still, as a logger writes all its
// channels' records of one instant together. A series whose time differs moves to a fork: a
// copy of the times so far, which later series that differ at the same sample with the same
// time join.
struct TimeGroup {
    std::shared_ptr<Series::TimeList> times;  // sized to the series' length
    std::size_t filled = 0;   // times written: as many as the furthest member has
    std::size_t fork_at = 0;  // the sample at which the group split from its parent
    std::vector<std::unique_ptr<TimeGroup>> forks;

    explicit TimeGroup(std::size_t length) : times(std::make_shared<Series::TimeList>(length)) {}
    double* data() const { return times->data(); }
};

// A series may move to a fork only so often: each move copies the times so far, and a file
// could otherwise make its series trade places at every sample. After that it keeps a list
// of its own, which no other series joins.
constexpr int kMaxSharedSplits = 2;

constexpr std::size_t kTimesAhead = 32;  // 256 bytes, four cache lines; past the end only a hint

// Where the next sample of one series goes while the records are decoded.
struct FillCursor {
    double* values = nullptr;
    // The group's list and count, held here as well: the record loop reads them for every
    // record, and through the group they would be a further load in the chain.
    double* times = nullptr;
    std::size_t* filled = nullptr;
    TimeGroup* group = nullptr;
    std::size_t k = 0;  // samples written
    int splits = 0;
    std::vector<std::unique_ptr<TimeGroup>>* own_lists = nullptr;  // where lists of one series are kept

    static bool same_bits(double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }

    // The time of sample i: written when no series of the group has reached it, else compared.
    void put_time(std::size_t i, double t) {
        if (i == *filled) {
            // Only the series that writes a time fetches ahead in the list; the others read
            // times it has just written.
            __builtin_prefetch(times + i + kTimesAhead, 1);
            times[i] = t;
            *filled = i + 1;
        } else if (!same_bits(times[i], t)) [[unlikely]] {
            split(i, t);
        }
    }

    void join(TimeGroup& g) {
        group = &g;
        times = g.data();
        filled = &g.filled;
    }

    // The times of a burst's `count` samples from `t0`, as put_time would put them.
    void put_times(double t0, double period_s, std::size_t count) {
        if (k == *filled) {
            for (std::size_t i = 0; i < count; ++i) times[k + i] = t0 + static_cast<double>(i) * period_s;
            *filled = k + count;
            return;
        }
        if (k + count <= *filled) {
            std::uint64_t differ = 0;
            for (std::size_t i = 0; i < count; ++i)
                differ |= std::bit_cast<std::uint64_t>(times[k + i]) ^
                          std::bit_cast<std::uint64_t>(t0 + static_cast<double>(i) * period_s);
            if (differ == 0) return;
        }
        for (std::size_t i = 0; i < count; ++i) put_time(k + i, t0 + static_cast<double>(i) * period_s);
    }

    // Sample i's time `t` differs from the group's: the series joins the fork that took the
    // same time at the same sample, or makes one.
    [[gnu::noinline]] void split(std::size_t i, double t) {
        TimeGroup& parent = *group;
        if (splits < kMaxSharedSplits) {
            for (const auto& f : parent.forks) {
                if (f->fork_at == i && same_bits(f->data()[i], t)) {
                    join(*f);
                    return;
                }
            }
        }
        auto fork = std::make_unique<TimeGroup>(parent.times->size());
        std::copy(parent.data(), parent.data() + i, fork->data());
        fork->data()[i] = t;
        fork->filled = i + 1;
        fork->fork_at = i;
        join(*fork);
        (++splits < kMaxSharedSplits ? parent.forks : *own_lists).push_back(std::move(fork));
    }
};

// How a record addressed to one definition is decoded and where its samples go. A line of
// its own: the record loop reads a decoder for every record, and one lying across two lines
// costs two.
struct alignas(64) Decoder {
    std::uint32_t fill = 0;  // the series' entry in the reader's fill list
    FillCursor* cursor = nullptr;  // that series' cursor, while the records are decoded
    std::uint32_t size = 2;
    std::uint32_t drop = 48;  // 64 - 8 * size: the shifts that sign-extend a value of `size` bytes
    bool half_float = false;
    double scale = 1.0;
    double period_s = 0.0;

    double decode(const std::uint8_t* p) const {
        double raw;
        switch (size) {
            case 1: raw = static_cast<std::int8_t>(p[0]); break;
            case 2:
                raw = half_float ? half_to_double(le_bytes::load_u16(p))
                                 : static_cast<double>(static_cast<std::int16_t>(le_bytes::load_u16(p)));
                break;
            case 4: raw = static_cast<std::int32_t>(le_bytes::load_u32(p)); break;
            default: raw = static_cast<double>(static_cast<std::int64_t>(le_bytes::load_u64(p))); break;
        }
        return raw * scale;
    }

    // The same without a branch on the width, for a value with 8 readable bytes from `p`:
    // the 8 bytes are loaded whole and the value's own bytes sign-extended by shifts. The
    // widths of neighbouring records differ from channel to channel, so the switch above
    // mispredicts often in the record loop.
    double decode_wide(const std::uint8_t* p) const {
        const auto whole = static_cast<std::int64_t>(le_bytes::load_u64(p) << drop) >> drop;
        const double raw = half_float ? half_to_double(le_bytes::load_u16(p)) : static_cast<double>(whole);
        return raw * scale;
    }
    double decode_at(const std::uint8_t* p, const std::uint8_t* end) const {
        return end - p >= 8 ? decode_wide(p) : decode(p);
    }
};

// The samples of a burst record at `rec`, taken out of the record loop: bursts are few among
// the records, and their loops would take registers from the loop over all of them.
[[gnu::noinline]] void put_burst(const Decoder& d, FillCursor& c, const std::uint8_t* rec, double t0,
                                 const std::uint8_t* end) {
    const std::size_t count = le_bytes::load_u16(rec + 8);
    if (count == 0) return;
    c.put_times(t0, d.period_s, count);
    const std::uint8_t* v = rec + 10;
    double* o = c.values + c.k;
    for (std::size_t i = 0; i < count; ++i, v += d.size) o[i] = d.decode_at(v, end);
    c.k += count;
}


}  // namespace

std::optional<ChunkedXrkChannel> read_channel_definition(Bytes payload) {
    if (payload.size() < kChannelDefinitionMinBytes) return std::nullopt;
    const std::uint8_t* p = payload.data();
    ChunkedXrkChannel c;
    c.index = le_bytes::load_u32(p);
    c.short_name = chunk_text(payload.subspan(24, 8)).value_or("");
    c.name = chunk_text(payload.subspan(32, 32)).value_or(c.short_name);
    if (c.name.empty()) return std::nullopt;
    if (payload.size() >= 68) {
        const std::uint32_t interval = le_bytes::load_u32(p + 64);
        if (interval >= 1 && interval <= 10'000'000) {
            c.period_s = interval / 1'000'000.0;
            c.rate_hz = std::max<std::uint32_t>(1'000'000 / interval, 1);
        }
    }
    if (payload.size() >= 76) {
        const std::uint32_t size = le_bytes::load_u32(p + 72);
        if (size == 1 || size == 2 || size == 4 || size == 8) c.size = size;
    }
    std::optional<std::string> unit;
    if (payload.size() >= 84 && std::memcmp(p + 76, "@AIM", 4) != 0) {
        // The unit field is 8 bytes wide, whatever longer units the logger's tools show.
        if (auto text = chunk_text(payload.subspan(76, 8));
            text && !text->empty() && text->size() <= 12 && text->front() != '@' &&
            std::all_of(text->begin(), text->end(), is_unit_char)) {
            unit = std::move(text);
        }
    }
    c.unit = unit ? std::move(*unit) : derive_unit(c.short_name, c.name).value_or("");
    if (payload.size() >= 88) {
        const std::uint32_t encoding = le_bytes::load_u32(p + 84);
        c.half_float = c.size == 2 && encoding != 0 && encoding != 4;
    }
    if (is_voltage(ascii_lower(c.short_name), ascii_lower(c.name))) c.scale = 0.001;
    return c;
}

std::expected<std::vector<ChunkedXrkChannel>, ParseError> read_channel_definitions(std::span<const XrkChunk> chunks) {
    std::vector<ChunkedXrkChannel> out;
    std::unordered_set<std::string> seen;
    for (const auto& chunk : chunks) {
        if (!tag_is(chunk, "CHS")) continue;
        if (chunk.payload.size() < kChannelDefinitionMinBytes) {
            return std::unexpected(malformed(fmt::format("chunk {} at offset {} is too short for a channel definition",
                                                         chunk_tag_text(chunk.tag), chunk.offset)));
        }
        auto def = read_channel_definition(chunk.payload);
        if (!def) continue;
        std::string key = fmt::format("{}:{}", def->index, def->short_name.empty() ? def->name : def->short_name);
        if (seen.contains(key)) continue;
        if (out.size() >= parse_limits::MAX_PARSE_CHANNELS.value)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_CHANNELS, out.size() + 1));
        seen.insert(std::move(key));
        out.push_back(std::move(*def));
    }
    return out;
}

std::optional<std::string> derive_unit(std::string_view short_name, std::string_view name) {
    const std::string s = ascii_lower(short_name);
    const std::string n = ascii_lower(name);
    if (s == "rpm" || n == "rpm") return "rpm";
    if (is_voltage(s, n)) return "V";
    if (contains(s, "wat") || contains(s, "egt") || contains(s, "logt")) return "C";
    if (s.starts_with("tc") || contains(n, "temp")) return "C";
    if (contains(n, "accelerometer") || contains(n, "inlineacc") || contains(n, "lateralacc") ||
        contains(n, "verticalacc"))
        return "g";
    if (contains(n, "gyro") || contains(n, "rate")) return "deg/s";
    if (contains(n, "angle")) return "deg";
    if (contains(n, "luminosity")) return "%";
    return std::nullopt;
}

std::string channel_key_for(std::string_view name) {
    struct Known {
        std::string_view name;
        std::string_view key;
    };
    static constexpr Known kKnown[] = {
        {"lat acc", "latacc"},
        {"lateral acc", "latacc"},
        {"lateral acceleration", "latacc"},
        {"lon acc", "lonacc"},
        {"long acc", "lonacc"},
        {"longitudinal acc", "lonacc"},
        {"longitudinal acceleration", "lonacc"},
        {"h2o temp", "water_temp"},
        {"h2o temperature", "water_temp"},
        {"water temperature", "water_temp"},
        {"oil temp", "oil_temp"},
        {"oil temperature", "oil_temp"},
        {"engine rpm", "rpm"},
        {"engine_rpm", "rpm"},
        {"brake press", "brake"},
        {"brake pressure", "brake"},
        {"exhaust temp", "egt"},
        {"exhaust temperature", "egt"},
        {"throttle pos", "throttle"},
        {"throttle position", "throttle"},
        {"steering angle", "steering"},
        {"cylinder head temp", "cht"},
        {"cylinder head temperature", "cht"},
        {"gps_pro_yawrate", "gps_gyro"},
        {"gps_pro_inlineacc", "lon_g"},
        {"gps_pro_lateralacc", "lat_g"},
    };
    std::string lower = ascii_lower(name);
    for (const auto& k : kKnown) {
        if (k.name == lower) return std::string(k.key);
    }
    for (char& c : lower) {
        if (c == ' ' || c == '-') c = '_';
    }
    return lower;
}

std::vector<ChannelInfo> channel_infos(std::span<const ChunkedXrkChannel> channels) {
    std::vector<ChannelInfo> out;
    out.reserve(channels.size());
    for (const auto& c : channels) out.push_back(ChannelInfo{channel_key_for(c.name), c.name, c.unit});
    return out;
}

std::optional<std::uint32_t> max_channel_rate(std::span<const ChunkedXrkChannel> channels) {
    std::optional<std::uint32_t> best;
    for (const auto& c : channels) {
        if (c.rate_hz && (!best || *c.rate_hz > *best)) best = c.rate_hz;
    }
    return best;
}

std::map<std::uint16_t, const ChunkedXrkChannel*> channels_by_index(std::span<const ChunkedXrkChannel> channels) {
    std::map<std::uint16_t, const ChunkedXrkChannel*> out;
    for (const auto& c : channels) {
        if (c.index > 0xFFFF) continue;
        out[static_cast<std::uint16_t>(c.index)] = &c;
    }
    return out;
}

namespace {

// Below this many bytes the scan is not split.
constexpr std::size_t kSplitScanBytes = 1 << 16;
// From this many bytes the scan's last lane runs on a thread of its own: its third of the
// file then takes some hundreds of microseconds, against tens to start a thread.
constexpr std::size_t kThreadedScanBytes = 1 << 20;

// The scan is a chain of dependent loads: a record's end, and so where the next one starts,
// follows from its index and its channel's value width. Reading the width from a table of
// bytes (64 KB) rather than through the decoder list keeps that chain short and in cache.
struct RecordTables {
    std::vector<std::uint16_t> decoder_of;  // by 16-bit index; read only where width_of is non-zero
    std::vector<std::uint8_t> width_of;     // by 16-bit index; 0 when no definition has it
};

// A record in the index: its position shifted past 16 bits, its decoder in the low 16 bits
// (decoders are at most one per 16-bit index).
constexpr unsigned kDecoderBits = 16;
constexpr std::uint64_t kDecoderMask = (std::uint64_t{1} << kDecoderBits) - 1;

std::size_t record_pos(std::uint64_t r) { return static_cast<std::size_t>(r >> kDecoderBits); }
std::size_t record_decoder(std::uint64_t r) { return static_cast<std::size_t>(r & kDecoderMask); }

// The samples of the record that frames at `pos`.
std::uint64_t samples_in_record(const std::uint8_t* data, std::size_t pos) {
    return data[pos + 1] == 'S' ? 1 : le_bytes::load_u16(data + pos + 8);
}

using RecordBuffer = std::vector<std::uint64_t, DefaultInitAllocator<std::uint64_t>>;

// The first two bytes of a single record, a burst and a chunk, read as one little-endian load.
constexpr std::uint16_t kSingleHead = '(' | ('S' << 8);
constexpr std::uint16_t kBurstHead = '(' | ('M' << 8);
constexpr std::uint16_t kChunkHead = '<' | ('h' << 8);

// Where the chunk whose "<h" is at `pos` ends (past its footer), or 0 where its bytes frame no
// chunk. The scan meets a chunk at every GPS fix; inlined, the parts of the chunk it does not
// use are never built.
[[gnu::always_inline]] inline std::size_t chunk_end(const std::uint8_t* data, std::size_t n, std::size_t pos) {
    ChunkAt chunk;
    return frame_chunk<true>(Bytes(data, n), pos, 0, chunk) ? chunk.next : 0;
}

// Where one scan is and where its records go.
struct ScanLane {
    std::size_t pos = 0;
    std::size_t limit = 0;                // it steps while below this position
    std::uint64_t* out = nullptr;         // its next record
    std::uint64_t* room_end = nullptr;    // the end of its buffer, for the steps that check for room
    std::uint64_t* counts = nullptr;      // its samples by decoder
};

// The file and the tables as values, so that the stores into the records and the counts
// (64-bit, as a size is) cannot alias them and the loops keep them in registers.
struct RecordScan {
    const std::uint8_t* data;
    std::size_t n;
    const std::uint8_t* width_of;
    const std::uint16_t* decoder_of;

    // One step of `l`: over a record that frames (which goes to its buffer, its samples to
    // its counts), over a chunk, or one byte on; false, without moving, at its limit. The
    // step is a function of the position alone, so two scans that reach one position go on
    // alike. Without kNearEnd every position below the limit has 16 bytes after it.
    template <bool kNearEnd>
    [[gnu::always_inline]] bool step(ScanLane& l) const {
        const std::size_t pos = l.pos;
        if (pos >= l.limit) return false;
        const std::uint16_t head = le_bytes::load_u16(data + pos);
        if (head == kSingleHead) {
            if (!kNearEnd || n - pos >= 9) {
                const std::uint16_t index = le_bytes::load_u16(data + pos + 6);
                const std::size_t width = width_of[index];
                const std::size_t close = pos + 8 + width;
                // Without kNearEnd the close lies within the 16 bytes after the position.
                if (width != 0 && (!kNearEnd || close < n) && data[close] == ')') {
                    const std::size_t di = decoder_of[index];
                    l.counts[di] += 1;
                    *l.out++ = (static_cast<std::uint64_t>(pos) << kDecoderBits) | di;
                    l.pos = close + 1;
                    return true;
                }
            }
        } else if (head == kBurstHead) {
            if (!kNearEnd || n - pos >= 11) {
                const std::uint16_t index = le_bytes::load_u16(data + pos + 6);
                const std::size_t width = width_of[index];
                const std::size_t count = le_bytes::load_u16(data + pos + 8);
                const std::size_t close = pos + 10 + count * width;  // at most 65535 x 8: no overflow
                if (width != 0 && close < n && data[close] == ')') {
                    const std::size_t di = decoder_of[index];
                    l.counts[di] += count;
                    *l.out++ = (static_cast<std::uint64_t>(pos) << kDecoderBits) | di;
                    l.pos = close + 1;
                    return true;
                }
            }
        } else if (head == kChunkHead) {
            if (const std::size_t next = chunk_end(data, n, pos)) {
                l.pos = next;
                return true;
            }
        }
        l.pos = pos + 1;
        return true;
    }
};

// Runs one, two or three lanes, interleaved, to their limits: the chains of loads of
// different lanes do not wait on each other, so the core works on as many records at once
// (a fourth lane no longer gains: the loop runs out of registers). The lanes are plain
// locals, so that their positions stay in registers rather than going through the stack on
// every record; each loop is a function of its own, kept out of line, for the same reason.
// A lane at its limit does not move, so the loops may step it again.
[[gnu::noinline]] void run_lane(const RecordScan& shared, ScanLane& lane) {
    const RecordScan scan = shared;
    ScanLane a = lane;
    while (scan.step<false>(a)) {
    }
    lane = a;
}

[[gnu::noinline]] void run_lane_pair(const RecordScan& shared, ScanLane& first, ScanLane& second) {
    const RecordScan scan = shared;
    ScanLane a = first;
    ScanLane b = second;
    while (scan.step<false>(a) & scan.step<false>(b)) {
    }
    while (scan.step<false>(a)) {
    }
    while (scan.step<false>(b)) {
    }
    first = a;
    second = b;
}

[[gnu::noinline]] void run_lane_triple(const RecordScan& shared, ScanLane& first, ScanLane& second, ScanLane& third) {
    const RecordScan scan = shared;
    ScanLane a = first;
    ScanLane b = second;
    ScanLane c = third;
    while (scan.step<false>(a) & scan.step<false>(b) & scan.step<false>(c)) {
    }
    first = a;
    second = b;
    third = c;
    // One lane is at its limit: the others finish as a pair, then alone (a lane at its limit
    // does not move).
    run_lane_pair(shared, first, second);
    run_lane(shared, third);
}

// Room in `lane`'s buffer `b` for one record more, for the steps that check for room.
void make_room(ScanLane& lane, RecordBuffer& b) {
    if (lane.out != lane.room_end) return;
    const std::size_t used = b.size();
    b.resize(used * 2);
    lane.out = b.data() + used;
    lane.room_end = b.data() + b.size();
}

// The records of a file in file order: `parts` of the lanes' buffers, one after another.
struct RecordIndex {
    struct Part {
        std::size_t buffer;
        std::size_t from;
        std::size_t to;
    };
    std::vector<RecordBuffer> buffers;
    std::vector<Part> parts;
    std::vector<std::uint64_t> samples_of;  // by decoder
    std::uint64_t samples = 0;

    template <typename F>
    void for_each_part(F&& f) const {
        for (const Part& p : parts) f(std::span<const std::uint64_t>(buffers[p.buffer].data() + p.from, p.to - p.from));
    }
};

// The records of one scan from the start, found by a scan from the start and further scans
// from `later_starts`, run together. A later scan agrees with the one before it from the
// first position both reach, found where the earlier one writes a record the later one
// wrote too; the later one's records before it are dropped, and a later scan the earlier
// one passes without meeting is dropped whole. The cap is not checked here.
RecordIndex index_records(Bytes file, const RecordTables& tables, std::size_t decoder_count,
                          std::span<const std::size_t> later_starts) {
    const std::uint8_t* data = file.data();
    const std::size_t n = file.size();
    const std::size_t last = n > 0 ? n - 1 : 0;  // a scan steps while a byte follows its position
    const std::size_t near_end = n > 16 ? n - 16 : 0;
    std::vector<std::size_t> starts{0};
    for (std::size_t s : later_starts) {
        if (s > starts.back() && s < near_end) starts.push_back(s);
    }
    const std::size_t lanes = starts.size();

    RecordIndex idx;
    idx.buffers.resize(lanes);
    std::vector<std::uint64_t> counts(lanes * decoder_count, 0);
    std::vector<ScanLane> lane(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
        const std::size_t limit = i + 1 < lanes ? starts[i + 1] : near_end;
        // A record takes 10 bytes at least, so this many start below the limit at most.
        idx.buffers[i].resize(limit > starts[i] ? (limit - starts[i]) / 9 + 2 : 2);
        lane[i] = ScanLane{.pos = starts[i],
                           .limit = limit,
                           .out = idx.buffers[i].data(),
                           .room_end = idx.buffers[i].data() + idx.buffers[i].size(),
                           .counts = counts.data() + i * decoder_count};
    }
    const RecordScan scan{data, n, tables.width_of.data(), tables.decoder_of.data()};
    // In a large file the last lane runs on a thread of its own while this one runs the first
    // two as a pair: a lane is a function of its start and limit alone, so its records are the
    // same wherever it runs.
    // On one processor the thread would run after this one rather than beside it, and a lane
    // alone waits on its chain of loads: the three lanes then run interleaved here.
    const bool threaded = lanes == 3 && n >= kThreadedScanBytes && !threads_share_one_core();
    if (threaded) {
        std::jthread beside;
        try {
            beside = std::jthread([&scan, &l = lane[2]] { run_lane(scan, l); });
        } catch (const std::system_error&) {
        }
        if (beside.joinable()) {
            run_lane_pair(scan, lane[0], lane[1]);
            beside.join();
        } else {
            run_lane_triple(scan, lane[0], lane[1], lane[2]);
        }
    }
    for (std::size_t g = threaded ? lanes : 0; g < lanes;) {
        const std::size_t left = lanes - g;
        if (left >= 3) {
            run_lane_triple(scan, lane[g], lane[g + 1], lane[g + 2]);
            g += 3;
        } else if (left == 2) {
            run_lane_pair(scan, lane[g], lane[g + 1]);
            g += 2;
        } else {
            run_lane(scan, lane[g]);
            g += 1;
        }
    }

    // The scan from the start goes on past each later scan's start, now checking for room.
    ScanLane t = lane[0];
    std::size_t tb = 0;    // its buffer
    std::size_t from = 0;  // where its part of that buffer begins
    for (std::size_t i = 1; i < lanes; ++i) {
        const ScanLane& s = lane[i];
        const std::uint64_t* later = idx.buffers[i].data();
        const std::size_t later_count = static_cast<std::size_t>(s.out - later);
        std::size_t j = 0;
        bool met = false;
        t.limit = std::min(s.pos, last);
        while (!met) {
            make_room(t, idx.buffers[tb]);
            const std::uint64_t* before = t.out;
            if (!scan.step<true>(t)) break;
            if (t.out == before) continue;
            const std::uint64_t r = t.out[-1];
            const std::size_t p = record_pos(r);
            while (j < later_count && record_pos(later[j]) < p) ++j;
            if (j < later_count && record_pos(later[j]) == p) {
                --t.out;
                t.counts[record_decoder(r)] -= samples_in_record(data, p);
                met = true;
            }
        }
        // Not met: the later scan's records all lie behind, and this one goes on alone.
        if (!met) continue;
        idx.parts.push_back({tb, from, static_cast<std::size_t>(t.out - idx.buffers[tb].data())});
        for (std::size_t k = 0; k < j; ++k) {
            s.counts[record_decoder(later[k])] -= samples_in_record(data, record_pos(later[k]));
        }
        t = s;
        tb = i;
        from = j;
    }
    t.limit = last;
    do {
        make_room(t, idx.buffers[tb]);
    } while (scan.step<true>(t));
    idx.parts.push_back({tb, from, static_cast<std::size_t>(t.out - idx.buffers[tb].data())});

    idx.samples_of.assign(decoder_count, 0);
    for (const auto& part : idx.parts) {
        const std::uint64_t* c = counts.data() + part.buffer * decoder_count;
        for (std::size_t d = 0; d < decoder_count; ++d) idx.samples_of[d] += c[d];
    }
    for (std::uint64_t c : idx.samples_of) idx.samples += c;
    return idx;
}

// The same for a file whose index could outgrow the cap's worth of records: one scan that
// stops at the first record past the cap, so the index never holds many more.
std::expected<RecordIndex, ParseError> index_records_to_cap(Bytes file, const RecordTables& tables,
                                                            std::size_t decoder_count, std::uint64_t cap) {
    RecordIndex idx;
    std::vector<std::uint64_t> counts(decoder_count, 0);
    RecordBuffer& b =
        idx.buffers.emplace_back(static_cast<std::size_t>(std::min<std::uint64_t>(file.size() / 9 + 1, cap + 1)));
    const RecordScan scan{file.data(), file.size(), tables.width_of.data(), tables.decoder_of.data()};
    ScanLane l{.pos = 0, .limit = file.empty() ? 0 : file.size() - 1, .out = b.data(), .room_end = b.data() + b.size(),
               .counts = counts.data()};
    std::uint64_t samples = 0;
    for (;;) {
        make_room(l, b);
        const std::uint64_t* before = l.out;
        if (!scan.step<true>(l)) break;
        if (l.out == before) continue;
        samples += samples_in_record(file.data(), record_pos(*before));
        if (samples > cap)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_SAMPLES, samples));
    }
    idx.parts.push_back({0, 0, static_cast<std::size_t>(l.out - b.data())});
    idx.samples_of = std::move(counts);
    idx.samples = samples;
    return idx;
}

// The tables of the scan; decoder k is the k-th definition of channels_by_index.
RecordTables record_tables(const std::map<std::uint16_t, const ChunkedXrkChannel*>& by_index) {
    RecordTables tables{std::vector<std::uint16_t>(0x10000, 0), std::vector<std::uint8_t>(0x10000, 0)};
    std::uint16_t k = 0;
    for (const auto& [index, def] : by_index) {
        tables.decoder_of[index] = k++;
        tables.width_of[index] = static_cast<std::uint8_t>(def->size);
    }
    return tables;
}

// Every record of the file, in file order, and the samples of every decoder; more than the
// cap fail with the total at the first record that passes it.
std::expected<RecordIndex, ParseError> find_records(Bytes file, const RecordTables& tables, std::size_t decoder_count,
                                                    std::span<const std::size_t> later_starts) {
    const std::uint64_t cap = parse_limits::MAX_PARSE_SAMPLES.value;
    if (file.size() / 9 + 1 > cap + 1) return index_records_to_cap(file, tables, decoder_count, cap);
    RecordIndex idx = index_records(file, tables, decoder_count, later_starts);
    if (idx.samples > cap) {
        std::uint64_t total = 0;
        for (const auto& part : idx.parts) {
            const RecordBuffer& b = idx.buffers[part.buffer];
            for (std::size_t k = part.from; k < part.to; ++k) {
                total += samples_in_record(file.data(), record_pos(b[k]));
                if (total > cap)
                    return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_SAMPLES, total));
            }
        }
    }
    return idx;
}

// The decode of the index: the file, the decoders, and the time of the last record.
struct RecordDecode {
    const std::uint8_t* data;
    const std::uint8_t* end;
    const Decoder* decoders;
    // A logger writes all its channels' records of one instant together, so that most records
    // repeat the time of the one before: its division is then not made again.
    std::uint32_t last_ms = 0;
    double last_t0 = 0.0;
};

constexpr std::size_t kWriteAhead = 32;  // samples: 256 bytes, four cache lines

// Decodes single records from `r` on while each one's time either starts its group's next
// sample or repeats it; stops at `stop`, at a burst, or at a single whose time differs, and
// gives where it stopped. Nearly every record is one of these. Out of line and making no call,
// so that all its state, the time of the instant among it, stays in registers: across a call
// every floating-point register is the callee's, and the time went through the stack.
template <bool kNearEnd>
[[gnu::noinline]] const std::uint64_t* decode_singles(const std::uint8_t* data, const std::uint8_t* end,
                                                      const Decoder* decoders, const std::uint64_t* r,
                                                      const std::uint64_t* stop, std::uint32_t& last_ms,
                                                      double& last_t0) {
    std::uint32_t ms_now = last_ms;
    double t0_now = last_t0;
    for (; r != stop; ++r) {
        const Decoder& d = decoders[record_decoder(*r)];
        FillCursor& c = *d.cursor;
        // The samples go to as many streams as there are series, each written a record at a
        // time, which the hardware does not fetch ahead of: without this nearly every cache
        // line of a series is waited for when first written. An address past a series' end is
        // only a hint, never read.
        const std::size_t k = c.k;
        __builtin_prefetch(c.values + k + kWriteAhead, 1);
        const std::uint8_t* rec = data + record_pos(*r);
        if (rec[1] != 'S') break;
        const std::uint32_t ms = le_bytes::load_u32(rec + 2);
        if (ms != ms_now) {
            ms_now = ms;
            t0_now = ms / 1000.0;
        }
        if (k == *c.filled) {
            __builtin_prefetch(c.times + k + kTimesAhead, 1);
            c.times[k] = t0_now;
            *c.filled = k + 1;
        } else if (!FillCursor::same_bits(c.times[k], t0_now)) [[unlikely]] {
            break;
        }
        c.values[k] = kNearEnd ? d.decode_at(rec + 8, end) : d.decode_wide(rec + 8);
        c.k = k + 1;
    }
    last_ms = ms_now;
    last_t0 = t0_now;
    return r;
}

// Decodes `records` in order into their series' cursors; without kNearEnd every value has 8
// readable bytes. Out of line and on locals, as the scan's lanes are, so that the loop's
// state stays in registers rather than going through the stack on every record.
template <bool kNearEnd>
[[gnu::noinline]] void decode_records(RecordDecode& state, std::span<const std::uint64_t> records) {
    const std::uint8_t* const data = state.data;
    const std::uint8_t* const end = state.end;
    const Decoder* const decoders = state.decoders;
    std::uint32_t last_ms = state.last_ms;
    double last_t0 = state.last_t0;
    const std::uint64_t* r = records.data();
    const std::uint64_t* const stop = r + records.size();
    for (;;) {
        r = decode_singles<kNearEnd>(data, end, decoders, r, stop, last_ms, last_t0);
        if (r == stop) break;
        // A burst, or a single whose time moves its series to another list of times.
        const Decoder& d = decoders[record_decoder(*r)];
        FillCursor& c = *d.cursor;
        const std::uint8_t* rec = data + record_pos(*r);
        const std::uint32_t ms = le_bytes::load_u32(rec + 2);
        if (ms != last_ms) {
            last_ms = ms;
            last_t0 = ms / 1000.0;
        }
        if (rec[1] == 'S') {
            c.put_time(c.k, last_t0);
            c.values[c.k] = kNearEnd ? d.decode_at(rec + 8, end) : d.decode_wide(rec + 8);
            ++c.k;
        } else {
            put_burst(d, c, rec, last_t0, end);
        }
        ++r;
    }
    state.last_ms = last_ms;
    state.last_t0 = last_t0;
}

// Where the samples of one series go while the index is decoded.
struct SeriesFill {
    std::string_view name;
    std::uint64_t samples = 0;
    Series::ValueList values;
};

}  // namespace

bool threads_share_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A mask too large for the set (more than 1024 processors) fails the call: many, then.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return CPU_COUNT(&set) <= 1;
}

std::expected<SeriesMap, ParseError> read_chunked_channel_data(Bytes file,
                                                               std::span<const ChunkedXrkChannel> channels) {
    // Two more scans, from a third and two thirds of the file, cut the chain of loads the
    // scan waits on to a third; in a small file the scan costs too little to split.
    const std::size_t thirds[] = {file.size() / 3, file.size() / 3 * 2};
    return read_chunked_channel_data(file, channels,
                                     file.size() >= kSplitScanBytes ? std::span<const std::size_t>(thirds)
                                                                    : std::span<const std::size_t>());
}

std::expected<SeriesMap, ParseError> read_chunked_channel_data(Bytes file, std::span<const ChunkedXrkChannel> channels,
                                                               std::span<const std::size_t> later_starts) {
    // Flat tables by 16-bit index: the scan looks one up for every record.
    const auto by_index = channels_by_index(channels);
    const RecordTables tables = record_tables(by_index);
    std::vector<Decoder> decoders;
    std::vector<SeriesFill> fills;  // one per series name
    {
        std::map<std::string_view, std::uint32_t> fill_of_name;
        for (const auto& [index, def] : by_index) {
            Decoder d;
            d.size = def->size;
            d.drop = 64 - 8 * def->size;
            d.half_float = def->half_float;
            d.scale = def->scale;
            d.period_s = def->period_s.value_or(0.0);
            auto [it, added] = fill_of_name.try_emplace(def->name, static_cast<std::uint32_t>(fills.size()));
            if (added) fills.push_back(SeriesFill{.name = def->name, .samples = 0, .values = {}});
            d.fill = it->second;
            decoders.push_back(d);
        }
    }

    // The scan is the costly part (each record's end depends on loads from the record
    // itself), so the file is scanned once, not once to count and again to decode. The scan
    // writes an index of the records (8 bytes each, below a record's own 10 or more) and
    // counts every decoder's samples, so that the cap is met before anything is decoded and
    // every series is allocated once at its final size. The index is then decoded in file
    // order: the positions are known, so the loads of one record no longer wait on the one
    // before, and the file is read once, in order (a decode series by series would fetch
    // each cache line of the file once per series).
    auto found = find_records(file, tables, decoders.size(), later_starts);
    if (!found) return std::unexpected(std::move(found.error()));
    RecordIndex& index = *found;
    for (std::size_t d = 0; d < decoders.size(); ++d) fills[decoders[d].fill].samples += index.samples_of[d];
    // Each series is sized once (its samples left uninitialised: every one of them is written
    // below, the counts coming from the same records) and written through a plain pointer:
    // the records of neighbouring channels go to different series, so push_back's end and
    // capacity would be loaded, compared and stored through memory for every sample. Series
    // of one length start out sharing one list of times.
    std::map<std::uint64_t, std::unique_ptr<TimeGroup>> group_of_length;
    std::vector<std::unique_ptr<TimeGroup>> own_lists;
    std::vector<FillCursor> at(fills.size());
    for (std::size_t k = 0; k < fills.size(); ++k) {
        SeriesFill& f = fills[k];
        if (f.samples == 0) continue;
        f.values.resize(static_cast<std::size_t>(f.samples));
        auto& group = group_of_length[f.samples];
        if (!group) group = std::make_unique<TimeGroup>(static_cast<std::size_t>(f.samples));
        at[k].values = f.values.data();
        at[k].join(*group);
        at[k].own_lists = &own_lists;
    }
    for (Decoder& d : decoders) d.cursor = &at[d.fill];

    // Only a record within 16 bytes of the file's end may lack the 8 bytes that a value is read
    // as; records come in file order, so those are the last few, and the rest are decoded
    // without the check.
    const std::size_t wide_below = file.size() >= 16 ? file.size() - 16 : 0;
    RecordDecode decode{.data = file.data(), .end = file.data() + file.size(), .decoders = decoders.data()};
    index.for_each_part([&](std::span<const std::uint64_t> records) {
        std::size_t wide = records.size();
        while (wide > 0 && record_pos(records[wide - 1]) > wide_below) --wide;
        decode_records<false>(decode, records.first(wide));
        decode_records<true>(decode, records.subspan(wide));
    });
    index = RecordIndex{};

    // A series' list of times holds its own times and no others, so a series is out of order
    // where its list is; a list is checked once, however many series hold it. (The times come
    // from records and are never NaN.)
    std::map<const Series::TimeList*, bool> list_sorted;
    SeriesMap series;
    for (std::size_t k = 0; k < fills.size(); ++k) {
        SeriesFill& f = fills[k];
        if (f.samples == 0) continue;
        Series& s = series[std::string(f.name)] = Series(at[k].group->times, std::move(f.values));
        const auto [sorted, added] = list_sorted.try_emplace(at[k].group->times.get(), true);
        if (added) sorted->second = is_time_sorted(s);
        if (!sorted->second) s.sort_by_time();
    }
    return series;
}

std::expected<std::vector<std::size_t>, ParseError> record_positions(Bytes file,
                                                                      std::span<const ChunkedXrkChannel> channels,
                                                                      std::span<const std::size_t> later_starts) {
    const auto by_index = channels_by_index(channels);
    auto found = find_records(file, record_tables(by_index), by_index.size(), later_starts);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<std::size_t> out;
    found->for_each_part([&](std::span<const std::uint64_t> records) {
        for (std::uint64_t r : records) out.push_back(record_pos(r));
    });
    return out;
}

Series::Series(std::initializer_list<Sample> samples) {
    for (const Sample& s : samples) push_back(s);
}

Series::Series(std::size_t count, Sample sample)
    : times_(std::make_shared<TimeList>(count, sample.time_s)), values_(count, sample.value) {}

Series::Series(std::shared_ptr<TimeList> times, ValueList values)
    : times_(std::move(times)), values_(std::move(values)) {
    assert(times_ != nullptr && times_->size() == values_.size());
}

Series::TimeList& Series::own_times() {
    if (!times_) {
        times_ = std::make_shared<TimeList>();
    } else if (times_.use_count() > 1) {
        times_ = std::make_shared<TimeList>(*times_);
    }
    return *times_;
}

void Series::push_back(Sample s) {
    own_times().push_back(s.time_s);
    values_.push_back(s.value);
}

void Series::set_time(std::size_t i, double t) { own_times()[i] = t; }

void Series::sort_by_time() {
    std::vector<Sample> samples(begin(), end());
    std::stable_sort(samples.begin(), samples.end(), SampleTimeLess{});
    TimeList& t = own_times();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        t[i] = samples[i].time_s;
        values_[i] = samples[i].value;
    }
}

bool Series::operator==(const Series& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

bool is_time_sorted(const Series& series) {
    const std::span<const double> times = series.times();
    // Out of order where a later time is below the one before, or a number follows a NaN.
    for (std::size_t i0 = 1; i0 < times.size(); i0 += 256) {
        const std::size_t i1 = std::min(times.size(), i0 + 256);
        bool out_of_order = false;
        for (std::size_t i = i0; i < i1; ++i) {
            const double a = times[i - 1];
            const double b = times[i];
            out_of_order |= (b < a) | ((a != a) & (b == b));
        }
        if (out_of_order) return false;
    }
    return true;
}

void shift_series_times(SeriesMap& series, double origin) {
    // Each list once, however many series share it; a list that something outside the map
    // shares as well is copied first, so that only the map's series change.
    std::map<const Series::TimeList*, std::vector<Series*>> sharing;
    for (auto& [name, s] : series) {
        if (s.times_) sharing[s.times_.get()].push_back(&s);
    }
    for (auto& [list, members] : sharing) {
        std::shared_ptr<Series::TimeList> times = members.front()->times_;
        if (times.use_count() > static_cast<long>(members.size()) + 1) {
            times = std::make_shared<Series::TimeList>(*times);
            for (Series* s : members) s->times_ = times;
        }
        for (double& t : *times) {
            const double d = t - origin;
            t = d > 0.0 ? d : 0.0;
        }
    }
}

std::optional<TimeSpan> recording_span(std::span<const ChunkedXrkChannel> channels, const SeriesMap& series,
                                       std::span<const aim_navsol::GpsSample> fixes) {
    std::set<std::string_view> fast;
    for (const auto& c : channels) {
        if (c.period_s && *c.period_s < 1.0) fast.insert(c.name);
    }
    std::optional<TimeSpan> span;
    auto widen = [&span](double t) {
        if (!std::isfinite(t)) return;
        if (!span) {
            span = TimeSpan{t, t};
        } else {
            span->start_s = std::min(span->start_s, t);
            span->end_s = std::max(span->end_s, t);
        }
    };
    for (std::string_view name : fast) {
        auto it = series.find(name);
        if (it == series.end()) continue;
        // Sorted with NaN last: the first and the last finite times bound the series.
        const std::span<const double> times = it->second.times();
        auto first = std::find_if(times.begin(), times.end(), [](double t) { return std::isfinite(t); });
        auto last = std::find_if(times.rbegin(), times.rend(), [](double t) { return std::isfinite(t); });
        if (first != times.end()) {
            widen(*first);
            widen(*last);
        }
    }
    if (!span) return std::nullopt;
    for (const auto& f : fixes) widen(f.device_time_s);
    return span;
}

void drop_samples_outside_span(const TimeSpan& span, std::span<const ChunkedXrkChannel> channels, SeriesMap& series) {
    std::map<std::string_view, double> tolerance;
    for (const auto& c : channels) {
        double& tol = tolerance[c.name];
        if (c.period_s) tol = std::max(tol, *c.period_s);
    }
    auto logger = logging::get("velmora::xrk_parser");
    std::vector<std::string> affected;
    std::uint64_t dropped_total = 0;
    for (auto it = series.begin(); it != series.end();) {
        auto tol_it = tolerance.find(it->first);
        const double tol = tol_it == tolerance.end() ? 0.0 : tol_it->second;
        const double lo = span.start_s - tol;
        const double hi = span.end_s + tol;
        Series& s = it->second;
        const std::size_t before = s.size();
        auto outside = [&](const Sample& x) { return !(x.time_s >= lo && x.time_s <= hi); };
        // A sorted series whose ends lie inside keeps everything.
        if (!s.empty() && (outside(s.front()) || outside(s.back()))) s.erase_if(outside);
        const std::size_t dropped = before - s.size();
        if (dropped > 0) {
            logger->debug("Dropped channel samples outside the recording span: channel {}, {} dropped, {} kept",
                          it->first, dropped, s.size());
            affected.push_back(it->first);
            dropped_total += dropped;
        }
        if (s.empty()) {
            it = series.erase(it);
        } else {
            ++it;
        }
    }
    if (affected.empty()) return;
    std::sort(affected.begin(), affected.end());
    std::string first_three;
    for (std::size_t i = 0; i < affected.size() && i < 3; ++i) {
        if (i > 0) first_three += ", ";
        first_three += affected[i];
    }
    logger->warn(
        "Dropped channel samples outside the recording span: {} channels, {} samples, span {}..{} s, channels {}",
        affected.size(), dropped_total, span.start_s, span.end_s, first_three);
}

std::optional<double> time_origin(const std::optional<TimeSpan>& span, const SeriesMap& series,
                                  std::span<const aim_navsol::GpsSample> fixes, std::span<const XrkLap> laps) {
    if (span) return span->start_s;
    std::optional<double> earliest;
    auto consider = [&earliest](double t) {
        if (std::isnan(t)) return;
        if (!earliest || t < *earliest) earliest = t;
    };
    for (const auto& [name, s] : series) {
        // Series are sorted with NaN last, so their first finite sample is their earliest.
        if (!s.empty()) consider(s.front().time_s);
    }
    for (const auto& f : fixes) consider(f.device_time_s);
    if (earliest) return earliest;
    if (!laps.empty()) return laps.front().start_s;
    return std::nullopt;
}

void shift_times(double origin, SeriesMap& series, std::vector<aim_navsol::GpsSample>& fixes,
                 std::vector<XrkLap>& laps) {
    shift_series_times(series, origin);
    shift_fix_and_lap_times(origin, fixes, laps);
}

void shift_fix_and_lap_times(double origin, std::vector<aim_navsol::GpsSample>& fixes, std::vector<XrkLap>& laps) {
    auto clamp = [origin](double t) {
        const double d = t - origin;
        return d > 0.0 ? d : 0.0;
    };
    for (auto& f : fixes) f.device_time_s = clamp(f.device_time_s);
    for (auto& lap : laps) {
        lap.start_s -= origin;
        lap.end_s -= origin;
    }
}

}  // namespace velmora::xrk_parser
