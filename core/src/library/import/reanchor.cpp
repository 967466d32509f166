/*
 * Re-reads stored recordings and rewrites session anchors whose GPS start differs from what the
 * file yields. run_anchor_rule_pass_shared checks the stored rule version, lists the candidates,
 * lets anchor_from_file decide on each, writes new anchors one by one and stores the version last.
 * The steps hand data on through local copies, since the library may change between two
 * with_library calls. An error while reading the version, listing or finishing ends the pass,
 * while trouble with a single session is logged and counted as skipped.
 */
#include "library/import/reanchor.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "base/rfc3339.hpp"
#include "formats/xrk/xrk_parser.hpp"
#include "formats/xrk/xrz_inflate.hpp"
#include "library/import/import.hpp"
#include "library/store/library.hpp"

namespace velmora::library::reanchor {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora::library::reanchor";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// NotChunked and NoGpsTime leave the error text empty, so their lines omit it and log at info
// level. The switch has no default: a new Reason needs its own case, or its skips go unlogged.
void log_skip(const Candidate& c, const Skipped& s) {
    auto logger = logging::get(kTarget);
    switch (s.reason) {
    case Skipped::Reason::NotReadable:
        logger->warn("re-anchor: stored file not readable, skipped session_id={} file_path={} error={}", c.id,
                     c.file_path, s.error);
        break;
    case Skipped::Reason::DoesNotInflate:
        logger->warn("re-anchor: stored .xrz does not inflate, skipped session_id={} file_path={} error={}", c.id,
                     c.file_path, s.error);
        break;
    case Skipped::Reason::NotChunked:
        logger->info("re-anchor: stored file is not a chunked recording, skipped session_id={} file_path={}", c.id,
                     c.file_path);
        break;
    case Skipped::Reason::DoesNotParse:
        logger->warn("re-anchor: stored file does not parse, skipped session_id={} file_path={} error={}", c.id,
                     c.file_path, s.error);
        break;
    case Skipped::Reason::NoGpsTime:
        logger->info("re-anchor: stored file carries no GPS time, skipped session_id={} file_path={}", c.id,
                     c.file_path);
        break;
    }
}

}  // namespace

// Unreadable text gives 0, which is below kAnchorRuleVersion, so the pass runs instead of being
// taken as done.
std::uint32_t read_rule_version(const std::optional<std::string>& stored) {
    if (!stored) return 0;
    std::string_view t = *stored;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() < '0' || t.front() > '9') return 0;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // An overflow sets ec, so "4294967296" gives 0 and not a wrapped number. The end check refuses
    // trailing text such as "1x".
    if (ec != std::errc{} || end != t.data() + t.size()) return 0;
    return v;
}

FileAnchor anchor_from_file(const Candidate& c) {
    // Cleared so that the message for a failed open cannot come from an earlier call.
    errno = 0;
    std::ifstream in(c.file_path, std::ios::binary);
    if (!in) return Skipped{Skipped::Reason::NotReadable, std::error_code(errno, std::system_category()).message()};
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Skipped{Skipped::Reason::NotReadable, std::make_error_code(std::errc::io_error).message()};
    if (c.file_type == "xrz") {
        auto inflated = xrz_inflate::inflate_xrz(bytes);
        if (!inflated) return Skipped{Skipped::Reason::DoesNotInflate, inflated.error().text()};
        bytes = std::move(*inflated);
    }
    static constexpr std::uint8_t kMagic[5] = {'<', 'h', 'C', 'N', 'F'};
    // Checked after inflating, so both file types meet the same test. The size comparison comes
    // first because std::equal reads five bytes without a bound of its own; an empty file ends
    // here too.
    if (bytes.size() < 12 || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()))
        return Skipped{Skipped::Reason::NotChunked, {}};
    auto parsed = xrk_parser::parse_xrk(bytes, UtcTime{});
    if (!parsed) return Skipped{Skipped::Reason::DoesNotParse, parsed.error().text()};
    if (!parsed->gps_start_utc) return Skipped{Skipped::Reason::NoGpsTime, {}};
    // Without a stored start, or with one that does not parse, there is nothing to compare and the
    // file's anchor is taken.
    if (c.gps_start_utc) {
        if (auto stored = rfc3339::parse(*c.gps_start_utc)) {
            // Whole milliseconds, truncated toward zero: 1000.9 ms apart is still the same anchor.
            const auto& a = *parsed->gps_start_utc;
            const auto& b = stored->utc;
            const std::int64_t ds = a.seconds - b.seconds;
            // Signed, because the nanosecond part may be smaller on the later side: 5.1 s against
            // 3.9 s gives ds = 2 and dns = -800000000, together 1200 ms, which is a new anchor.
            const std::int64_t dns = static_cast<std::int64_t>(a.nanoseconds) - static_cast<std::int64_t>(b.nanoseconds);
            const std::int64_t diff_ms = (ds * 1'000'000'000 + dns) / 1'000'000;
            // Within the tolerance the time base and fidelity are not compared either, so the row
            // stays as it is.
            if (diff_ms >= -1000 && diff_ms <= 1000) return Unchanged{};
        }
    }
    auto text = import::rfc3339_text(OffsetDateTime{*parsed->gps_start_utc, 0});
    if (!text) return Skipped{Skipped::Reason::NoGpsTime, {}};
    // Only a live time base earns the fidelity "gps"; the other cases keep the GPS start but are
    // marked "suspect".
    switch (parsed->time_base) {
    case TimeBase::Live: return NewAnchor{*text, "live", "gps"};
    case TimeBase::Synthesized: return NewAnchor{*text, "synthesized", "suspect"};
    case TimeBase::None: break;
    }
    return NewAnchor{*text, "none", "suspect"};
}

