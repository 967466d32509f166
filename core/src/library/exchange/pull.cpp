#include "library/exchange/pull.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "base/rfc3339.hpp"
#include "library/edits/record_rows.hpp"
#include "library/journal/history.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/session_groups.hpp"
#include "library/exchange/pull_kinds.hpp"
#include "library/exchange/record_pull.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/server_images.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/exchange/record_tombstones.hpp"
#include "library/edits/people_purge.hpp"
#include "library/sessions/session_weather.hpp"
#include "library/sessions/trash.hpp"
#include "library/store/error.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

auto logger() { return logging::get("velmora::library::journal"); }

constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

struct Bytewise {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    }
};

// The session groups that the scope holds an image of, in their showing order, shown from one
// read of the record's images: the groups without one have nothing to show.
db::Result<std::size_t> show_groups(db::Connection& conn, const Scope& scope, std::string_view cloud_id,
                                    std::string_view session_id, journal::records::PulledHistoryBatch* held = nullptr) {
    auto images = record_images(conn, scope, "session", cloud_id);
    if (!images) return std::unexpected(images.error());
    std::vector<std::string_view> groups;
    for (std::string_view group : journal::kSessionGroups)
        if (images->contains(group)) groups.push_back(group);
    return show_session_images(conn, scope, session_id, groups, *images, held);
}

// The groups in byte order of their names, as FeedRecord::sorted_groups gives them, but
// pointing into the record instead of copying every value and stamp.
std::vector<journal::GroupImage> group_images(const FeedRecord& record) {
    static const json kNull(nullptr);
    struct Entry {
        std::string_view name;
        const json* value;
        const json* stamp;
    };
    std::vector<Entry> entries;
    if (record.groups.is_object()) {
        entries.reserve(record.groups.size());
        for (const auto& [name, entry] : record.groups.items()) {
            Entry e{name, &kNull, &kNull};
            if (entry.is_object()) {
                if (const auto v = entry.find("value"); v != entry.end()) e.value = &*v;
                if (const auto st = entry.find("stamp"); st != entry.end()) e.stamp = &*st;
            }
            entries.push_back(e);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });
    std::vector<journal::GroupImage> images;
    images.reserve(entries.size());
    for (const auto& e : entries) images.push_back({e.name, *e.value, *e.stamp});
    return images;
}

db::Result<void> store_groups(db::Connection& conn, const Scope& scope, const FeedRecord& record,
                              std::optional<std::string_view> session_cloud_id) {
    const auto images = group_images(record);
    return store_server_images(conn, scope, record.record_type, record.record_id, session_cloud_id, images,
                               record.record_revision);
}

// Power-of-two counts keep the prepared texts of the run's statements few.
std::size_t chunk_of(std::size_t left) {
    std::size_t chunk = 32;
    while (chunk > left) chunk /= 2;
    return chunk;
}

// What a run of session records (distinct cloud ids) reads and writes for all its records at
// once: the acknowledged edits a pull passes over, and the local sessions of the cloud ids.
struct SessionRun {
    std::size_t first = 0;
    std::size_t end = 0;
    // Per record: how many local sessions carry its cloud id (2 for two or more), and the one
    // when there is exactly one.
    std::vector<int> carriers;
    std::vector<std::string> only;
    // Once a record of the run took a session over from an alias, the sessions read for the
    // run may have moved; the later records look theirs up one by one.
    bool stale = false;
};

// The acknowledged edits of each record that a pull passes over: each edit names one cloud id,
// so with distinct ids per run every row is matched by the same record as one statement per
// record would match it (the time stamped is that of the run's statement).
db::Result<void> pass_acked_edits(db::Connection& conn, const Scope& scope, std::span<const FeedRecord> run) {
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t n = chunk_of(run.size() - at);
        const std::string sql = fmt::format(
            "UPDATE sync_acked_edits SET passed_at = {} WHERE rowid IN (SELECT a.rowid FROM (VALUES {}) AS r JOIN "
            "sync_acked_edits a ON a.base_url = ?1 AND a.account_user_id = ?2 AND a.session_cloud_id = r.column1 "
            "WHERE a.passed_at IS NULL AND (a.record_revision IS NULL OR a.record_revision <= r.column2))",
            kNow, db::parameter_rows(n, 2, 3));
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_any(1, scope.base_url); !b) return b;
        if (auto b = st->bind_any(2, scope.account_user_id); !b) return b;
        for (std::size_t i = 0; i < n; ++i) {
            if (auto b = st->bind_any(static_cast<int>(3 + 2 * i), run[at + i].record_id); !b) return b;
            if (auto b = st->bind_any(static_cast<int>(4 + 2 * i), run[at + i].record_revision); !b) return b;
        }
        if (auto done = st->run(); !done) return std::unexpected(done.error());
        at += n;
    }
    return {};
}

