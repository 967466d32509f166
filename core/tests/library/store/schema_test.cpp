// The constraints and triggers of the final schema, on a new library.
#include <gtest/gtest.h>

#include <string>

#include "library/store/library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library {
namespace {

using test_support::sql_value;
using test_support::TempDir;

// Each test gets a new library file in its own temporary directory and runs plain SQL on the
// library's own connection, so what is checked is the schema, not the store's methods. ok() runs
// setup rows and statements that must succeed; refused() runs statements that must fail and
// compares the engine's message, so that a refusal for another reason doesn't pass. Where a
// refusal concerns an existing row, that row is inserted first, because an UPDATE or DELETE that
// matches no row succeeds without testing any rule. Statements within a test build on one another,
// so their order matters.
class Schema : public ::testing::Test {
protected:
    // The member order matters: lib's initializer calls open(), which reads dir, and conn refers
    // to the connection inside lib. Destruction runs in reverse, so the library is gone before the
    // directory object that holds its file.
    TempDir dir;
    Library lib = open();
    db::Connection& conn = lib.connection();

    // Runs while the fixture is still being built, where gtest's ASSERT macros can't be used, so a
    // failed open is thrown as an exception. Being static, it can't touch members that aren't
    // initialized yet.
    static Library open_at(const std::filesystem::path& path) {
        auto lib = Library::open(path);
        if (!lib) throw std::runtime_error(lib.error().text());
        return std::move(*lib);
    }
    Library open() { return open_at(dir / "library.sqlite"); }

    void ok(std::string_view sql) {
        // The check is an EXPECT, so a failed statement is reported with its SQL and the test goes
        // on; later failures in the same test may only follow from the first.
        auto done = conn.execute_batch(sql);
        EXPECT_TRUE(done) << sql << "\n" << (done ? "" : done.error().text());
    }
    // The statement fails with the engine's text, or one that starts with `prefix`.
    void refused(std::string_view sql, std::string_view message, bool prefix = false) {
        auto done = conn.execute_batch(sql);
        // ASSERT_FALSE leaves only this helper, before error() is read on a result that holds
        // none. The calling test continues, now with whatever the accepted statement wrote.
        ASSERT_FALSE(done) << sql;
        // An exact match suits messages that name the columns or come from a trigger. Callers ask
        // for the prefix where the message goes on with the text of the failed CHECK, which they
        // don't want to repeat.
        if (prefix) EXPECT_TRUE(done.error().message.starts_with(message)) << sql << "\n" << done.error().message;
        else EXPECT_EQ(done.error().message, message) << sql;
    }
    // A query that yields no value becomes -1, which no count(*) can return, so it isn't mistaken
    // for an empty table.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn, sql).value_or(-1); }

    void add_session(std::string_view id, std::string_view hash) {
        ok(fmt_session(id, hash));
    }
    // Builds the statement without running it, so the same row can go to ok() through add_session
    // or to refused(). The id and hash are placed between single quotes as they are, so they must
    // not contain a quote themselves.
    static std::string fmt_session(std::string_view id, std::string_view hash) {
        return "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) VALUES ('" +
               std::string(id) + "', 'S', 'T', '2024-05-01T10:00:00.000Z', 'p', 'xrk', '" + std::string(hash) + "')";
    }
};

// The hash is unique only among sessions whose deleted_at is NULL. While a is live, b is refused;
// once a is marked deleted, b goes in, and the same step lets c follow b. In the end three rows
// share the hash and only c is live.
TEST_F(Schema, AtMostOneLiveSessionPerFileContent) {
    add_session("a", "same");
    refused(fmt_session("b", "same"), "UNIQUE constraint failed: sessions.file_hash");
    ok("UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z' WHERE id = 'a'");
    add_session("b", "same");
    ok("UPDATE sessions SET deleted_at = '2024-06-02T00:00:00.000Z' WHERE id = 'b'");
    add_session("c", "same");
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE file_hash = 'same'"), 3);
}

TEST_F(Schema, SessionColumnsKeepTheirClosedSets) {
    refused("INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
            "VALUES ('x', 'S', 'T', 'd', 'p', 'mp4', 'h')",
            "CHECK constraint failed", true);
    // The updates below need this row: on an empty table they would match nothing and succeed.
    // Each one sets a single column, so the refusal can only come from that column's new value.
    add_session("s", "h");
    for (auto bad : {"import_status = 'done'", "session_type = 'sprint'", "session_type_source = 'ai'",
                     "pilot_source = 'guess'", "lap_cut_source = 'gps'", "sync_state = 'sent'"}) {
        refused(std::string("UPDATE sessions SET ") + bad, "CHECK constraint failed", true);
    }
    // The defaults join as '{}', 'ready', 'pending' and 'none'. In SQL, || with a NULL operand
    // gives NULL, so one missing default spoils the whole string. It also shows that the refused
    // updates left import_status and sync_state unchanged.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT metadata || import_status || sync_state || time_sync_fidelity "
                                           "FROM sessions"),
              "{}readypendingnone");
}

