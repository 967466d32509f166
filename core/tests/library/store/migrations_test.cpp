// Every stored version upgrades to the latest: a library is built at version n as that
// build left it, filled with rows of every table it has, migrated, and checked.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/store/library.hpp"
#include "library/store/migrations.hpp"
#include "support/library_builder.hpp"

namespace velmora::library {
namespace {

using test_support::sql_value;
using test_support::TempDir;

// Rows written at any version from `from` to `until`, and a query whose one text value
// must equal `expected` once the library is at the latest version.
struct Seed {
    // Shown through SCOPED_TRACE when writing or checking the seed fails, so it says what must
    // survive the upgrade rather than which tables are involved.
    const char* name;
    // First version, inclusive, whose tables can take these rows as written. Set too low, the
    // insert meets a missing table or column and the instance for that version stops there.
    std::uint32_t from;
    // Last version, inclusive, at which the rows are written. With kLatest the seed also goes into
    // a library that has nothing left to upgrade, and it follows along when a new version is
    // added.
    std::uint32_t until;
    // One SQL script, run on the connection that already holds the rows of the earlier seeds that
    // apply to the same version. It may refer to those rows but must not reuse their keys.
    const char* rows;
    // Runs after the upgrade, with the rows of all seeds of that version present, so it needs a
    // WHERE wherever another seed with an overlapping range writes to the same table.
    const char* check;
    // Compared character by character, so JSON spacing and number form count: a gate width written
    // as 200 is expected back as 200.0, and a missing value inside json_array as null.
    const char* expected;
};

// Raising the latest version widens the tests by itself: EveryVersion gains one instance, and each
// seed whose range ends here is written at the new version too.
constexpr std::uint32_t kLatest = migrations::kLatestVersion;

// Rows run in table order on one connection, so later seeds may use the t1, s1 and l1 that the
// first one writes at every version. Seeds that reuse an id or check a table without a filter need
// ranges that do not overlap: r1 is written at 2 to 3 and again from 4. At version 7, ev has p71
// with a recording and p72 without, so p71 stays; ev2 has p73 and p74 on two recordings, so the
// later p74 stays; ev3 has p75 and p76 with none, so p76 stays.
const Seed kSeeds[] = {
    {"sessions, laps, telemetry, channels, assignments and settings", 1, kLatest, R"sql(
INSERT INTO tracks (id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg,
                    start_finish_width_m, start_finish_source, sectors)
VALUES ('t1', 'Lonato', 45.4, 10.5, 45.41, 10.51, 90.0, 12.0, 'admin', '[]');
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, track_id, file_hash, file_size,
                      session_type, session_type_source, pilot, pilot_source, sync_offset_ms, lap_cut_source,
                      cloud_id, sync_state)
VALUES ('s1', 'Morning', 'Lonato', '2024-05-01T10:00:00.000Z', 'sessions/a.xrk', 'xrk', 't1', 'hash1', 1234, 'race',
        'manual', 'Ann', 'manual', 250, 'track_line', 'cloud-s1', 'uploaded');
INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector_times, is_best_lap)
VALUES ('l1', 's1', 1, 61234, '[20000,20000,21234]', 1);
INSERT INTO telemetry_channels (key) VALUES ('speed');
INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES ('l1', 1, 2, x'0000803f00000040');
INSERT INTO session_channels VALUES ('s1', 'speed', 'Speed', 'km/h');
INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, valid_from)
VALUES ('da1', 'mychron', '123', 'Ann', '2024-01-01');
INSERT INTO settings VALUES ('clock_rule_version', '3');
)sql",
     R"sql(SELECT json_array(
  (SELECT json_array(name, track_id, file_hash, session_type, pilot, sync_offset_ms, cloud_id, sync_state, metadata,
                     time_sync_fidelity, import_status, class_sync_pending, label) FROM sessions WHERE id = 's1'),
  (SELECT json_array(lap_number, lap_time_ms, sector_times, is_best_lap, lap_type, is_valid, lap_type_source)
   FROM laps WHERE id = 'l1'),
  (SELECT json_array(c.key, c.precision_class, t.n_samples, hex(t.values_f4))
   FROM lap_telemetry t JOIN telemetry_channels c ON c.id = t.channel_id),
  (SELECT json_array(original_name, unit) FROM session_channels),
  (SELECT json_array(device_serial, driver_name, valid_from) FROM device_assignments),
  (SELECT value FROM settings WHERE key = 'clock_rule_version'),
  (SELECT json_array(start_finish_width_m, start_finish_source, sector_count, name_admin_set, sectors)
   FROM tracks WHERE id = 't1')))sql",
     R"([["Morning","t1","hash1","race","Ann",250,"cloud-s1","uploaded","{}","none","ready",0,null],)"
     R"([1,61234,"[20000,20000,21234]",1,"racing",1,"auto"],["speed","f4",2,"0000803F00000040"],)"
     R"(["Speed","km/h"],["123","Ann","2024-01-01"],"3",[12.0,"admin",3,0,"[]"]])"},

    {"alignments of the motion-speed method read gps", 2, 3, R"sql(
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes)
VALUES ('r1', 'h264', 1920, 1080, 59.94, 120.5, 1000), ('r2', 'h264', 1, 1, 30, 10, 10), ('r3', 'hevc', 1, 1, 60, 5, 5);
INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, offset_s, duration_s,
                                size_bytes)