db::Result<void> read_run_sessions(db::Connection& conn, std::span<const FeedRecord> run, SessionRun& out) {
    out.carriers.assign(run.size(), 0);
    out.only.assign(run.size(), std::string());
    std::map<std::string_view, std::size_t> at_of;
    for (std::size_t i = 0; i < run.size(); ++i) at_of.emplace(run[i].record_id, i);
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t n = chunk_of(run.size() - at);
        const std::string sql =
            fmt::format("SELECT cloud_id, id FROM sessions WHERE cloud_id IN ({})", db::numbered_parameters(1, n));
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < n; ++i)
            if (auto b = st->bind_any(static_cast<int>(1 + i), run[at + i].record_id); !b) return b;
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto cloud = st->get<std::string>(0);
            if (!cloud) return std::unexpected(cloud.error());
            auto id = st->get<std::string>(1);
            if (!id) return std::unexpected(id.error());
            const auto found = at_of.find(*cloud);
            if (found == at_of.end()) continue;
            if (++out.carriers[found->second] == 1) out.only[found->second] = std::move(*id);
            else out.carriers[found->second] = 2;
        }
        at += n;
    }
    return {};
}

// The local session of a record of the run: the only carrier of its cloud id as read for the
// run; otherwise (none, several, or a run gone stale) the lookup of that record alone.
db::Result<std::optional<std::string>> run_session(db::Connection& conn, const Scope& scope, const FeedRecord& record,
                                                   std::size_t k, SessionRun& run) {
    if (!run.stale && run.carriers[k - run.first] == 1) return std::optional<std::string>(run.only[k - run.first]);
    if (!run.stale && run.carriers[k - run.first] == 0) {
        // None carries it: only an alias can give it one, and taking one over may move others.
        auto aliased = local_session_for_cloud_id(conn, scope, record.record_id);
        if (aliased && *aliased) run.stale = true;
        return aliased;
    }
    return local_session_for_cloud_id(conn, scope, record.record_id);
}

// The images and revisions of the session records from `first` on, up to the next record of
// another kind or of an id already among them, in a few statements for all of them; answers
// where that run ends. Showing a session reads only its own record's images and writes none,
// and nothing else a session record does reads or writes another record's images or revision,
// so each record of the run still finds exactly what its own writes would have left: only a
// record that comes again must wait for its earlier one to be shown.
db::Result<std::size_t> store_session_run(db::Connection& conn, const Scope& scope, const std::vector<FeedRecord>& records,
                                          std::size_t first, SessionRun& session_run) {
    std::size_t end = first;
    std::set<std::string_view> ids;
    while (end < records.size() && records[end].record_type == "session" && ids.insert(records[end].record_id).second)
        ++end;
    std::vector<std::vector<journal::GroupImage>> groups;
    groups.reserve(end - first);
    std::vector<journal::RecordImagesOfPage> run;
    run.reserve(end - first);
    for (std::size_t k = first; k < end; ++k) {
        const FeedRecord& r = records[k];
        groups.push_back(group_images(r));
        run.push_back({r.record_type, r.record_id, std::string_view(r.session_id), groups.back(), r.record_revision});
    }
    if (auto done = store_page_images(conn, scope, run); !done) return std::unexpected(done.error());
    const std::span<const FeedRecord> records_of_run(records.data() + first, end - first);
    if (auto done = pass_acked_edits(conn, scope, records_of_run); !done) return std::unexpected(done.error());
    session_run = SessionRun{first, end, {}, {}, false};
    if (auto done = read_run_sessions(conn, records_of_run, session_run); !done) return std::unexpected(done.error());
    return end;
}