TEST_F(Schema, DeletingASessionTakesItsRowsAndWaitsForTelemetryAndAlignments) {
    // Puts one row in each table that hangs off session s. The lap_telemetry row names channel 1,
    // relying on the first channel of a new library getting that id, and its empty blob still
    // counts as a value, not as NULL.
    ok(R"sql(
INSERT INTO tracks (id, name, lat, lon) VALUES ('t', 'T', 1, 2);
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, track_id)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h', 't');
INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l', 's', 1, 60000);
INSERT INTO telemetry_channels (key) VALUES ('rpm');
INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f8) VALUES ('l', 1, 0, x'');
INSERT INTO session_channels (session_id, channel_key) VALUES ('s', 'rpm');
INSERT INTO session_sectors (session_id, boundaries, sector_count, source) VALUES ('s', '[]', 3, 'auto');
INSERT INTO session_setups (session_id, id) VALUES ('s', 'su');
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) VALUES ('r', 'h264', 1, 1, 1, 1, 1);
INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES ('r', 's', '{}');
INSERT INTO line_proposals (id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state)
VALUES ('p', 's', 't', 'e', '{}', 't', 'awaiting_sign_in');
INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at)
VALUES ('e', 's', 'class', 'null', '{}', 'edit', 't');
INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES ('a', 'r', 's', '[]', 'gps');
)sql");
    // The engine's foreign key message names no table, so the blocking rows are removed one kind
    // at a time. With alignments gone, the second refusal comes from lap_telemetry, which the
    // cascade reaches through lap l. A refused DELETE is undone whole, so the laps are still there
    // for the next try.
    refused("DELETE FROM sessions WHERE id = 's'", "FOREIGN KEY constraint failed");
    ok("DELETE FROM alignments");
    refused("DELETE FROM sessions WHERE id = 's'", "FOREIGN KEY constraint failed");
    ok("DELETE FROM lap_telemetry");
    ok("DELETE FROM sessions WHERE id = 's'");
    for (auto table : {"laps", "session_channels", "session_sectors", "session_setups", "line_correction_drafts",
                       "line_proposals", "sync_journal"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    // The recording is only linked to the session through other rows, so it outlives the session.
    EXPECT_EQ(count("SELECT count(*) FROM recordings"), 1);
}

TEST_F(Schema, PackedTelemetryHoldsExactlyOneForm) {
    ok(R"sql(
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h');
INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l', 's', 1, 60000);
INSERT INTO telemetry_channels (key, precision_class, provenance) VALUES ('rpm', 'f8', 'measured');
)sql");
    // This is the full text of the CHECK expression, so rewording the constraint in the schema
    // breaks the match even if its meaning stays. With neither blob it compares 1 <> 1, with both
    // 0 <> 0, and each is false; with exactly one it compares 1 <> 0 and passes.
    const char* message = "CHECK constraint failed: (values_f4 IS NULL) <> (values_f8 IS NULL)";
    refused("INSERT INTO lap_telemetry (lap_id, channel_id, n_samples) VALUES ('l', 1, 0)", message);
    // No column list here, so the values follow the table's column order, and a new or moved
    // column breaks the statement.
    refused("INSERT INTO lap_telemetry VALUES ('l', 1, 1, x'00000000', x'0000000000000000')", message);
    // Exactly one form is given, so the CHECK holds and the missing channel 2 is what causes the
    // refusal.
    refused("INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES ('l', 2, 1, x'00000000')",
            "FOREIGN KEY constraint failed");
    // Channel 1 was added with precision class f8 yet takes an f4 blob: the schema doesn't tie the
    // stored form to the channel's class.
    ok("INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES ('l', 1, 1, x'00000000')");
    refused("INSERT INTO telemetry_channels (key, precision_class) VALUES ('x', 'f2')", "CHECK constraint failed", true);
    refused("INSERT INTO telemetry_channels (key) VALUES ('rpm')", "UNIQUE constraint failed: telemetry_channels.key");
    // No track exists in this test, so view preferences can be kept for a track id the library
    // doesn't hold.
    ok("INSERT INTO track_view_prefs (track_id, rotation_deg) VALUES ('nowhere', 90)");
}

// VEGA collides with Vega for account U, while account U2 may have its own. The lookup of 'vega'
// finds both rows, because comparing with the column ignores letter case too.
TEST_F(Schema, TyreMakesCompareWithoutLetterCasePerScope) {
    ok("INSERT INTO tire_makes VALUES ('B', 'U', 'Vega', 1, NULL)");
    refused("INSERT INTO tire_makes VALUES ('B', 'U', 'VEGA', 0, NULL)",
            "UNIQUE constraint failed: tire_makes.base_url, tire_makes.account_user_id, tire_makes.name");
    ok("INSERT INTO tire_makes VALUES ('B', 'U2', 'VEGA', 0, NULL)");
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes WHERE name = 'vega'"), 2);
}

TEST_F(Schema, TracksAndGatesRefuseHalfLinesAndOutOfRangeGates) {
    // Gives the start line's position and heading but no width or source. The accepted insert
    // after it adds both, and its row t is what the three updates then try to change.
    refused("INSERT INTO tracks (id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg) "
            "VALUES ('t', 'T', 1, 2, 1, 2, 90)",
            "CHECK constraint failed", true);
    ok("INSERT INTO tracks (id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg, "
       "start_finish_width_m, start_finish_source, footprint_state, listed_as) "
       "VALUES ('t', 'T', 1, 2, 1, 2, 90, 10, 'device', 'not_enough', 'mine')");
    refused("UPDATE tracks SET footprint_state = 'big'", "CHECK constraint failed", true);
    refused("UPDATE tracks SET listed_as = 'theirs'", "CHECK constraint failed", true);
    refused("UPDATE tracks SET start_finish_source = 'cloud'", "CHECK constraint failed", true);

    struct GateCase {
        const char* values;
        bool accepted;
    };
    // The values are name, latitude, longitude, heading and width. Each refused case breaks one
    // limit and the two accepted cases sit on the edges: latitude -90 to 90, longitude -180 to 180
    // and width 1 to 200 include both ends, while heading starts at 0 and stays below 360, so
    // 359.99 passes and 360 doesn't. A name of spaces counts as blank.
    const GateCase gates[] = {
        {"'  ', 0, 0, 0, 10", false},    {"'Pit', 90.5, 0, 0, 10", false}, {"'Pit', 0, -180.5, 0, 10", false},
        {"'Pit', 0, 0, 360, 10", false}, {"'Pit', 0, 0, -0.5, 10", false}, {"'Pit', 0, 0, 0, 0.99", false},
        {"'Pit', 0, 0, 0, 200.5", false}, {"'Pit', -90, 180, 0, 1", true}, {"'Pit', 90, -180, 359.99, 200", true},
    };
    int n = 0;
    for (const auto& g : gates) {
        // n++ gives each case its own id, so no case can be refused for a duplicate key.
        auto sql = "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g" +
                   std::to_string(n++) + "', 't', " + g.values + ")";
        if (g.accepted) ok(sql);
        else refused(sql, "CHECK constraint failed", true);
    }
}

TEST_F(Schema, DeletingATrackOrARecordingFollowsTheirReferences) {
    // Proposal p belongs to track t2 and names the recording; q belongs to track t and names none.
    // So deleting the recording touches only p, and deleting t removes only q.
    ok(R"sql(
INSERT INTO tracks (id, name, lat, lon) VALUES ('t', 'T', 1, 2), ('t2', 'T2', 1, 2);
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, track_id)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h', 't');
INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) VALUES ('r', 'h264', 1, 1, 1, 1, 1);
INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, offset_s, duration_s,
                                size_bytes) VALUES ('c', 'r', 1, 'ch', 'GX01.MP4', 0, 1, 1);