db::Result<AnchorPassOutcome> run_anchor_rule_pass_shared(const WithLibrary& with_library, const fs::path& library_dir) {
    std::optional<std::string> stored;
    auto read = with_library([&](Library& lib) -> db::Result<void> {
        auto v = lib.connection().query_value<std::optional<std::string>>("SELECT value FROM settings WHERE key = ?1",
                                                                          "anchor_rule_version");
        if (!v) return std::unexpected(v.error());
        // With no row, stored stays empty and counts as version 0.
        if (*v) stored = **v;
        return {};
    });
    if (!read) return std::unexpected(read.error());
    // A version above this program's own also counts as current, so an older program does not redo
    // the pass.
    if (read_rule_version(stored) >= kAnchorRuleVersion) return Current{};
    std::error_code ec;
    // Returns before the version is written, so a later call tries again once the directory is
    // there.
    if (!fs::is_directory(library_dir, ec)) return LibraryUnreachable{};

    std::vector<Candidate> candidates;
    auto listed = with_library([&](Library& lib) -> db::Result<void> {
        auto rows = lib.connection().query_rows<std::string, std::string, std::string, std::optional<std::string>>(
            "SELECT id, file_path, file_type, gps_start_utc FROM sessions WHERE deleted_at IS NULL AND file_type IN "
            "('xrk', 'xrz') ORDER BY id");
        if (!rows) return std::unexpected(rows.error());
        for (auto& [id, path, type, gps] : *rows) candidates.push_back({id, path, type, gps});
        return {};
    });
    if (!listed) return std::unexpected(listed.error());

    Checked counts;
    // Each candidate ends in exactly one of the other three counters, so they add up to scanned.
    counts.scanned = candidates.size();
    auto logger = logging::get(kTarget);
    for (const auto& c : candidates) {
        const FileAnchor found = anchor_from_file(c);
        if (std::holds_alternative<Unchanged>(found)) {
            ++counts.unchanged;
            continue;
        }
        if (const auto* s = std::get_if<Skipped>(&found)) {
            log_skip(c, *s);
            ++counts.skipped;
            continue;
        }
        const auto& anchor = std::get<NewAnchor>(found);
        std::int64_t changed = 0;
        auto wrote = with_library([&](Library& lib) -> db::Result<void> {
            // The session may have been deleted or given another start since it was listed. The
            // WHERE clause then matches no row, and the newer value survives. IS, unlike =, also
            // matches when both sides are NULL, which a session without a stored start needs.
            auto n = lib.connection().execute(
                "UPDATE sessions SET gps_start_utc = ?1, time_base_provenance = ?2, time_sync_fidelity = ?3 WHERE id = "
                "?4 AND deleted_at IS NULL AND gps_start_utc IS ?5",
                anchor.gps_start_utc, anchor.time_base_provenance, anchor.time_sync_fidelity, c.id, c.gps_start_utc);
            if (!n) return std::unexpected(n.error());
            changed = *n;
            return {};
        });
        if (!wrote) {
            logger->warn("re-anchor: could not write the session, skipped session_id={} error={}", c.id,
                         wrote.error().text());
            ++counts.skipped;
        } else if (changed > 0) {
            logger->info("re-anchor: session anchor re-derived from the stored file session_id={} from={} to={} "
                         "time_sync_fidelity={}",
                         c.id, c.gps_start_utc.value_or("none"), anchor.gps_start_utc, anchor.time_sync_fidelity);
            ++counts.reanchored;
        } else {
            ++counts.unchanged;
        }
    }

    // The version is stored even when sessions were skipped, so the next run returns Current
    // without trying them again. It shares a transaction with the delete below, so neither takes
    // effect alone.
    auto finished = with_library([&](Library& lib) -> db::Result<void> {
        auto& conn = lib.connection();
        auto tx = conn.transaction();
        if (!tx) return std::unexpected(tx.error());
        if (auto put = conn.execute(
                "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                "anchor_rule_version", std::to_string(kAnchorRuleVersion));
            !put)
            return std::unexpected(put.error());
        // The clock_rule_version row goes only if an anchor really moved; otherwise it is left
        // alone.
        if (counts.reanchored > 0)
            if (auto del = conn.execute("DELETE FROM settings WHERE key = ?1", "clock_rule_version"); !del)
                return std::unexpected(del.error());
        if (auto done = tx->commit(); !done) {
            // A failed commit can leave the transaction open, which would disturb later steps on
            // this connection. The rollback's own result is dropped because the commit error is
            // the one to report.
            if (conn.in_transaction()) (void)conn.execute("ROLLBACK");
            return std::unexpected(done.error());
        }
        return {};
    });
    if (!finished) return std::unexpected(finished.error());
    return counts;
}

}  // namespace velmora::library::reanchor