// The drivers, kart profiles and weight readings from `first` on, up to a record of another
// kind or one of an id already among them. None of them reads another one's images (an
// adoption, a removal or a deleted profile's links read people, journal and session rows and
// session images only), so their images and revisions go in first, in a few statements for
// all of them, and the reads the records share are taken once for the run. The one order that
// differs is that of the image rows' rowids, which nothing reads: a reading that waits adds
// its fact images after the whole run's images rather than before the next record's.
// Answers where the run ends; `admitted` tells each record of the run whether its facts read.
db::Result<std::size_t> store_kinds_run(db::Connection& conn, const Scope& scope, const std::vector<FeedRecord>& records,
                                        std::size_t first, const records::PageExtras& extras,
                                        std::vector<bool>& admitted, std::optional<records::RunReads>& reads) {
    std::size_t end = first;
    std::set<std::pair<std::string_view, std::string_view>> keys;
    while (end < records.size()) {
        const FeedRecord& r = records[end];
        if (r.record_type != "driver" && r.record_type != "kart_profile" && r.record_type != "driver_weight") break;
        if (!keys.emplace(r.record_type, r.record_id).second) break;
        ++end;
    }
    admitted.assign(end - first, false);
    std::vector<std::vector<journal::GroupImage>> groups;
    groups.reserve(end - first);
    std::vector<journal::RecordImagesOfPage> run;
    run.reserve(end - first);
    std::vector<const FeedRecord*> applied;
    for (std::size_t k = first; k < end; ++k) {
        const FeedRecord& r = records[k];
        if (!records::feed_record_facts(r, extras)) continue;
        admitted[k - first] = true;
        groups.push_back(group_images(r));
        run.push_back({r.record_type, r.record_id, std::nullopt, groups.back(), r.record_revision});
        applied.push_back(&r);
    }
    if (auto done = store_page_images(conn, scope, run); !done) return std::unexpected(done.error());
    auto read = records::read_run(conn, scope, applied, extras);
    if (!read) return std::unexpected(read.error());
    reads = std::move(*read);
    return end;
}

db::Result<void> apply_aliases(db::Connection& conn, const Scope& scope, const PullPage& page, PullPageOutcome& out) {
    for (const auto& alias : page.aliases) {
        if (alias.removed) {
            if (auto done = conn.execute("DELETE FROM sync_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                         "session_cloud_id = ?3",
                                         scope.base_url, scope.account_user_id, alias.session_id);
                !done)
                return std::unexpected(done.error());
            continue;
        }
        if (auto done = conn.execute(
                "INSERT INTO sync_aliases (base_url, account_user_id, session_cloud_id, alias_of) VALUES (?1, ?2, ?3, "
                "?4) ON CONFLICT (base_url, account_user_id, session_cloud_id) DO UPDATE SET alias_of = "
                "excluded.alias_of",
                scope.base_url, scope.account_user_id, alias.session_id, alias.alias_of);
            !done)
            return std::unexpected(done.error());
        auto session = adopt_alias_session(conn, alias.session_id, alias.alias_of);
        if (!session) return std::unexpected(session.error());
        if (!*session) continue;
        auto shown = show_groups(conn, scope, alias.alias_of, **session);
        if (!shown) return std::unexpected(shown.error());
        auto roles = laps::show_lap_roles(conn, scope, alias.alias_of, **session);
        if (!roles) return std::unexpected(roles.error());
        out.shown += *shown + *roles;
    }
    return {};
}