VALUES ('c1', 'r1', 1, 'ch1', 'GX010001.MP4', 0, 120.5, 1000);
INSERT INTO trims (recording_id, trim_start_s, trim_end_s) VALUES ('r1', 1.5, 100.0);
INSERT INTO alignments (id, recording_id, session_id, anchors, method, confidence)
VALUES ('a1', 'r1', 's1', '[]', 'gps_speed', 0.9), ('a2', 'r2', 's1', '[]', 'motion', 0.5),
       ('a3', 'r3', 's1', '[]', 'manual', NULL);
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(id || ':' || method || ':' || ifnull(reliability, '-') || ':' || ifnull(confidence, '-'))
   FROM (SELECT * FROM alignments ORDER BY id)),
  (SELECT json_array(chapter_no, original_filename, on_disk) FROM recording_chapters),
  (SELECT json_array(trim_start_s, trim_end_s) FROM trims)))sql",
     R"(["a1:gps:-:0.9,a2:motion:-:0.5,a3:manual:-:-",[1,"GX010001.MP4",0],[1.5,100.0]])"},

    {"alignments of the final methods", 4, kLatest, R"sql(
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes)
VALUES ('r1', 'h264', 1920, 1080, 59.94, 120.5, 1000);
INSERT INTO alignments (id, recording_id, session_id, anchors, method, confidence, reliability)
VALUES ('a1', 'r1', 's1', '[]', 'landmark', 0.9, 'high');
)sql",
     R"sql(SELECT group_concat(id || ':' || method || ':' || ifnull(reliability, '-')) FROM alignments)sql",
     "a1:landmark:high"},

    {"session sectors", 3, kLatest,
     R"sql(INSERT INTO session_sectors (session_id, boundaries, sector_count, source)
VALUES ('s1', '[{"lat":1,"lon":2,"heading":3}]', 2, 'cloud');)sql",
     "SELECT json_array(boundaries, sector_count, source) FROM session_sectors",
     R"(["[{\"lat\":1,\"lon\":2,\"heading\":3}]",2,"cloud"])"},

    {"line drafts and proposals of a recording", 5, 6, R"sql(
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) VALUES ('r5', 'h264', 1, 1, 1, 1, 1);
INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES ('r5', 's1', '{"marks":[]}');
INSERT INTO line_proposals (id, recording_id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state)
VALUES ('p5', 'r5', 's1', 't1', 'ev5', '{}', '2024-05-01T10:00:00.000Z', 'awaiting_sign_in');
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(recording_id || '/' || session_id || '/' || draft) FROM line_correction_drafts),
  (SELECT group_concat(id || '/' || ifnull(recording_id, '-') || '/' || ifnull(cloud_track_id, '-') || '/'
                       || evidence_key || '/' || sync_state) FROM line_proposals)))sql",
     R"(["r5/s1/{\"marks\":[]}","p5/r5/-/ev5/awaiting_sign_in"])"},

    {"drafts without a recording go, one proposal per session and evidence key stays", 7, 7, R"sql(
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes)
VALUES ('r7', 'h264', 1, 1, 1, 1, 1), ('r7b', 'h264', 1, 1, 1, 1, 1);
INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES (NULL, 's1', 'orphan'), ('r7', 's1', 'kept');
INSERT INTO line_proposals (id, recording_id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state)
VALUES ('p71', 'r7', 's1', 't1', 'ev', '{}', 't', 'awaiting_sign_in'),
       ('p72', NULL, 's1', 't1', 'ev', '{}', 't', 'awaiting_sign_in'),
       ('p73', 'r7', 's1', 't1', 'ev2', '{}', 't', 'awaiting_sign_in'),
       ('p74', 'r7b', 's1', 't1', 'ev2', '{}', 't', 'awaiting_sign_in'),
       ('p75', NULL, 's1', 't1', 'ev3', '{}', 't', 'awaiting_sign_in'),
       ('p76', NULL, 's1', 't1', 'ev3', '{}', 't', 'awaiting_sign_in');
)sql",
     R"sql(SELECT json_array((SELECT group_concat(draft) FROM line_correction_drafts),
                         (SELECT group_concat(id) FROM (SELECT id FROM line_proposals ORDER BY id))))sql",
     R"(["kept","p71,p74,p76"])"},

    {"line proposals of the final form", 8, kLatest, R"sql(
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) VALUES ('r8', 'h264', 1, 1, 1, 1, 1);
INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES ('r8', 's1', '{}');
INSERT INTO line_proposals (id, recording_id, session_id, track_id, cloud_track_id, evidence_key, proposal_json,
                            created_at, sync_state, submitted_user_id, submitted_base_url)
VALUES ('p8', 'r8', 's1', 't1', 'ct8', 'ev8', '{}', 't', 'pending', 'u1', 'https://c/api/v1');
)sql",
     R"sql(SELECT group_concat(id || '/' || recording_id || '/' || cloud_track_id || '/' || sync_state || '/'
                           || submitted_base_url) FROM line_proposals)sql",
     "p8/r8/ct8/pending/https://c/api/v1"},

    {"map rotation of a track that does not exist", 6, kLatest,
     "INSERT INTO track_view_prefs (track_id, rotation_deg) VALUES ('no-such-track', 42.5);",
     "SELECT json_array(track_id, rotation_deg) FROM track_view_prefs", R"(["no-such-track",42.5])"},

    {"GPS shifts set by hand become journal edits", 9, 14, R"sql(
INSERT INTO tracks (id, name, lat, lon, gps_shift_lat, gps_shift_lon) VALUES ('t9', 'Shifted', 1, 2, 0.001, -0.002);
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, gps_offset_lat,
                      gps_offset_lon, gps_offset_updated_at)
VALUES ('s9', 'S9', 'T', '2024-05-01T10:00:00.000Z', 'p', 'csv', 'hash9', 0.5, -0.25, '2024-05-03T12:00:00.000Z');
INSERT INTO laps (id, session_id, lap_number, lap_time_ms, gps_offset_lat, gps_offset_lon, gps_offset_updated_at)
VALUES ('l9', 's9', 1, 1000, 0.1, 0.2, '2024-05-03T12:00:00.000Z');
)sql",
     R"sql(SELECT json_array(
  (SELECT json_array(gps_shift_lat, gps_shift_lon) FROM tracks WHERE id = 't9'),
  (SELECT json_array(gps_offset_lat, gps_offset_lon, gps_offset_updated_at) FROM sessions WHERE id = 's9'),
  (SELECT json_array(gps_offset_lat, gps_offset_lon) FROM laps WHERE id = 'l9'),
  (SELECT group_concat(group_name || '=' || value || '@' || source || '@' || created_at || '@' || evidence)
   FROM sync_journal WHERE session_id = 's9'),
  (SELECT group_concat(base_url || '/' || record_type || '/' || record_key || '/' || group_name)
   FROM sync_local_stamps WHERE record_key = 's9')))sql",
     R"([[0.001,-0.002],[0.5,-0.25,"2024-05-03T12:00:00.000Z"],[0.1,0.2],)"
     R"("gps_offset={\"lat\":0.5,\"lon\":-0.25}@migrated@2024-05-03T12:00:00.000Z@)"
     R"({\"wall_ms\":1714737600000,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}",)"
     R"("/session/s9/gps_offset"])"},

    {"GPS shifts after the journal exists stay columns", 15, kLatest, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, gps_offset_lat,
                      gps_offset_lon, gps_offset_updated_at)
VALUES ('s9', 'S9', 'T', '2024-05-01T10:00:00.000Z', 'p', 'csv', 'hash9', 0.5, -0.25, '2024-05-03T12:00:00.000Z');
)sql",
     R"sql(SELECT json_array((SELECT gps_offset_lat FROM sessions WHERE id = 's9'),
                         (SELECT count(*) FROM sync_journal WHERE session_id = 's9')))sql",
     "[0.5,0]"},

    {"cloud links of tracks", 10, kLatest,
     "INSERT INTO track_cloud_links VALUES ('https://c/api/v1', 'u1', 't1', 'ct1', '2024-05-01T00:00:00.000Z');",
     "SELECT json_array(local_track_id, cloud_track_id) FROM track_cloud_links", R"(["t1","ct1"])"},

    {"gates", 11, kLatest,
     "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g1', 't1', 'Pit', 45.4, 10.5, "
     "359.5, 200);",
     "SELECT json_array(name, heading_deg, width_m) FROM gates", R"(["Pit",359.5,200.0])"},

    {"clock offsets that are not manual edits make no journal rows", 12, 14, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, sync_offset_ms,
                      sync_offset_source)
VALUES ('s12', 'S', 'T', 'd', 'p', 'csv', 'hash12', 100, 'auto'), ('s12b', 'S', 'T', 'd', 'p', 'csv', 'hash12b', NULL, 'manual');
)sql",
     R"sql(SELECT json_array((SELECT group_concat(sync_offset_ms || sync_offset_source) FROM sessions WHERE id = 's12'),
                         (SELECT count(*) FROM sync_journal WHERE session_id IN ('s12', 's12b'))))sql",
     R"(["100auto",0])"},

    {"pending class changes become journal edits", 14, 14, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, class, class_updated_at,
                      class_sync_pending)