INSERT INTO trims (recording_id, trim_start_s, trim_end_s) VALUES ('r', 0, 1);
INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES ('a', 'r', 's', '[]', 'motion');
INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES ('r', 's', '{}');
INSERT INTO line_proposals (id, recording_id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state)
VALUES ('p', 'r', 's', 't2', 'e', '{}', 't', 'awaiting_sign_in'),
       ('q', NULL, 's', 't', 'f', '{}', 't', 'awaiting_sign_in');
INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g', 't', 'Pit', 0, 0, 0, 10);
INSERT INTO track_neighbour_parents VALUES ('t', 't2');
INSERT INTO track_cloud_links VALUES ('B', 'U', 't', 'ct', 'v');
)sql");
    // The id and chapter number are new, so only the repeated file hash can clash.
    refused("INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, offset_s, "
            "duration_s, size_bytes) VALUES ('c2', 'r', 2, 'ch', 'GX02.MP4', 0, 1, 1)",
            "UNIQUE constraint failed: recording_chapters.file_hash");
    ok("DELETE FROM recordings WHERE id = 'r'");
    EXPECT_EQ(count("SELECT count(*) FROM recording_chapters") + count("SELECT count(*) FROM trims") +
                  count("SELECT count(*) FROM alignments") + count("SELECT count(*) FROM line_correction_drafts"),
              0);
    // The proposal outlives its recording and only loses the link, so recording_id has to stay
    // writable although the evidence columns are frozen. ifnull turns the NULL into text that can
    // be compared.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT ifnull(recording_id, 'NULL') FROM line_proposals WHERE id = 'p'"),
              "NULL");

    ok("DELETE FROM tracks WHERE id = 't'");
    // The session stays and its track_id is cleared, unlike proposal q and the cloud link, which
    // go with the track.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT ifnull(track_id, 'NULL') FROM sessions"), "NULL");
    EXPECT_EQ(count("SELECT count(*) FROM line_proposals WHERE id = 'q'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM track_cloud_links"), 0);
    // One gate and one neighbour row were inserted and both remain, so deleting a track doesn't
    // clean up these two tables.
    EXPECT_EQ(count("SELECT count(*) FROM gates") + count("SELECT count(*) FROM track_neighbour_parents"), 2);
}