db::Result<void> apply_records(db::Connection& conn, const Scope& scope, const PullPage& page,
                               const records::PageExtras& extras, PullPageOutcome& out,
                               std::set<std::string, Bytewise>& lap_sessions, bool& people_applied, bool by_run) {
    // The history lines of the records go in together, in page order: nothing a session or a
    // lap record does reads or writes history but the lines its shown values add here, and the
    // record kinds write the held lines before any step of theirs that touches history.
    journal::records::PulledHistoryBatch history;
    // The acknowledged edits that a pull passed over a month ago go once a page, at its first
    // session record: a later record's sweep finds only what crossed the month in between.
    bool swept = false;
    std::size_t stored_until = 0;  // the session records before it have their images stored
    SessionRun session_run;
    std::size_t kinds_first = 0;
    std::size_t kinds_until = 0;  // the same for the records of the kinds
    std::vector<bool> admitted;
    std::optional<records::RunReads> reads;
    for (std::size_t k = 0; k < page.records.size(); ++k) {
        const FeedRecord& record = page.records[k];
        ++out.records;
        if (record.record_type == "session" || record.record_type == "lap") {
            if (record.record_type == "lap") {
                if (auto done = store_groups(conn, scope, record, std::string_view(record.session_id)); !done)
                    return done;
            } else if (k >= stored_until) {
                auto end = store_session_run(conn, scope, page.records, k, session_run);
                if (!end) return std::unexpected(end.error());
                stored_until = *end;
            }
            if (record.record_type == "lap") {
                if (record.lap) {
                    if (auto done =
                            journal::laps::store_lap_key(conn, scope, record.record_id, record.session_id, *record.lap);
                        !done)
                        return done;
                    lap_sessions.insert(record.session_id);
                }
                continue;
            }
            if (!swept) {
                if (auto done = conn.execute("DELETE FROM sync_acked_edits WHERE passed_at IS NOT NULL AND passed_at < "
                                             "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 days')");
                    !done)
                    return std::unexpected(done.error());
                swept = true;
            }
            auto session = run_session(conn, scope, record, k, session_run);
            if (!session) return std::unexpected(session.error());
            if (*session) {
                auto shown = show_groups(conn, scope, record.record_id, **session, &history);
                if (!shown) return std::unexpected(shown.error());
                out.shown += *shown;
            }
        } else if (by_run && record.record_type != "track_log_entry" &&
                   edits::records::is_record_type(record.record_type)) {
            if (k >= kinds_until) {
                kinds_first = k;
                auto end = store_kinds_run(conn, scope, page.records, k, extras, admitted, reads);
                if (!end) return std::unexpected(end.error());
                kinds_until = *end;
            }
            if (!admitted[k - kinds_first]) continue;
            auto shown = records::apply_pulled_record(conn, scope, record, extras, false, &history, &*reads);
            if (!shown) return std::unexpected(shown.error());
            out.shown += *shown;
            people_applied = true;
        } else if (edits::records::is_record_type(record.record_type)) {
            if (!records::feed_record_facts(record, extras)) continue;
            if (auto done = store_groups(conn, scope, record, std::nullopt); !done) return done;
            auto shown = records::apply_pulled_record(conn, scope, record, extras, false, &history);
            if (!shown) return std::unexpected(shown.error());
            out.shown += *shown;
            people_applied = true;
        } else {
            logger()->warn("a record of an unknown type was left out record_type={}", record.record_type);
        }
    }
    return history.flush(conn, scope);
}

db::Result<void> apply_tombstones(db::Connection& conn, const Scope& scope, const PullPage& page, PullPageOutcome& out,
                                  std::vector<std::string>& files) {
    for (const auto& stone : page.tombstones) {
        auto sessions = journal::session_of_cloud_id(conn, stone.session_id);
        if (!sessions) return std::unexpected(sessions.error());
        for (const auto& s : *sessions) {
            if (s.in_trash) {
                auto blocked = trash::purge_blocked(conn, s.id);
                if (!blocked) return std::unexpected(blocked.error());
                if (*blocked) {
                    if (auto done = detach_session_from_cloud(conn, s.id); !done) return done;
                    continue;
                }
                auto path = trash::purge_session(conn, s.id);
                if (!path) return std::unexpected(path.error());
                ++out.purged;
                if (*path) files.push_back(std::move(**path));
                continue;
            }
            auto outranks = restore_outranks_tombstone(conn, s.id, stone.deleted_at);
            if (!outranks) return std::unexpected(outranks.error());
            if (auto done = detach_session_from_cloud(conn, s.id); !done) return done;
            if (*outranks) {
                if (auto done = conn.execute("DELETE FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted'",
                                             s.id);
                    !done)
                    return std::unexpected(done.error());
                continue;
            }
            if (auto done = conn.execute(
                    fmt::format("UPDATE sessions SET deleted_at = {} WHERE id = ?1 AND deleted_at IS NULL", kNow), s.id);
                !done)
                return std::unexpected(done.error());
            if (auto done = insert_history(conn, scope, s.id, "deleted", json(false), std::nullopt,
                                           journal::HistoryReason::Pull, std::nullopt,
                                           std::string_view("The cloud removed this session permanently."));
                !done)
                return done;
        }
        if (auto done = journal::laps::drop_session_lap_keys(conn, scope, stone.session_id); !done) return done;
        if (auto done = session_weather::remove_for_cloud_session(conn, scope, stone.session_id); !done)
            return std::unexpected(done.error());
        for (std::string_view sql :
             {std::string_view("DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
                               "session_cloud_id = ?3"),
              std::string_view("DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_id = ?3"),
              std::string_view("DELETE FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 AND "
                               "session_cloud_id = ?3")}) {
            if (auto done = conn.execute(sql, scope.base_url, scope.account_user_id, stone.session_id); !done)
                return std::unexpected(done.error());
        }
    }
    return {};
}