VALUES ('s14', 'S', 'T', 'd', 'p', 'csv', 'hash14', 'KZ2', '2024-05-02T08:00:00.000Z', 1),
       ('s14n', 'S', 'T', 'd', 'p', 'csv', 'hash14n', 'OK', '2024-05-02T08:00:00.000Z', 0);
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(session_id || ':' || group_name || '=' || value || '@' || evidence) FROM sync_journal
   WHERE session_id IN ('s14', 's14n')),
  (SELECT group_concat(id || ':' || class || ':' || class_sync_pending) FROM sessions WHERE id IN ('s14', 's14n'))))sql",
     R"(["s14:class=\"KZ2\"@{\"wall_ms\":1714636800000,\"monotonic_ms\":null,\"boot_id\":null,)"
     R"(\"measurement\":null}","s14:KZ2:0,s14n:OK:0"])"},

    {"session journal before other record kinds", 15, 25, R"sql(
INSERT INTO sync_journal (seq, edit_id, session_id, group_name, value, evidence, source, created_at)
VALUES (1, 'e1', 's1', 'class', '"A"', '{"wall_ms":1}', 'edit', '2024-05-01T00:00:00.000Z'),
       (2, 'e2', 's1', 'label', 'null', '{"wall_ms":2}', 'edit', '2024-05-01T00:00:01.000Z'),
       (3, 'e3', 's1', 'class', '"B"', '{"wall_ms":3}', 'edit', '2024-05-01T00:00:02.000Z');
DELETE FROM sync_journal WHERE seq = 3;
UPDATE sync_journal SET base_url = 'https://c/api/v1', account_user_id = 'u1' WHERE seq = 2;
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(seq || ':' || edit_id || ':' || record_type || ':' || ifnull(record_id, '-') || ':'
                       || ifnull(base_url, '-') || ':' || state) FROM (SELECT * FROM sync_journal ORDER BY seq)),
  (SELECT seq FROM sqlite_sequence WHERE name = 'sync_journal')))sql",
     R"(["1:e1:session:-:-:pending,2:e2:session:-:https://c/api/v1:pending",3])"},

    {"journal of drivers, kart profiles and weights", 26, 31, R"sql(
INSERT INTO sync_journal (seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, source,
                          created_at, base_url, account_user_id, sent_base_stamp, lap)
VALUES (10, 'e10', NULL, 'driver', 'drv1', 'name', '"Ann"', '{"wall_ms":1}', 'edit', 't', 'B', 'U', 'null', NULL),
       (11, 'e11', 's1', 'lap', NULL, 'lap_role:l1', '"racing"', '{"wall_ms":2}', 'edit', 't', NULL, NULL, NULL,
        '{"lap_number":1}');
DELETE FROM sync_journal WHERE seq = 11;
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(seq || ':' || edit_id || ':' || record_type || ':' || ifnull(record_id, '-') || ':'
                       || ifnull(base_url, '-') || ':' || sent_base_stamp) FROM (SELECT * FROM sync_journal ORDER BY seq)),
  (SELECT seq FROM sqlite_sequence WHERE name = 'sync_journal')))sql",
     R"(["10:e10:driver:drv1:B:null",11])"},

    {"journal of track-log readings", 32, kLatest, R"sql(
INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, created_at, base_url,
                          account_user_id)