TEST_F(Schema, LineProposalEvidenceIsImmutable) {
    ok(R"sql(
INSERT INTO tracks (id, name, lat, lon) VALUES ('t', 'T', 1, 2);
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h');
INSERT INTO line_proposals (id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state)
VALUES ('p', 's', 't', 'e', '{}', 't', 'awaiting_sign_in');
)sql");
    // The session_id and track_id cases write the value the row already has and are still refused.
    // An update must therefore leave these columns out of its SET list, even when nothing in them
    // changes.
    for (auto column : {"session_id = 's'", "track_id = 't'", "evidence_key = 'x'", "proposal_json = '[]'",
                        "created_at = 'u'"}) {
        refused(std::string("UPDATE line_proposals SET ") + column, "line proposal evidence is immutable");
    }
    // Leaving awaiting_sign_in goes together with naming the account and server. The next two
    // refusals show both sides: a pending row can't lose its server, and a row that has them can't
    // go back to awaiting_sign_in.
    ok("UPDATE line_proposals SET sync_state = 'pending', submitted_user_id = 'u', submitted_base_url = 'B', "
       "remote_state = 'open', sync_error = NULL");
    refused("UPDATE line_proposals SET submitted_base_url = NULL", "CHECK constraint failed", true);
    refused("UPDATE line_proposals SET sync_state = 'awaiting_sign_in'", "CHECK constraint failed", true);
    // The id p2 is new, so the clash comes from the session and evidence key: the same evidence
    // can't be proposed twice for one session.
    refused("INSERT INTO line_proposals (id, session_id, track_id, evidence_key, proposal_json, created_at, sync_state) "
            "VALUES ('p2', 's', 't', 'e', '{}', 't', 'awaiting_sign_in')",
            "UNIQUE constraint failed: line_proposals.session_id, line_proposals.evidence_key");
}