// The track log sees every record tombstone first; drivers go before weight readings, so
// that a reading already removed with its driver finds nothing left to decide.
db::Result<void> apply_record_tombstones(db::Connection& conn, const Scope& scope, const records::PageExtras& extras) {
    for (const auto& stone : extras.record_tombstones) {
        if (auto done = records::apply_record_tombstone(conn, scope, stone); !done)
            return std::unexpected(done.error());
    }
    for (std::string_view kind : {std::string_view("driver"), std::string_view("driver_weight")}) {
        for (const auto& stone : extras.record_tombstones) {
            if (stone.record_type != kind) continue;
            if (auto done = records::apply_people_tombstone(conn, scope, stone); !done)
                return std::unexpected(done.error());
        }
    }
    return {};
}

db::Result<void> complete_page(db::Connection& conn, const Scope& scope, const PullPage& page,
                               const records::PageExtras& extras) {
    if (auto done = conn.execute(
            fmt::format("INSERT INTO sync_pull_state (base_url, account_user_id, horizon, pulled_at) VALUES (?1, ?2, "
                        "?3, {}) ON CONFLICT (base_url, account_user_id) DO UPDATE SET horizon = excluded.horizon, "
                        "pulled_at = excluded.pulled_at",
                        kNow),
            scope.base_url, scope.account_user_id, page.horizon);
        !done)
        return std::unexpected(done.error());
    if (extras.from_start) {
        return note_pulled_kinds(conn, scope, extras.asked_kinds, extras.kinds, extras.now_ms);
    }
    if (extras.asked_kinds) return narrow_pulled_kinds(conn, scope, *extras.asked_kinds);
    return {};
}

bool names_people_kinds(const std::optional<std::vector<std::string>>& kinds) {
    if (!kinds) return false;
    const auto named = [&](std::string_view kind) { return std::find(kinds->begin(), kinds->end(), kind) != kinds->end(); };
    return named("driver") && named("kart_profile");
}

db::Result<PullPageOutcome> apply_body(db::Connection& conn, const Scope& scope, const PullPage& page,
                                       const records::PageExtras& extras, std::vector<std::string>& files,
                                       bool by_run) {
    PullPageOutcome out;
    if (auto done = apply_aliases(conn, scope, page, out); !done) return std::unexpected(done.error());
    std::set<std::string, Bytewise> lap_sessions;
    bool people_applied = false;
    if (auto done = apply_records(conn, scope, page, extras, out, lap_sessions, people_applied, by_run); !done)
        return std::unexpected(done.error());
    // Only the last page of a pull from the start knows what the cloud did not deliver: on
    // an earlier page the rows of later pages would be set aside and their waiting edits lost.
    if (page.complete && extras.from_start && names_people_kinds(extras.kinds)) {
        if (auto set_aside = records::set_aside_missing_rows(conn, scope, extras.now_ms); !set_aside)
            return std::unexpected(set_aside.error());
    }
    for (const auto& cloud_id : lap_sessions) {
        auto session = local_session_for_cloud_id(conn, scope, cloud_id);
        if (!session) return std::unexpected(session.error());
        if (!*session) continue;
        auto roles = laps::show_lap_roles(conn, scope, cloud_id, **session);
        if (!roles) return std::unexpected(roles.error());
        out.shown += *roles;
    }
    // A session of this page (or of an earlier one) may name a driver or kart profile that only
    // arrived with this page: its link is shown here, so the page's count holds it.
    if (people_applied) {
        auto links = show_waiting_people_images(conn, scope);
        if (!links) return std::unexpected(links.error());
        out.shown += *links;
    }
    if (auto done = apply_record_tombstones(conn, scope, extras); !done) return std::unexpected(done.error());
    if (auto done = apply_tombstones(conn, scope, page, out, files); !done) return std::unexpected(done.error());
    if (page.complete) {
        if (auto done = complete_page(conn, scope, page, extras); !done) return std::unexpected(done.error());
        out.complete = true;
    }
    return out;
}