VALUES ('e20', 'track_log_entry', 'tle1', 'values', '[]', '{"wall_ms":1}', 'edit', 't', 'B', 'U');
)sql",
     "SELECT group_concat(edit_id || ':' || record_type || ':' || record_id) FROM sync_journal",
     "e20:track_log_entry:tle1"},

    {"server images, records, conflicts, stamps and history keep their rowids", 15, 15, R"sql(
INSERT INTO sync_server_images (rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name,
                                value, stamp, record_revision)
VALUES (7, 'B', 'U', 'session', 'cloud-s1', 'cloud-s1', 'class', '"A"', NULL, 3),
       (42, 'B', 'U', 'lap', 'cl1', 'cloud-s1', 'lap_role', '"racing"', '{}', 4);
INSERT INTO sync_records (rowid, base_url, account_user_id, record_type, record_id, record_revision)
VALUES (5, 'B', 'U', 'session', 'cloud-s1', 3), (9, 'B2', 'U', 'session', 'cloud-s1', 1);
INSERT INTO sync_conflicts (rowid, id, session_id, group_name, kind, replaced_value, replaced_source)
VALUES (12, 'cf1', 's1', 'class', 'replaced', '"A"', 'web');
INSERT INTO sync_local_stamps (rowid, session_id, group_name, edit_id, edit_time)
VALUES (8, 's1', 'class', 'e1', '2024-05-01T00:00:00.000Z');
INSERT INTO sync_history (id, session_id, group_name, value, reason)
VALUES (5, 's1', 'class', '"A"', 'local_edit'), (9, 's1', 'class', '"B"', 'pull');
DELETE FROM sync_history WHERE id = 9;
INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, record_revision)
VALUES ('ea', 'B', 'U', 'cloud-s1', 3);
INSERT INTO sync_pull_state VALUES ('B', 'U', 'h1', '2024-05-01T00:00:00.000Z');
INSERT INTO sync_aliases VALUES ('B', 'U', 'old-cloud', 'cloud-s1');
INSERT INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms) VALUES ('boot1', 1000, 990, 5);
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(rowid || ':' || record_type || ':' || ifnull(session_cloud_id, '-'))
   FROM (SELECT rowid, * FROM sync_server_images ORDER BY rowid)),
  (SELECT group_concat(rowid || ':' || base_url) FROM (SELECT rowid, * FROM sync_records ORDER BY rowid)),
  (SELECT group_concat(rowid || ':' || id || ':' || record_type || ':' || kind || ':' || replaced_source)
   FROM sync_conflicts),
  (SELECT group_concat(rowid || ':' || base_url || ':' || record_type || ':' || record_key || ':' || group_name || ':'
                       || ifnull(sent_evidence, '-')) FROM sync_local_stamps),
  (SELECT group_concat(id || ':' || record_type || ':' || reason) FROM sync_history),
  (SELECT seq FROM sqlite_sequence WHERE name = 'sync_history'),
  (SELECT json_array(edit_id, record_revision, passed_at) FROM sync_acked_edits),
  (SELECT horizon FROM sync_pull_state), (SELECT alias_of FROM sync_aliases),
  (SELECT json_array(boot_id, server_ms, wall_ms, monotonic_ms) FROM sync_clock_measurements)))sql",
     R"(["7:session:cloud-s1,42:lap:cloud-s1","5:B,9:B2","12:cf1:session:replaced:web","8::session:s1:class:-",)"
     R"("5:session:local_edit",9,["ea",3,null],"h1","cloud-s1",["boot1",1000,990,5]])"},

    {"stamps with sent evidence and conflicts from the cloud", 16, 25, R"sql(
INSERT INTO sync_local_stamps (rowid, session_id, group_name, edit_id, edit_time, sent_evidence)
VALUES (20, 's1', 'label', 'e2', 't', '{"wall_ms":2}');
INSERT INTO sync_conflicts (rowid, id, session_id, group_name, kind, kept_source, replaced_value, replaced_source)
VALUES (30, 'cf2', 's1', 'label', 'unmatched_lap', 'cloud', 'null', 'cloud');
INSERT INTO sync_history (id, session_id, group_name, value, reason) VALUES (70, 's1', 'label', 'null', 'pull');
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(rowid || ':' || base_url || ':' || record_key || ':' || sent_evidence) FROM sync_local_stamps),
  (SELECT group_concat(rowid || ':' || id || ':' || kept_source) FROM sync_conflicts),
  (SELECT group_concat(id) FROM sync_history), (SELECT seq FROM sqlite_sequence WHERE name = 'sync_history')))sql",
     R"(["20::s1:{\"wall_ms\":2}","30:cf2:cloud","70",70])"},

    {"journal tables of every record kind keep their rowids", 26, 31, R"sql(
INSERT INTO sync_server_images (rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name,
                                value, record_revision)
VALUES (7, 'B', 'U', 'driver', 'cd1', NULL, 'name', '"Ann"', 3);
INSERT INTO sync_records (rowid, base_url, account_user_id, record_type, record_id, record_revision)
VALUES (5, 'B', 'U', 'driver', 'cd1', 3);
INSERT INTO sync_conflicts (rowid, id, session_id, record_type, record_id, record_title, group_name, kind,
                            replaced_value, replaced_source, reason)
VALUES (12, 'cf1', '', 'driver', 'drv1', 'Ann', 'name', 'refused', '"A"', 'cloud', 'taken');
INSERT INTO sync_local_stamps (rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id,
                               edit_time, sent_evidence)
VALUES (8, 'B', 'U', 'driver', 'drv1', 'name', 'e10', 't', '{"wall_ms":1}');
INSERT INTO sync_history (id, session_id, group_name, value, reason, record_type, record_id)
VALUES (5, '', 'name', '"Ann"', 'local_edit', 'driver', 'drv1'), (9, '', 'name', '"B"', 'pull', 'driver', 'drv1');
DELETE FROM sync_history WHERE id = 9;
)sql",
     R"sql(SELECT json_array(
  (SELECT group_concat(rowid || ':' || record_type || ':' || ifnull(session_cloud_id, '-'))
   FROM sync_server_images WHERE record_id = 'cd1'),
  (SELECT group_concat(rowid || ':' || record_type) FROM sync_records),
  (SELECT group_concat(rowid || ':' || id || ':' || record_type || ':' || record_title || ':' || kind || ':' || reason)
   FROM sync_conflicts),
  (SELECT group_concat(rowid || ':' || base_url || ':' || record_type || ':' || record_key) FROM sync_local_stamps),
  (SELECT group_concat(id || ':' || record_type || ':' || record_id) FROM sync_history),
  (SELECT seq FROM sqlite_sequence WHERE name = 'sync_history')))sql",
     R"(["7:driver:-","5:driver","12:cf1:driver:Ann:refused:taken","8:B:driver:drv1","5:driver:drv1",9])"},

    {"journal tables of track-log readings", 32, kLatest, R"sql(
INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, group_name, value, record_revision)
VALUES ('B', 'U', 'track_log_entry', 'tle1', 'values', '[]', 1);
INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time)
VALUES ('B', 'U', 'track_log_entry', 'tle1', 'values', 'e20', 't');
INSERT INTO sync_conflicts (id, session_id, record_type, record_id, group_name, kind, replaced_value, replaced_source)
VALUES ('cf3', '', 'track_log_entry', 'tle1', 'values', 'deleted_elsewhere', '[]', 'cloud');
)sql",
     R"sql(SELECT json_array((SELECT group_concat(record_type) FROM sync_server_images),
  (SELECT group_concat(record_type) FROM sync_local_stamps), (SELECT group_concat(kind) FROM sync_conflicts)))sql",
     R"(["track_log_entry","track_log_entry","deleted_elsewhere"])"},

    {"track footprints, listings and neighbours", 20, kLatest, R"sql(
INSERT INTO tracks (id, name, lat, lon, footprint_state, footprint_points, footprint_sessions, alias_of, listed_pass,
                    listed_as)
VALUES ('t18', 'Alias', 1, 2, 'seeded', '[]', 3, 't1', 'pass1', 'neighbour');
INSERT INTO track_neighbour_parents VALUES ('t1', 't18');
)sql",
     R"sql(SELECT json_array((SELECT json_array(footprint_state, footprint_sessions, alias_of, listed_as, short_name)
                          FROM tracks WHERE id = 't18'), (SELECT track_id FROM track_neighbour_parents)))sql",
     R"([["seeded",3,"t1","neighbour",null],"t18"])"},

    {"drivers and kart profiles before their details", 22, 25, R"sql(
INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, listed)
VALUES ('drv1', 'cd1', 'B', 'U', 'Ann Lee', 'Ann', 1);
INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed) VALUES ('k1', 'ck1', 'B', 'U', 'KZ', 1);
)sql",
     R"sql(SELECT json_array(
  (SELECT json_array(name, first_name, short_name_source, archived, nationalities, listed, age_group) FROM drivers),
  (SELECT json_array(name, listed, deleted, chassis_year) FROM kart_profiles)))sql",
     R"([["Ann Lee","Ann","auto",0,"[]",1,null],["KZ",1,0,null]])"},

    {"drivers and kart profiles with their details", 26, kLatest, R"sql(
INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, nationalities, height_cm)
VALUES ('drv2', NULL, 'B', 'U', 'Bo', '["IT"]', 170);
INSERT INTO kart_profiles (id, base_url, account_user_id, name, chassis_year) VALUES ('k2', 'B', 'U', 'OK', 2023);
INSERT INTO people_aliases VALUES ('B', 'U', 'driver', 'old-drv', 'drv2');
)sql",
     R"sql(SELECT json_array((SELECT json_array(nationalities, height_cm) FROM drivers WHERE id = 'drv2'),
  (SELECT json_array(chassis_year, deleted) FROM kart_profiles WHERE id = 'k2'), (SELECT id FROM people_aliases)))sql",
     R"([["[\"IT\"]",170],[2023,0],"drv2"])"},

    {"kart profiles the cloud reported deleted are marked deleted", 26, 26, R"sql(
INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed)
VALUES ('kd1', 'ckd1', 'B', 'U', 'Gone', 1), ('kd2', 'ckd2', 'B', 'U', 'Kept', 1), ('kd3', NULL, 'B', 'U', 'Local', 1),
       ('kd4', 'ckd4', 'B2', 'U', 'Other scope', 1);
INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, group_name, value, record_revision)
VALUES ('B', 'U', 'kart_profile', 'ckd1', 'deleted', 'true', 2), ('B', 'U', 'kart_profile', 'ckd2', 'deleted', 'false', 2),
       ('B', 'U', 'kart_profile', 'ckd4', 'deleted', 'true', 2);
)sql",
     R"sql(SELECT group_concat(id || ':' || deleted || ':' || listed)