TEST_F(Schema, PeopleKeysAliasesAndWeights) {
    // Both drivers start with a NULL cloud_id. SQLite treats NULLs as distinct in a unique index,
    // so they don't clash; only the repeated c1 does.
    ok("INSERT INTO drivers (id, base_url, account_user_id, name) VALUES ('d1', 'B', 'U', 'A'), ('d2', 'B', 'U', 'B')");
    ok("UPDATE drivers SET cloud_id = 'c1' WHERE id = 'd1'");
    refused("UPDATE drivers SET cloud_id = 'c1' WHERE id = 'd2'",
            "UNIQUE constraint failed: drivers.base_url, drivers.account_user_id, drivers.cloud_id");
    // The same id and cloud_id are accepted under server B2, so driver keys are unique per server
    // and account, not across the library.
    ok("INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name) VALUES ('d1', 'c1', 'B2', 'U', 'A')");
    refused("UPDATE drivers SET archived = 2", "CHECK constraint failed", true);

    ok("INSERT INTO people_aliases VALUES ('B', 'U', 'driver', 'old', 'd1')");
    // An alias can be deleted and written anew but not redirected in place.
    refused("UPDATE people_aliases SET id = 'd2'", "an alias never changes");
    refused("INSERT INTO people_aliases VALUES ('B', 'U', 'weight', 'x', 'y')", "CHECK constraint failed", true);
    ok("DELETE FROM people_aliases");

    // This reading is marked deleted and still holds its day, so w2 is refused for the same driver
    // and date. That differs from sessions, where a deleted row frees its file hash.
    ok("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, weight_kg, deleted) "
       "VALUES ('w1', 'B', 'U', 'd1', '2024-05-01', 70, 1)");
    refused("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, weight_kg) "
            "VALUES ('w2', 'B', 'U', 'd1', '2024-05-01', 71)",
            "UNIQUE constraint failed: driver_weight_readings.base_url, driver_weight_readings.account_user_id, "
            "driver_weight_readings.driver_id, driver_weight_readings.recorded_on");
    // The deleted column of a kart profile takes 7, so code reading it can't assume 0 or 1,
    // whereas drivers.archived refuses 2.
    ok("INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES ('k', 'B', 'U', 'K', 7)");
}

TEST_F(Schema, TrackLogEntriesTheirDefaultsAndTombstones) {
    // The statement stops after the account id, and each case appends the rest. The refused cases
    // store nothing, so all three can use id e1.
    const std::string insert =
        "INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, way_in, entered_at, "
        "entered_device_id, entered_by_name, entered_by_role) VALUES ('B', 'U', ";
    refused(insert + "'e1', 'd', 0, 'fax', 't', 'dev', 'A', 'driver')", "CHECK constraint failed", true);
    refused(insert + "'e1', 'd', 0, 'typed', 't', 'dev', 'A', 'coach')", "CHECK constraint failed", true);
    ok(insert + "'e1', 'd', 0, 'mark', 't', 'dev', 'A', 'mechanic')");
    // The defaults join as '[]', '[]', 'phone' and 'rule'. The column name values is an SQL
    // keyword and needs the double quotes.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT read_values || \"values\" || clock_source || placed_by FROM "
                                           "track_log_entries"),
              "[][]phonerule");
    refused("UPDATE track_log_entries SET confirmed_by_role = 'boss'", "CHECK constraint failed", true);
    // Differs from the accepted tombstone below only in the record type, so 'driver' is what gets
    // refused.
    refused("INSERT INTO track_log_tombstones VALUES ('B', 'U', 'driver', 'x', 't', 't')", "CHECK constraint failed",
            true);
    ok("INSERT INTO track_log_tombstones VALUES ('B', 'U', 'track_log_entry', 'x', 't', 't')");
}