db::Result<PullPageOutcome> apply_page(db::Connection& conn, const PullPage& page, const records::PageExtras& extras,
                                       bool by_run) {
    if (!page.scope) return std::unexpected(LibraryError::schema("a pull page needs its account scope"));
    auto sp = conn.savepoint("journal_pull");
    if (!sp) return std::unexpected(sp.error());
    std::vector<std::string> files;
    auto out = apply_body(conn, *page.scope, page, extras, files, by_run);
    if (!out) {
        (void)sp->rollback();
        return out;
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    for (const auto& path : files) {
        auto removed = trash::remove_stored_file_if_unused(conn, path);
        if (!removed) {
            logger()->warn("a purged session's file stayed error={} path={}", removed.error().text(), path);
            continue;
        }
        if (*removed) ++out->files_removed;
    }
    return out;
}

}  // namespace

db::Result<PullPageOutcome> apply_pull_page_with(db::Connection& conn, const PullPage& page,
                                                 const records::PageExtras& extras) {
    return apply_page(conn, page, extras, true);
}

db::Result<PullPageOutcome> apply_pull_page_record_by_record(db::Connection& conn, const PullPage& page,
                                                             const records::PageExtras& extras) {
    return apply_page(conn, page, extras, false);
}

db::Result<std::optional<std::string>> local_session_for_cloud_id(db::Connection& conn, const Scope& scope,
                                                                  std::string_view cloud_id) {
    auto first = journal::session_of_cloud_id(conn, cloud_id);
    if (!first) return std::unexpected(first.error());
    if (!first->empty()) return std::optional<std::string>(first->front().id);
    auto aliases = conn.query_rows<std::string>(
        "SELECT session_cloud_id FROM sync_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND alias_of = ?3",
        scope.base_url, scope.account_user_id, cloud_id);
    if (!aliases) return std::unexpected(aliases.error());
    for (const auto& [alias] : *aliases) {
        if (auto adopted = adopt_alias_session(conn, alias, cloud_id); !adopted) return std::unexpected(adopted.error());
    }
    auto again = journal::session_of_cloud_id(conn, cloud_id);
    if (!again) return std::unexpected(again.error());
    if (again->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(again->front().id);
}

db::Result<std::optional<std::string>> adopt_alias_session(db::Connection& conn, std::string_view alias_id,
                                                           std::string_view target_id) {
    auto taken = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE cloud_id = ?1 LIMIT 1", target_id);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::optional<std::string>{};
    auto session = conn.query_value<std::string>(
        "SELECT id FROM sessions WHERE cloud_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1", alias_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::optional<std::string>{};
    if (auto done = conn.execute("UPDATE sessions SET cloud_id = ?1 WHERE id = ?2", target_id, **session); !done)
        return std::unexpected(done.error());
    return *session;
}

db::Result<bool> restore_outranks_tombstone(db::Connection& conn, std::string_view session_id,
                                            std::string_view deleted_at) {
    auto undelete = conn.query_value<std::int64_t>(
        "SELECT 1 FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted' AND value = 'false' LIMIT 1",
        session_id);
    if (!undelete) return std::unexpected(undelete.error());
    if (*undelete) return true;
    auto stamp = conn.query_value<std::string>(
        "SELECT edit_time FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type = "
        "'session' AND record_key = ?1 AND group_name = 'deleted'",
        session_id);
    if (!stamp) return std::unexpected(stamp.error());
    if (!*stamp) return false;
    const auto local = rfc3339::parse(**stamp, rfc3339::Years::Signed);
    const auto cloud = rfc3339::parse(deleted_at, rfc3339::Years::Signed);
    if (!local || !cloud) return false;
    return local->utc > cloud->utc;
}

db::Result<void> detach_session_from_cloud(db::Connection& conn, std::string_view session_id) {
    auto done = conn.execute(
        "UPDATE sessions SET cloud_id = NULL, sync_state = 'pending', sync_error = NULL, sync_payload = NULL WHERE id = ?1",
        session_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace velmora::library::exchange