FROM (SELECT * FROM kart_profiles WHERE id LIKE 'kd%' ORDER BY id))sql",
     "kd1:1:0,kd2:0:1,kd3:0:1,kd4:0:1"},

    {"lap keys", 23, kLatest, "INSERT INTO sync_lap_keys VALUES ('B', 'U', 'cl1', 'cloud-s1', 1, 61234, NULL, 10);",
     "SELECT json_array(lap_number, lap_time_ms, file_start_ms, lap_count) FROM sync_lap_keys", "[1,61234,null,10]"},

    {"set-up sheets and custom fields", 24, 30, R"sql(
INSERT INTO session_setups (session_id, id, front_sprocket, rear_sprocket, tire_make, driver_weight_kg, custom_fields)
VALUES ('s1', 'su1', 11, 80, 'Vega', 72.5, '{"k":"v"}');
INSERT INTO setup_field_definitions (base_url, account_user_id, id, field_key, label, options, created_at)
VALUES ('B', 'U', 'f1', 'gear', 'Gear', 'not json', 't');
)sql",
     R"sql(SELECT json_array(
  (SELECT json_array(front_sprocket, rear_sprocket, tire_make, driver_weight_kg, custom_fields, tire_type)
   FROM session_setups),
  (SELECT json_array(label, field_type, options, sort_order) FROM setup_field_definitions)))sql",
     R"([[11,80,"Vega",72.5,"{\"k\":\"v\"}",null],["Gear","text","not json",0]])"},

    {"weather of cloud sessions", 25, kLatest, R"sql(
INSERT INTO session_weather (base_url, account_user_id, cloud_session_id, id, ambient_temp, source, created_at)
VALUES ('B', 'U', 'cloud-s1', 'w1', 21.5, 'station', 't');
INSERT INTO session_weather_pull_state VALUES ('B', 'U', 'h', 't');
)sql",
     R"sql(SELECT json_array((SELECT ambient_temp FROM session_weather), (SELECT horizon FROM session_weather_pull_state)))sql",
     R"([21.5,"h"])"},

    {"weight readings", 28, kLatest, R"sql(
INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, weight_kg)
VALUES ('wr1', 'B', 'U', 'drv1', '2024-05-01', 71.2);
)sql",
     "SELECT json_array(recorded_on, weight_kg, deleted) FROM driver_weight_readings", R"(["2024-05-01",71.2,0])"},

    {"track short names and shared sectors", 30, kLatest,
     "UPDATE tracks SET short_name = 'LON', shared_sectors = '[]' WHERE id = 't1';",
     "SELECT short_name || shared_sectors FROM tracks WHERE id = 't1'", "LON[]"},

    {"tyre makes and the tyres of a set-up sheet", 31, kLatest, R"sql(
INSERT INTO tire_makes VALUES ('B', 'U', 'Vega', 1, NULL);
INSERT INTO session_setups (session_id, id, tire_type, tire_sticker_color) VALUES ('s1', 'su1', 'slick', 'red');
)sql",
     R"sql(SELECT json_array((SELECT name FROM tire_makes WHERE name = 'VEGA'),
                         (SELECT tire_type || '/' || tire_sticker_color FROM session_setups)))sql",
     R"(["Vega","slick/red"])"},

    {"track log", 32, kLatest, R"sql(
INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, way_in, entered_at,
                               entered_device_id, entered_by_name, entered_by_role)
VALUES ('B', 'U', 'tle1', '2024-05-01', 120, 'typed', 't', 'dev', 'Ann', 'driver');
INSERT INTO track_log_tombstones VALUES ('B', 'U', 'track_log_entry', 'tle0', 't', 't');
INSERT INTO track_log_late_changes VALUES ('B', 'U', '2024-05-01', 'tle1');
INSERT INTO track_log_route_outcomes (edit_id, base_url, account_user_id, record_id, content_sha256, status)
VALUES ('e20', 'B', 'U', 'tle1', 'abc', 200);
)sql",
     R"sql(SELECT json_array((SELECT json_array(read_values, "values", clock_source, placed_by, deleted)
                          FROM track_log_entries), (SELECT count(*) FROM track_log_tombstones),
                         (SELECT count(*) FROM track_log_late_changes), (SELECT status FROM track_log_route_outcomes)))sql",
     R"([["[]","[]","phone","rule",0],1,1,200])"},

    {"track name lookups", 33, kLatest,
     "INSERT INTO tracks (id, name, lat, lon, name_state, name_admin_set) VALUES ('t33', 'N', 1, 2, 'found', 1);",
     "SELECT name_state || name_admin_set FROM tracks WHERE id = 't33'", "found1"},

    {"age groups of drivers", 34, kLatest, R"sql(
INSERT INTO drivers (id, base_url, account_user_id, name, age_group, guardian_confirmed_by)
VALUES ('drv3', 'B', 'U', 'Cy', 'junior', 'parent');
)sql",
     "SELECT age_group || '/' || guardian_confirmed_by FROM drivers WHERE id = 'drv3'", "junior/parent"},

    {"labels of sessions", 35, kLatest, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, label)
VALUES ('s35', 'S', 'T', 'd', 'p', 'xrk', 'hash35', 'fast');
)sql",
     "SELECT label FROM sessions WHERE id = 's35'", "fast"},

    {"sessions found by their cloud id, measurements by their time", 1, kLatest, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, cloud_id)
VALUES ('s36a', 'S', 'T', 'd', 'p', 'xrk', 'hash36a', 'cloud-36'), ('s36b', 'S', 'T', 'd', 'p', 'xrk', 'hash36b', NULL);
)sql",
     R"sql(SELECT (SELECT group_concat(id) FROM sessions WHERE cloud_id = 'cloud-36') || '/' ||
       (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_sessions_cloud_id',
                                                                          'idx_sync_clock_measurements_measured')))sql",
     "s36a/2"},
};

// The yardstick for upgraded libraries: the schema dump of a library opened where no file existed.
// The reference stays valid for the rest of the process because it names a function static.
const std::vector<std::string>& fresh_schema() {
    // The lambda runs on the first call and later calls reuse its list, so dozens of instances
    // build the fresh library once. If it throws, the static stays uninitialised and the next call
    // tries again.
    static const std::vector<std::string> schema = [] {
        // Declared before lib and therefore destroyed after it, so the connection is gone before
        // the directory object is.
        TempDir dir;
        auto lib = Library::open(dir / "fresh.sqlite");
        // The ASSERT macros need a function returning void, so a failure here leaves as an
        // exception, which GoogleTest reports against the test that asked for the schema.
        if (!lib) throw std::runtime_error(lib.error().text());
        return test_support::schema_dump(lib->connection());
    }();
    return schema;
}

// The parameter is the version a library starts from, not the one it is upgraded to.
class EveryVersion : public ::testing::TestWithParam<std::uint32_t> {};

// One instance per starting version: builds the old library, writes the seeds that fit it, lets
// Library::open upgrade it, then checks the structure before the rows. All seeds share one
// library, so a migration meets filled tables together with the rows that refer to them.
TEST_P(EveryVersion, UpgradesToTheLatestKeepingItsRows) {
    const std::uint32_t version = GetParam();
    TempDir dir;
    // The builder and Library::open must get the same path, as the file is all that passes from
    // the old library to the upgraded one.
    auto path = dir / "library.sqlite";
    // Holds pointers into kSeeds, which has static storage, so they outlive the block below. It
    // records what was really written, and the checks at the end run for those seeds alone.
    std::vector<const Seed*> seeded;
    {
        // The inner block ends this connection before Library::open runs, so the upgrade works on
        // a file that no other connection of this test still has open.
        auto conn = test_support::library_at_version(path, version);
        for (const auto& seed : kSeeds) {
            // Both ends belong to the range. At version 3 the gps_speed alignments (2 to 3) are
            // written and the landmark one (from 4) is skipped; at version 4 it is the other way
            // round.
            if (version < seed.from || version > seed.until) continue;
            SCOPED_TRACE(seed.name);
            // Stops the instance at the first script that does not fit this version. Going on
            // would only add failures from later seeds and checks that count on its rows.
            ASSERT_NO_THROW(test_support::run(conn, seed.rows));
            // Reached only after the script succeeded, so no check is made for rows that were not
            // written.
            seeded.push_back(&seed);
        }
    }

    // The upgrade happens inside this call; the test itself runs no migration step. From the
    // latest version the same call must leave the rows as they are.
    auto lib = Library::open(path);
    ASSERT_TRUE(lib) << lib.error().text();
    auto& conn = lib->connection();
    // The stored number must have moved along with the tables. Were it left behind, the next open
    // would take the library for an older one.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), std::optional<std::int64_t>(kLatest));
    // Compares whole lists, so a missing table, a differing constraint text or another order of
    // lines fails. A migration has to arrive at the same schema as a new library, not merely at
    // one that works.
    EXPECT_EQ(test_support::schema_dump(conn), fresh_schema());
    // SQLite answers with the single row ok when it finds nothing. Besides the b-trees and indexes
    // it tests stored rows against NOT NULL and CHECK, which catches rows copied into a table with
    // stricter rules.
    EXPECT_EQ(sql_value<std::string>(conn, "PRAGMA integrity_check"), std::optional<std::string>("ok"));
    // integrity_check does not look at foreign keys, so they need a query of their own. It gives
    // one row per violation, and comparing with an empty list makes a failure print the tables
    // concerned. The column name is quoted because TABLE is an SQL keyword.
    EXPECT_EQ(conn.query_rows<std::string>("SELECT \"table\" FROM pragma_foreign_key_check"),
              (std::vector<std::tuple<std::string>>{}));
    // Checks come after the structural tests and in the order of writing. A failed comparison does
    // not end the loop, so one run shows each seed whose rows came out wrong.
    for (const Seed* seed : seeded) {
        SCOPED_TRACE(seed->name);
        // The result has two layers: the outer one tells whether the query ran, the inner one
        // whether it gave a value. The ASSERT below covers the first, value_or the second.
        auto got = conn.query_value<std::string>(seed->check);
        ASSERT_TRUE(got) << got.error().text();
        // An empty inner value turns into a text that no seed expects, so lost rows show up as a
        // readable mismatch instead of an access to an empty optional.
        EXPECT_EQ(got->value_or("(no row)"), seed->expected);
    }
}