TEST_F(Schema, JournalRowsAreWriteOnceWhereTheyMustBe) {
    add_session("s", "h");
    ok("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
       "VALUES ('e1', 's', 'class', '\"A\"', '{}', 'edit', 't')");
    // As with proposals, naming a frozen column is enough: session_id = 's' changes nothing and is
    // refused. The delivery columns set further down stay writable, some of them only once.
    for (auto change : {"value = 'null'", "edit_id = 'e9'", "group_name = 'x'", "evidence = '[]'", "base = '{}'",
                        "delete_base = '{}'", "source = 'restore'", "created_at = 'u'", "record_type = 'lap'",
                        "record_id = 'r'", "session_id = 's'", "lap = '{}'"}) {
        refused(std::string("UPDATE sync_journal SET ") + change, "a journal edit is immutable");
    }
    ok("UPDATE sync_journal SET state = 'retry_later', last_error = 'busy'");
    refused("UPDATE sync_journal SET state = 'sent'", "CHECK constraint failed", true);

    // Server and account must be set together. Once bound they can't be replaced, even when only
    // the server differs.
    refused("UPDATE sync_journal SET base_url = 'B'", "CHECK constraint failed", true);
    ok("UPDATE sync_journal SET base_url = 'B', account_user_id = 'U'");
    refused("UPDATE sync_journal SET base_url = 'B2', account_user_id = 'U'", "the scope of a journal edit is bound once");
    // Goes from NULL to a value once. The second write is refused although it brings the same
    // text, so a retry must not write the column again.
    ok("UPDATE sync_journal SET sent_evidence = '{}'");
    refused("UPDATE sync_journal SET sent_evidence = '{}'", "the sent evidence of a journal edit is written once");
    // 'null' here is JSON text, not SQL NULL, so it counts as written and blocks the second write.
    ok("UPDATE sync_journal SET sent_base_stamp = 'null'");
    refused("UPDATE sync_journal SET sent_base_stamp = 'null'",
            "the sent base stamp of a journal edit is written once");

    const std::string record = "INSERT INTO sync_journal (edit_id, session_id, record_type, record_id, group_name, "
                               "value, evidence, source, created_at) VALUES ";
    // Of the record edits below, a driver edit with a session is refused, then one without a
    // record id, then a session edit that carries a record id. The accepted one names a record and
    // leaves the session NULL.
    refused(record + "('e2', 's', 'driver', 'd', 'name', 'null', '{}', 'edit', 't')", "CHECK constraint failed", true);
    refused(record + "('e2', NULL, 'driver', NULL, 'name', 'null', '{}', 'edit', 't')", "CHECK constraint failed", true);
    refused(record + "('e2', 's', 'session', 'x', 'name', 'null', '{}', 'edit', 't')", "CHECK constraint failed", true);
    ok(record + "('e2', NULL, 'track_log_entry', 'x', 'values', '[]', '{}', 'edit', 't')");

    ok("DELETE FROM sync_journal");
    ok("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
       "VALUES ('e3', 's', 'class', 'null', '{}', 'edit', 't')");
    // e1 and e2 took row ids 1 and 2, and the emptied table still continues with 3. Without that
    // guarantee SQLite would start again at 1, and a row id could come to stand for a different
    // edit.
    EXPECT_EQ(conn.last_insert_rowid(), 3);
}

TEST_F(Schema, ServerImagesNameACloudSessionExactlyForSessionRecords) {
    const std::string insert = "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                               "session_cloud_id, group_name, value, record_revision) VALUES ";
    // A driver image must leave the cloud session NULL and a session image must name one. The
    // accepted lap image names one as well, so the rule also covers laps.
    refused(insert + "('B', 'U', 'driver', 'd', 'cs', 'name', 'null', 1)", "CHECK constraint failed", true);
    refused(insert + "('B', 'U', 'session', 'cs', NULL, 'class', 'null', 1)", "CHECK constraint failed", true);
    ok(insert + "('B', 'U', 'driver', 'd', NULL, 'name', 'null', 1)");
    ok(insert + "('B', 'U', 'lap', 'cl', 'cs', 'lap_role', 'null', 1)");
    refused("INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
            "edit_time) VALUES ('', '', 'lap', 'l', 'g', 'e', 't')",
            "CHECK constraint failed", true);
    refused("INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s', 'g', 'null', 'guess')",
            "CHECK constraint failed", true);
    refused("INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source) "
            "VALUES ('c', '', 'g', 'k', 'null', 'phone')",
            "CHECK constraint failed", true);
    // This test adds no session, so a conflict can be stored without a matching row in sessions.
    ok("INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source) "
       "VALUES ('c', '', 'g', 'deleted_elsewhere', 'null', 'cloud')");
}

}  // namespace
}  // namespace velmora::library
