#include "formats/xrk/xrk_parser.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "base/le_bytes.hpp"
#include "formats/parse_limits.hpp"

namespace velmora::xrk_parser {

namespace {

// Also gathers the fractional time of week of every record long enough to hold one (as
// gps_time_fields does from the chunks), while the record is in cache: the records lie
// scattered through the file, and a second walk would wait on memory for each of them.
std::vector<aim_navsol::GpsSample> decode_fixes(std::span<const Bytes> records, std::vector<std::int32_t>& fractional) {
    std::vector<aim_navsol::GpsSample> out;
    out.reserve(records.size());
    fractional.reserve(records.size());
    // Each record is a cache miss of its own, and the decoding does not tell the hardware
    // where the next one lies: they are fetched a batch ahead (both lines a record can span).
    constexpr std::size_t kBatch = 16;
    for (std::size_t b0 = 0; b0 < records.size(); b0 += kBatch) {
        const std::size_t b1 = std::min(records.size(), b0 + kBatch);
        for (std::size_t k = b1; k < std::min(records.size(), b1 + kBatch); ++k) {
            if (records[k].empty()) continue;
            __builtin_prefetch(records[k].data());
            __builtin_prefetch(records[k].data() + records[k].size() - 1);
        }
        for (std::size_t k = b0; k < b1; ++k) {
            const Bytes r = records[k];
            if (r.size() >= aim_navsol::kNavSolRecordBytes) fractional.push_back(le_bytes::load_i32(r.data() + 8));
        }
        aim_navsol::append_gps_samples(records.subspan(b0, b1 - b0), out);
    }
    return out;
}

// Below this many fixes, starting a thread costs more than decoding them (a fix takes about
// a microsecond of the thread's time, starting one some tens).
constexpr std::size_t kFixesWorthAThread = 256;

}  // namespace

std::optional<StartPoint> start_point_from_chunks(std::span<const XrkChunk> chunks) {
    for (const auto& c : chunks) {
        if (!tag_is(c, "TRK") || c.payload.size() < 44) continue;
        const double lat = le_bytes::load_i32(c.payload.data() + 36) / 1e7;
        const double lon = le_bytes::load_i32(c.payload.data() + 40) / 1e7;
        if (std::abs(lat) <= 90.0 && std::abs(lon) <= 180.0 && !(lat == 0.0 && lon == 0.0)) return StartPoint{lat, lon};
    }
    return std::nullopt;
}

std::optional<StartPoint> read_device_start_point(Bytes file) {
    if (!is_chunked_xrk(file)) return std::nullopt;
    std::vector<XrkChunk> chunks;
    if (!collect_chunks(file, 0, false, 0, chunks)) return std::nullopt;
    return start_point_from_chunks(chunks);
}

std::expected<std::vector<Bytes>, ParseError> collect_gps_records(std::span<const XrkChunk> chunks) {
    // GPS chunks are most of a file's chunks, nearly all tagged "GPS\0": those are told by one
    // word rather than by the tag's trimmed text, which the others are still compared by.
    static constexpr Tag kGps{'G', 'P', 'S', 0};
    auto is_gps = [](const XrkChunk& c) { return c.tag == kGps || tag_is(c, "GPS"); };
    std::vector<Bytes> out;
    std::uint64_t count = 0;
    for (const auto& c : chunks) count += is_gps(c) ? 1 : 0;
    if (auto r = parse_limits::check(parse_limits::MAX_PARSE_GPS_FIXES, count); !r) return std::unexpected(r.error());
    out.reserve(count);
    for (const auto& c : chunks) {
        if (is_gps(c)) out.push_back(c.payload);
    }
    return out;
}

std::vector<GpsTimeField> gps_time_fields(std::span<const XrkChunk> chunks) {
    std::vector<GpsTimeField> out;
    for (const auto& c : chunks) {
        if (!tag_is(c, "GPS") || c.payload.size() < aim_navsol::kNavSolRecordBytes) continue;
        out.push_back(GpsTimeField{le_bytes::load_i32(c.payload.data() + 8), c.payload[15]});
    }
    return out;
}

std::expected<TelemetryData, ParseError> parse_xrk(Bytes file, UtcTime now) {
    if (!is_chunked_xrk(file)) return std::unexpected(ParseError::invalid_data("Invalid XRK file: not a chunked file"));
    std::vector<XrkChunk> chunks;
    if (auto r = collect_chunks(file, 0, false, 0, chunks); !r) return std::unexpected(r.error());

    auto definitions = read_channel_definitions(chunks);
    if (!definitions) return std::unexpected(definitions.error());
    if (definitions->empty())
        return std::unexpected(ParseError::invalid_data("Chunked XRK file contains no channel definitions"));

    ChunkMetadata meta = read_chunk_metadata(chunks);
    const std::optional<StartPoint> start = start_point_from_chunks(chunks);

    auto laps = read_xrk_laps(chunks);
    if (!laps) return std::unexpected(laps.error());

    auto records = collect_gps_records(chunks);
    if (!records) return std::unexpected(records.error());
    // The fixes and the channel records are read from different bytes into different lists,
    // and neither needs the other until the recording's span is taken: the fixes (two library
    // calls of atan2 and sincos apiece, a tenth of the parse) are decoded on a thread of their
    // own while this one scans and decodes the records, which take several times as long. The
    // fixes come out the same on either thread; without a thread to be had, or with one
    // processor to share, they are decoded here after the records: the walks that follow (the
    // span, the shift, the start time, the points) then find them in cache, where decoded
    // first they would have been pushed out by the records' many megabytes.
    std::vector<std::int32_t> fractional;
    std::vector<aim_navsol::GpsSample> fixes;
    std::exception_ptr fixes_failed;
    auto decode_all_fixes = [&] {
        try {
            fixes = decode_fixes(*records, fractional);
        } catch (...) {
            fixes_failed = std::current_exception();
        }
        std::vector<Bytes>().swap(*records);
    };
    std::jthread beside;
    if (records->size() >= kFixesWorthAThread && !threads_share_one_core()) {
        try {
            beside = std::jthread(decode_all_fixes);
        } catch (const std::system_error&) {
        }
    }
    auto series = read_chunked_channel_data(file, *definitions);
    if (beside.joinable()) {
        beside.join();
    } else if (series) {
        decode_all_fixes();  // a file whose records fail is answered without its fixes
    }
    if (fixes_failed) std::rethrow_exception(fixes_failed);
    if (!series) return std::unexpected(series.error());

    const std::optional<TimeSpan> span = recording_span(*definitions, *series, fixes);
    if (span) drop_samples_outside_span(*span, *definitions, *series);
    // The series come sorted with finite times from the reader: the assembly reads them
    // shifted rather than have them rewritten here.
    const std::optional<double> origin = time_origin(span, *series, fixes, *laps);
    if (origin) shift_fix_and_lap_times(*origin, fixes, *laps);

    if (wants_first_lap_refinement(chunks) && !laps->empty() && start && !fixes.empty())
        refine_first_lap_start(*laps, fixes, *start);
    // Taken from the fixes' final times now, while the last walks over them left them in
    // cache: the assembly's points push them out of it.
    const std::optional<UtcTime> gps_start = aim_navsol::gps_start_utc(fixes);

    TelemetryData data;
    if (series->empty() && fixes.empty()) {
        data.laps = laps_without_points(*laps);
    } else {
        auto cut = assemble_laps(channel_descriptors(*definitions), fixes, *series, now,
                                 origin ? std::optional(SortedFiniteSeries{*origin}) : std::nullopt, *laps);
        if (!cut) return std::unexpected(cut.error());
        SeriesMap().swap(*series);  // the points hold every value now
        data.laps = std::move(*cut);
    }

    SessionMetadata& m = meta.metadata;
    if (m.date) data.session_date = parse_xrk_date(*m.date);
    if (!m.duration && !laps->empty()) m.duration = laps->back().end_s;
    if (!m.sample_rate) m.sample_rate = max_channel_rate(*definitions);
    data.channels = channel_infos(*definitions);
    data.time_base = aim_navsol::classify_time_base(fractional);
    data.gps_start_utc = gps_start;
    data.session_name = m.session;
    data.track_name = std::move(meta.track_name);
    data.metadata = std::move(m);
    return data;
}

std::expected<content_signature::SessionFingerprint, ParseError> read_chunked_fingerprint(Bytes file) {
    std::vector<XrkChunk> chunks;
    if (auto r = collect_chunks(file, 0, false, 0, chunks); !r) return std::unexpected(r.error());
    const SessionMetadata meta = read_chunk_metadata(chunks).metadata;
    auto laps = read_xrk_laps(chunks);
    if (!laps) return std::unexpected(laps.error());
    auto records = collect_gps_records(chunks);
    if (!records) return std::unexpected(records.error());

    content_signature::SessionFingerprint fp;
    fp.driver = meta.racer;
    fp.device_id = meta.device_id;
    if (meta.date && meta.time) {
        auto date = parse_xrk_date(*meta.date);
        auto clock = parse_xrk_clock(*meta.time);
        if (date && clock) fp.start_time_utc = content_signature::utc_at(*date, *clock);
    }
    bool before = false;
    bool after = false;
    for (const auto& r : *records) {
        auto fix = aim_navsol::decode_nav_sol(r);
        if (!fix) continue;
        if (!fp.first_gps && content_signature::is_usable_fix(fix->latitude_deg, fix->longitude_deg))
            fp.first_gps = content_signature::GpsFix{fix->latitude_deg, fix->longitude_deg};
        if (!laps->empty()) {
            if (fix->device_time_s < laps->front().start_s) before = true;
            if (fix->device_time_s >= laps->back().end_s) after = true;
        }
    }
    if (!laps->empty()) {
        fp.lap_count = static_cast<std::int32_t>(laps->size()) + (before ? 1 : 0) + (after ? 1 : 0);
    }
    return fp;
}

}  // namespace velmora::xrk_parser