// Range leaves out its end, hence the + 1: the last instance starts at kLatest itself. The lambda
// names instances by version, so from_14 can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Versions, EveryVersion, ::testing::Range<std::uint32_t>(1, kLatest + 1),
                         [](const auto& info) { return "from_" + std::to_string(info.param); });

// Every list of three or more values in a CHECK, written as comparisons: what the rewrite
// of the constraint texts must give, found here independently of its script.
std::string lists_as_comparisons(const std::string& sql) {
    // Group 1 is the column and group 2 the values. The first value plus {2,} more makes three the
    // smallest list that matches: kind IN ('a', 'b') stays as it is, kind IN ('a', 'b', 'c') is
    // rewritten. IN must be in capitals and the values separated by one comma and one blank, or
    // the list is passed over.
    static const std::regex list(R"(\b([a-z_]+) IN \(('[^']*'(?:, '[^']*'){2,})\))");
    // Used on group 2 only, to walk the values one at a time. The quotes are part of the match, so
    // each value can be put back into SQL unchanged.
    static const std::regex item(R"('[^']*')");
    std::string out;
    // Marks how far the input has been copied to the output. It moves past each match, so that
    // text between two lists is taken over once and in order.
    auto at = sql.cbegin();
    // A default-constructed iterator is the end marker for any search, so the same end also closes
    // the inner loop over the values.
    for (std::sregex_iterator m(sql.begin(), sql.end(), list), end; m != end; ++m) {
        // Takes over the text between the previous list and this one untouched, which is what lets
        // the caller claim that nothing else changes.
        out.append(at, (*m)[0].first);
        const std::string column = (*m)[1].str();
        // Must be a named string: the inner iterators point into it and would dangle if they were
        // built from a temporary.
        const std::string values = (*m)[2].str();
        std::string test;
        // Joins the values in their listed order, with OR before each one but the first: reason IN
        // ('a', 'b', 'c') gives reason = 'a' OR reason = 'b' OR reason = 'c'. The order matters
        // because the caller compares texts, not meanings.
        for (std::sregex_iterator v(values.begin(), values.end(), item); v != end; ++v)
            test += (test.empty() ? "" : " OR ") + column + " = " + v->str();
        // The brackets keep the OR chain together when the list stood beside an AND. They are
        // added even where the CHECK has its own, so CHECK (x IN (...)) becomes CHECK ((x = ... OR
        // ...)).
        out += "(" + test + ")";
        at = (*m)[0].second;
    }
    // Copies what follows the last list. With no match at all this is the whole input, so a text
    // without a long list comes back equal to itself, and the caller relies on that to count
    // changes.
    out.append(at, sql.cend());
    return out;
}

// Derives the wanted schema from a version 36 library by rewriting its dump, then compares it with
// a fresh one. The fresh library is at the latest version, so schema changes made after 37 would
// have to be worked into the expected list as well.
TEST(Migration37, ListsOfValuesBecomeComparisonsAndNothingElseChanges) {
    TempDir dir;
    std::vector<std::string> expected;
    // Keeps the test from passing emptily. If the pattern stopped matching, the expected list
    // would just be the old schema, and the count would show that at once.
    std::size_t rewritten = 0;
    {
        // The dump is taken before any upgrade, so it still holds the texts with IN lists.
        auto conn = test_support::library_at_version(dir / "v36.sqlite", 36);
        for (const auto& line : test_support::schema_dump(conn)) {
            expected.push_back(lists_as_comparisons(line));
            // Counts changed entries of the dump, not lists: an entry with two long lists, as
            // sync_history has for reason and record_type, adds one.
            if (expected.back() != line) ++rewritten;
        }
    }
    EXPECT_EQ(rewritten, 14u);  // the tables that had such lists
    // Equality of the full lists covers both halves of the claim: the long lists are rewritten,
    // and each other entry, such as an index or a table with a two-value list, is the same as at
    // 36.
    EXPECT_EQ(fresh_schema(), expected);
}

// How many temporary b-trees the engine's program for `sql` opens on `conn`.
std::size_t temporary_tables(db::Connection& conn, const std::string& sql) {
    // EXPLAIN returns the compiled program, one row per instruction, without running it, so
    // counting for an INSERT adds no row. The program is compiled from the schema the connection
    // holds in memory at this moment, which is what the upgrade test makes use of.
    auto st = conn.prepare("EXPLAIN " + sql);
    // Thrown rather than asserted because the function returns a value; the same goes for a
    // failing step below.
    if (!st) throw std::runtime_error(st.error().text());
    std::size_t n = 0;
    for (;;) {
        // Two layers again: the outer one fails on an error, the inner bool is false once the
        // program has no more rows.
        auto row = st->step();
        if (!row) throw std::runtime_error(row.error().text());
        if (!*row) return n;
        // Columns count from 0, and 1 is the opcode name. SQLite uses OpenEphemeral to open a
        // temporary b-tree, here for the values of an IN list; a chain of comparisons needs none.
        if (st->get<std::string>(1).value_or("") == "OpenEphemeral") ++n;
    }
}

// Names both columns of sync_history that had long lists, reason and record_type, so the compiled
// program contains both checks. The reason is pasted between quotes as it is and must not contain
// a quote. The tests only explain this statement, so its rows are not stored.
std::string history_insert(std::string_view reason) {
    return fmt::format("INSERT INTO sync_history (session_id, group_name, value, reason, record_type) "
                       "VALUES ('s', 'g', '1', '{}', 'driver')",
                       reason);
}

// The connection that upgrades checks rows by the new texts at once, and so does one that had
// read the tables before the upgrade, once it next reads the library.
TEST(Migration37, ConnectionsOpenAtTheUpgradeCheckRowsByTheNewTexts) {
    // Two connections share one file here: one opened directly before the upgrade, the other by
    // the library that carries it out.
    TempDir dir;
    const auto path = dir / "library.sqlite";
    { auto conn = test_support::library_at_version(path, 36); }
    // Opened as a plain connection and not through Library::open, so that the file stays at
    // version 36 until the other connection upgrades it.
    auto before = db::Connection::open(path);
    ASSERT_TRUE(before) << before.error().text();
    // Does two jobs: it shows that the old texts really cost a temporary b-tree per list, so the
    // zeros below mean something, and it makes this connection load the version 36 schema. The
    // statement ends with the call and leaves no read open that could hold up the upgrade.
    ASSERT_GE(temporary_tables(*before, history_insert("pull")), 2u);  // one for each list

    // Upgrades the file while the first connection remains open with the old schema in memory.
    auto lib = Library::open(path);
    ASSERT_TRUE(lib) << lib.error().text();
    // Nothing is reopened or read in between: the upgrading connection itself must already compile
    // inserts from the rewritten texts. Any count above zero would mean that it still works with a
    // list.
    EXPECT_EQ(temporary_tables(lib->connection(), history_insert("lost")), 0u);
    // Needed before the next count. EXPLAIN only compiles and could go on using the schema held in
    // memory, whereas this query really runs, finds that the schema has changed and makes SQLite
    // read it again.
    ASSERT_TRUE(before->query_value<std::int64_t>("SELECT count(*) FROM sync_history"));
    // The same connection that counted at least two before now counts none, without having been
    // closed and opened again.
    EXPECT_EQ(temporary_tables(*before, history_insert("refused")), 0u);
    // The upgrade changes constraint texts under existing tables, so the file is checked as a
    // whole once both connections have used it.
    EXPECT_EQ(sql_value<std::string>(lib->connection(), "PRAGMA integrity_check"), std::optional<std::string>("ok"));
}

// The comparisons accept exactly the values their lists did: the same spellings, nothing
// that differs by case or blanks, and NULL where the column allows it.
TEST(Migration37, TheNewTextsAcceptWhatTheListsAccepted) {
    // One statement and whether the constraints must let it through. Apart from the tested value
    // each statement has to be valid, or it would be refused for another reason.
    struct Case {
        const char* sql;
        // False means refused by a CHECK in particular; the loop below looks at the message as
        // well.
        bool accepted;
    };
    // The cases share one library and run in order: setting footprint_state to NULL needs the row
    // t accepted just before. Refused values lie close to accepted ones: Pull differs by case,
    // 'pull ' by a blank, track is the start of track_log_entry and enough the end of not_enough.
    // track_log_entry passes in sync_history but not in people_aliases, as each table has its own
    // set. NULL passes because each comparison with it gives NULL, and a CHECK fails only on
    // false.
    const Case cases[] = {
        {"INSERT INTO sync_history (session_id, group_name, value, reason, record_type) "
         "VALUES ('s', 'g', '1', 'unmatched_lap', 'track_log_entry')", true},
        {"INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s', 'g', '1', 'Pull')", false},
        {"INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s', 'g', '1', 'pull ')", false},
        {"INSERT INTO sync_history (session_id, group_name, value, reason, record_type) "
         "VALUES ('s', 'g', '1', 'pull', 'track')", false},
        {"INSERT INTO people_aliases VALUES ('b', 'u', 'driver_weight', 'a1', 'x')", true},
        {"INSERT INTO people_aliases VALUES ('b', 'u', 'track_log_entry', 'a2', 'x')", false},
        {"INSERT INTO tracks (id, name, lat, lon, footprint_state) VALUES ('t', 'T', 1, 2, 'not_enough')", true},
        {"UPDATE tracks SET footprint_state = NULL WHERE id = 't'", true},
        {"INSERT INTO tracks (id, name, lat, lon, footprint_state) VALUES ('u', 'T', 1, 2, 'enough')", false},
    };
    TempDir dir;
    // A new library is enough here, since other tests hold the upgraded schema equal to the fresh
    // one.
    auto lib = Library::open(dir / "library.sqlite");
    ASSERT_TRUE(lib) << lib.error().text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The result is kept instead of asserted, as failure is the wanted outcome for several
        // cases.
        auto done = lib->connection().execute_batch(c.sql);
        // EXPECT lets the remaining cases run, so one wrong constraint does not hide another.
        EXPECT_EQ(done.has_value(), c.accepted);
        if (!done) {
            // A refusal for a misspelt column, a duplicate key or a missing parent row would also
            // match accepted == false. Asking for SQLite's own message for a broken CHECK rules
            // these out.
            EXPECT_NE(done.error().text().find("CHECK constraint failed"), std::string::npos);
        }
    }
}

// Guards the seed table itself. A seed whose range is empty or lies outside the tested versions
// would be skipped by each instance of EveryVersion, and its check would drop out without any
// failure.
TEST(Migrations, EverySeedIsWrittenAtSomeVersion) {
    for (const auto& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        // The suite starts at version 1, so a range beginning at 0 would name a version that is
        // not built.
        EXPECT_LE(1u, seed.from);
        // A seed for a single version, such as 7 to 7, is allowed; with the two numbers swapped no
        // version would satisfy both conditions.
        EXPECT_LE(seed.from, seed.until);
        // Catches a range that runs past the newest version, for instance one written ahead of the
        // migration it belongs to.
        EXPECT_LE(seed.until, kLatest);
    }
}

// Pending changes of the older sync columns become journal rows with fresh version-4 ids,
// in the order of edit time, session and group, and one local stamp per session and group.
TEST(Migration15, MovesPendingChangesIntoTheJournal) {
    // Starts at version 14, the last one without a journal, and looks at the rows the next version
    // makes out of the older columns. Library::open goes on to the latest version, so the journal
    // must also come through the later steps unchanged.
    TempDir dir;
    auto path = dir / "library.sqlite";
    {
        // The connection lives only in this block, so the rows are written and the file released
        // before the upgrade opens it.
        auto conn = test_support::library_at_version(path, 14);
        // Session a has three complete changes. Session b has the awkward ones: a pending class
        // that is NULL, a GPS offset with only one coordinate and an unreadable time, and an auto
        // clock offset that carries an update time. Session c has a class that is not pending and
        // a manual clock offset without a time. That makes 3 + 3 + 1 = 7 journal rows.
        test_support::run(conn, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, class, class_updated_at,
                      class_sync_pending, gps_offset_lat, gps_offset_lon, gps_offset_updated_at, sync_offset_ms,
                      sync_offset_source, sync_offset_updated_at)
VALUES ('a', 'S', 'T', 'd', 'p', 'xrk', 'h1', 'KZ2', '2024-05-02T08:00:00.000Z', 1, 0.5, -0.25,
        '2024-05-02T09:00:00.123Z', 1500, 'manual', '2024-05-02T07:00:00.000Z'),
       ('b', 'S', 'T', 'd', 'p', 'xrk', 'h2', NULL, NULL, 3, NULL, 0.1, 'not a date', 900, 'auto',
        '2024-05-01T00:00:00.000Z'),
       ('c', 'S', 'T', 'd', 'p', 'xrk', 'h3', 'OK', '2024-05-01T00:00:00.000Z', 0, NULL, NULL, NULL, 700, 'manual',
        NULL);
)sql");
    }
    // Read just before and just after the open. Changes without a usable time get the time of the
    // migration, which cannot be known exactly but must lie between these two readings.
    auto before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    auto lib = Library::open(path);
    ASSERT_TRUE(lib) << lib.error().text();
    auto after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    auto& conn = lib->connection();

    // The type list follows the SELECT column by column and has to change with it. Sorting by seq
    // gives the order in which the migration numbered the edits, and json_extract lifts the one
    // evidence field compared for each row. A missing value is the JSON text null, so it still
    // reads as a string.
    auto rows = conn.query_rows<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                                std::string, std::int64_t>(
        "SELECT seq, edit_id, session_id, group_name, value, source, created_at, "
        "json_extract(evidence, '$.wall_ms') FROM sync_journal ORDER BY seq");
    ASSERT_TRUE(rows) << rows.error().text();
    // One wanted journal row. The array below is in seq order, so an entry's position is part of
    // what is tested.
    struct Expected {
        const char* session;
        const char* group;
        // JSON text, not the bare column value: the class KZ2 appears with its quotes, an offset
        // as a plain number, and a cleared or incomplete change as null.
        const char* value;
        // The stored text is kept even when it is not a time: b's GPS offset keeps 'not a date'
        // here, while its wall_ms falls back to the time of the migration.
        const char* created_at;  // nullptr: now
        std::int64_t wall_ms;    // 0: now
    };
    // "now" texts sort between the 2024 times and "not a date"; both "now" rows of one
    // statement share a time, so the session id orders them.
    const Expected expected[] = {
        {"b", "clock_offset", "null", "2024-05-01T00:00:00.000Z", 1714521600000},
        {"a", "clock_offset", "1500", "2024-05-02T07:00:00.000Z", 1714633200000},
        {"a", "class", "\"KZ2\"", "2024-05-02T08:00:00.000Z", 1714636800000},
        {"a", "gps_offset", "{\"lat\":0.5,\"lon\":-0.25}", "2024-05-02T09:00:00.123Z", 1714640400123},
        {"b", "class", "null", nullptr, 0},
        {"c", "clock_offset", "700", nullptr, 0},
        {"b", "gps_offset", "null", "not a date", 0},
    };
    // Must stop the test on a mismatch, because the loop below uses the row index on both lists
    // and would otherwise run past the end of the shorter one.
    ASSERT_EQ(rows->size(), std::size(expected));
    std::set<std::string> ids;
    // The third block must begin with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. Capital letters do not match, so the migration has to write its ids in lower case.
    const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (std::size_t i = 0; i < rows->size(); ++i) {
        // Names the fields in the order of the SELECT above; swapping two columns of the same type
        // there would compile and compare the wrong ones.
        const auto& [seq, edit_id, session, group, value, source, created_at, wall_ms] = (*rows)[i];
        SCOPED_TRACE(std::to_string(i) + " " + session + " " + group);
        // Numbers start at 1 and have no gaps, so the migration must insert in sorted order;
        // sorting only on reading would not be enough.
        EXPECT_EQ(seq, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(std::regex_match(edit_id, v4)) << edit_id;
        // Collected here and counted after the loop, since the pattern alone would accept the same
        // id given to each row.
        ids.insert(edit_id);
        EXPECT_EQ(session, expected[i].session);
        EXPECT_EQ(group, expected[i].group);
        EXPECT_EQ(value, expected[i].value);
        EXPECT_EQ(source, "migrated");
        if (expected[i].created_at) {
            EXPECT_EQ(created_at, expected[i].created_at);
        } else {
            // The exact time is unknown, so only the form is tested: a text that begins like a
            // year of this century and ends in Z. This still tells a filled-in time from an empty
            // or copied one.
            EXPECT_TRUE(created_at.starts_with("20") && created_at.ends_with("Z")) << created_at;
        }
        if (expected[i].wall_ms != 0) {
            // A stored time is turned into milliseconds without loss: 2024-05-02T09:00:00.123Z
            // gives 1714640400123, with its last three digits kept.
            EXPECT_EQ(wall_ms, expected[i].wall_ms);
        } else {
            // The margin of one millisecond on each side allows for rounding between the clock
            // reading in the migration and the two taken here.
            EXPECT_GE(wall_ms, before_ms - 1);
            EXPECT_LE(wall_ms, after_ms + 1);
        }
    }
    // A set drops duplicates, so equal sizes mean that no two edits share an id.
    EXPECT_EQ(ids.size(), rows->size());
    // Compares the whole text where the loop looked at wall_ms alone: the order of the keys and
    // the explicit nulls for what an old change cannot know are part of the stored form.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT evidence FROM sync_journal WHERE session_id = 'a' AND "
                                            "group_name = 'class'"),
              std::optional<std::string>(
                  R"({"wall_ms":1714636800000,"monotonic_ms":null,"boot_id":null,"measurement":null})"));

    // Each stamp must find its edit by id and agree with it on session, group and time. A stamp
    // that differs in any of these falls out of the join and lowers the count.
    auto stamps = sql_value<std::int64_t>(conn, 
        "SELECT count(*) FROM sync_local_stamps s JOIN sync_journal j ON j.edit_id = s.edit_id "
        "AND j.session_id = s.record_key AND j.group_name = s.group_name AND j.created_at = s.edit_time "
        "WHERE s.base_url = '' AND s.account_user_id = '' AND s.record_type = 'session'");
    // One stamp for each of the seven journal rows, as no session has two changes of the same
    // group.
    EXPECT_EQ(stamps, std::optional<std::int64_t>(7));
    // Sessions a and b had 1 and 3 here. Once the journal holds the change the old flag has to be
    // zero, or the same change would stay marked as pending in two places.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM sessions WHERE class_sync_pending <> 0"),
              std::optional<std::int64_t>(0));
}

// A journal whose newest edits already left it never issues their numbers again.
class SequenceCarryOver : public ::testing::TestWithParam<std::uint32_t> {};

// SQLite keeps the highest number an AUTOINCREMENT table has given out in sqlite_sequence, and
// deleting rows does not lower it. A migration that builds such a table anew and copies the rows
// starts a new counter, so the old one has to be carried over. This test empties the tables first,
// so that the counter is the only trace left.
TEST_P(SequenceCarryOver, NumbersAboveEveryNumberEverIssued) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    {
        auto conn = test_support::library_at_version(path, GetParam());
        // Leaves both tables empty, with counters at 41 and 90. A migration that took the highest
        // number from the copied rows would find none and start again at 1.
        test_support::run(conn, R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash)
VALUES ('s1', 'S', 'T', 'd', 'p', 'xrk', 'h');
INSERT INTO sync_journal (seq, edit_id, session_id, group_name, value, evidence, source, created_at)
VALUES (40, 'e40', 's1', 'class', 'null', '{}', 'edit', 't'), (41, 'e41', 's1', 'class', 'null', '{}', 'edit', 't');
DELETE FROM sync_journal;
INSERT INTO sync_history (id, session_id, group_name, value, reason) VALUES (90, 's1', 'class', 'null', 'pull');
DELETE FROM sync_history;
)sql");
    }
    auto lib = Library::open(path);
    ASSERT_TRUE(lib) << lib.error().text();
    auto& conn = lib->connection();
    // Gives no seq, so SQLite chooses it from the counter that came through the upgrade.
    ASSERT_TRUE(conn.execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                             "created_at) VALUES ('e', 's1', 'class', 'null', '{}', 'edit', 't')"));
    // 41 was the highest number given out, so the next is 42, although no row with 40 or 41 exists
    // any more.
    EXPECT_EQ(conn.last_insert_rowid(), 42);
    ASSERT_TRUE(conn.execute(
        "INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s1', 'class', 'null', 'pull')"));
    // The history has a counter of its own: 90 was used and deleted, so 91 follows, whatever the
    // journal has reached.
    EXPECT_EQ(conn.last_insert_rowid(), 91);
    // Looks for counters left under another table name. In LIKE the underscore stands for any one
    // character, so this finds each name that ends in next with at least one character before it.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM sqlite_sequence WHERE name LIKE '%_next'"),
              std::optional<std::int64_t>(0));
}

// The first and last versions of the two older journal forms that the seeds tell apart, 15 to 25
// and 26 to 31. From 15 the counters must last through each later rebuild, from 31 only through
// the ones still to come.
INSTANTIATE_TEST_SUITE_P(JournalRebuilds, SequenceCarryOver, ::testing::Values(15u, 25u, 26u, 31u),
                         [](const auto& info) { return "from_" + std::to_string(info.param); });

}  // namespace
}  // namespace velmora::library
