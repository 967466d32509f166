/*
 * Holds the schema history of the library's SQLite database as SQL text, one script per schema
 * version, and hands it out as an ordered span or singly by number. Nothing runs at this point: a
 * script takes effect when a caller executes it, and the scripts must run in ascending order
 * because later ones alter, copy or rebuild tables that earlier ones left. A script's place in
 * kScripts is its version less one, so order is part of the contract. Earlier text is also input
 * to later steps: migration 37 edits constraints by string match, and the version-9 repair
 * compares the gates table's text.
 */
#include "library/store/migrations.hpp"

#include <array>

// Conventions of every script:
// - A rebuild creates T_next, copies the rows (keeping each row's rowid, so readers that
//   order by rowid see the same order), drops T with its indexes, renames T_next to T and
//   creates T's indexes and triggers again.
// - Rebuilt AUTOINCREMENT tables carry their sqlite_sequence value over, so a key that was
//   ever issued, even one whose row is gone, is never issued again.
// - A CHECK tests a column against three or more values as comparisons joined by OR, not as
//   an IN list, which the engine checks by building a temporary b-tree for every row written
//   (migration 37 rewrote the lists of the scripts before it).

namespace velmora::library::migrations {
namespace {

// The base schema. The start line's position, heading and width are all set or all NULL, so a
// latitude without a width is refused. The hash index covers only rows whose deleted_at is NULL: a
// file may be stored again once its session is marked deleted, while two live rows with one hash
// are refused. lap_telemetry holds exactly one of its two blobs, and with foreign keys enforced
// its RESTRICT means a lap's telemetry must go before the lap or its session can. The longer IN
// lists must keep their exact text, because migration 37 finds them by string match.
constexpr std::string_view kMigration01 = R"sql(
CREATE TABLE tracks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    lat REAL NOT NULL,
    lon REAL NOT NULL,
    country TEXT,
    city TEXT,
    country_code TEXT,
    sector_count INTEGER NOT NULL DEFAULT 3,
    track_length_m INTEGER,
    start_finish_lat REAL,
    start_finish_lon REAL,
    start_finish_heading_deg REAL,
    start_finish_width_m REAL,
    start_finish_source TEXT CHECK (start_finish_source IN ('admin', 'device')),
    sectors TEXT,
    corners TEXT,
    fetched_at TEXT,
    CHECK ((start_finish_lat IS NULL AND start_finish_lon IS NULL AND start_finish_heading_deg IS NULL
            AND start_finish_width_m IS NULL)
        OR (start_finish_lat IS NOT NULL AND start_finish_lon IS NOT NULL AND start_finish_heading_deg IS NOT NULL
            AND start_finish_width_m IS NOT NULL))
);

CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    track_name TEXT NOT NULL,
    session_date TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_type TEXT NOT NULL CHECK (file_type IN ('xrk', 'drk', 'csv', 'zip', 'xrz', 'drk_rrk')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    metadata TEXT DEFAULT '{}',
    weather TEXT,
    track_id TEXT REFERENCES tracks(id) ON DELETE SET NULL,
    track_confidence TEXT,
    kart_profile_id TEXT,
    file_hash TEXT NOT NULL,
    file_size INTEGER,
    deleted_at TEXT,
    data_source TEXT,
    archived_at TEXT,
    import_status TEXT NOT NULL DEFAULT 'ready' CHECK (import_status IN ('pending', 'ready', 'failed')),
    import_error TEXT,
    original_filename TEXT,
    content_summary TEXT,
    session_type TEXT CHECK (session_type IN ('testing', 'free_practice', 'qualifying', 'heat', 'race')),
    session_type_confidence REAL,
    session_type_source TEXT CHECK (session_type_source IN ('guessed', 'manual', 'schedule', 'crowd')),
    device_id TEXT,
    rcr_name TEXT,
    pilot TEXT,
    pilot_source TEXT CHECK (pilot_source IN ('manual', 'mapping', 'device', 'none')),
    driver_id TEXT,
    gps_start_utc TEXT,
    time_sync_fidelity TEXT NOT NULL DEFAULT 'none',
    time_base_provenance TEXT,
    sync_offset_ms INTEGER,
    device_start_lat REAL,
    device_start_lon REAL,
    lap_cut_source TEXT CHECK (lap_cut_source IN ('device', 'track_line')),
    session_peaks TEXT,
    cloud_id TEXT,
    sync_state TEXT NOT NULL DEFAULT 'pending'
        CHECK (sync_state IN ('pending', 'uploaded', 'duplicate', 'needs_review', 'failed')),
    sync_error TEXT,
    sync_payload TEXT
);
CREATE UNIQUE INDEX idx_sessions_file_hash ON sessions (file_hash) WHERE deleted_at IS NULL;
CREATE INDEX idx_sessions_date ON sessions (session_date);
CREATE INDEX idx_sessions_track_id ON sessions (track_id);
CREATE INDEX idx_sessions_sync_state ON sessions (sync_state);

CREATE TABLE laps (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    lap_number INTEGER NOT NULL,
    lap_time_ms INTEGER NOT NULL,
    sector_times TEXT,
    is_best_lap INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    lap_type TEXT NOT NULL DEFAULT 'racing' CHECK (lap_type IN ('racing', 'out_lap', 'in_lap', 'formation', 'dnf')),
    role_uncertain INTEGER NOT NULL DEFAULT 0,
    role_uncertain_reason TEXT,
    is_valid INTEGER NOT NULL DEFAULT 1,
    invalid_reason TEXT,
    lap_type_source TEXT NOT NULL DEFAULT 'auto' CHECK (lap_type_source IN ('auto', 'manual'))
);
CREATE INDEX idx_laps_session_id ON laps (session_id);

CREATE TABLE telemetry_channels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key TEXT NOT NULL UNIQUE,
    precision_class TEXT NOT NULL DEFAULT 'f4' CHECK (precision_class IN ('f4', 'f8')),
    provenance TEXT CHECK (provenance IN ('measured', 'gps_derived', 'estimated'))
);

CREATE TABLE lap_telemetry (
    lap_id TEXT NOT NULL REFERENCES laps(id) ON DELETE RESTRICT,
    channel_id INTEGER NOT NULL REFERENCES telemetry_channels(id),
    n_samples INTEGER NOT NULL,
    values_f4 BLOB,
    values_f8 BLOB,
    PRIMARY KEY (lap_id, channel_id),
    CHECK ((values_f4 IS NULL) <> (values_f8 IS NULL))
);

CREATE TABLE session_channels (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    channel_key TEXT NOT NULL,
    original_name TEXT,
    unit TEXT,
    PRIMARY KEY (session_id, channel_key)
);

CREATE TABLE device_assignments (
    id TEXT PRIMARY KEY,
    device_kind TEXT NOT NULL CHECK (device_kind IN ('mychron', 'camera')),
    device_serial TEXT NOT NULL,
    driver_id TEXT,
    driver_name TEXT NOT NULL,
    kart_profile_id TEXT,
    valid_from TEXT NOT NULL,
    valid_to TEXT,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_device_assignments_serial ON device_assignments (device_kind, device_serial, valid_from);

CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Deleting a recording takes its chapters, trim and alignments along, but alignments name their
// session without a delete action, so with foreign keys enforced a session that still has an
// alignment cannot be deleted. A chapter's file hash is unique over the whole table, with no
// exception such as the one sessions make for deleted rows, so one file belongs to one recording.
// The time defaults write UTC text of fixed width, ending like T09:05:07.250Z, which makes text
// order equal time order; code that fills these columns itself must use the same form. Migration 4
// replaces the list of methods.
constexpr std::string_view kMigration02 = R"sql(
CREATE TABLE recordings (
    id TEXT PRIMARY KEY,
    camera_serial TEXT,
    camera_model TEXT,
    firmware TEXT,
    file_number INTEGER,
    recorded_at TEXT,
    codec TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    frame_rate REAL NOT NULL,
    duration_s REAL NOT NULL,
    size_bytes INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_recordings_recorded_at ON recordings (recorded_at);

CREATE TABLE recording_chapters (
    id TEXT PRIMARY KEY,
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    chapter_no INTEGER NOT NULL,
    file_hash TEXT NOT NULL UNIQUE,
    original_filename TEXT NOT NULL,
    library_path TEXT,
    offset_s REAL NOT NULL,
    duration_s REAL NOT NULL,
    size_bytes INTEGER NOT NULL,
    on_disk INTEGER NOT NULL DEFAULT 0,
    UNIQUE (recording_id, chapter_no)
);

CREATE TABLE trims (
    recording_id TEXT PRIMARY KEY REFERENCES recordings(id) ON DELETE CASCADE,
    trim_start_s REAL NOT NULL,
    trim_end_s REAL NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE alignments (
    id TEXT PRIMARY KEY,
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id),
    anchors TEXT NOT NULL,
    method TEXT NOT NULL CHECK (method IN ('motion', 'gps_speed', 'manual')),
    confidence REAL,
    confirmed_at TEXT,
    confirmed_by_device TEXT,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    UNIQUE (recording_id, session_id)
);
CREATE INDEX idx_alignments_session ON alignments (session_id, confirmed_at);
)sql";

// The session id is the primary key, so a session has at most one set of boundaries: a second
// insert for it conflicts, and new boundaries have to replace the row. A session without
// boundaries has no row at all, because boundaries, count and source are all NOT NULL. The count
// stands beside the boundaries text and no constraint compares the two, so a writer must store
// both from the same result. The row goes when its session is deleted. The two-value source list
// is short enough to stay an IN list under the conventions above.
constexpr std::string_view kMigration03 = R"sql(
CREATE TABLE session_sectors (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    boundaries TEXT NOT NULL,
    sector_count INTEGER NOT NULL,
    source TEXT NOT NULL CHECK (source IN ('auto', 'cloud')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

// The motion-speed method was renamed to "gps" and two columns arrived.
constexpr std::string_view kMigration04 = R"sql(
CREATE TABLE alignments_next (
    id TEXT PRIMARY KEY,
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id),
    anchors TEXT NOT NULL,
    method TEXT NOT NULL CHECK (method IN ('gps', 'motion', 'landmark', 'manual')),
    confidence REAL,
    reliability TEXT,
    confirmed_at TEXT,
    confirmed_by_device TEXT,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    UNIQUE (recording_id, session_id)
);
INSERT INTO alignments_next (rowid, id, recording_id, session_id, anchors, method, confidence, confirmed_at,
                             confirmed_by_device, updated_at)
SELECT rowid, id, recording_id, session_id, anchors, CASE method WHEN 'gps_speed' THEN 'gps' ELSE method END,
       confidence, confirmed_at, confirmed_by_device, updated_at
FROM alignments ORDER BY rowid;
DROP INDEX idx_alignments_session;
DROP TABLE alignments;
ALTER TABLE alignments_next RENAME TO alignments;
CREATE INDEX idx_alignments_session ON alignments (session_id, confirmed_at);
)sql";

// The two CHECKs on proposals bind three columns. User and base URL are both set or both NULL, and
// the state is awaiting_sign_in exactly when they are NULL. A proposal therefore leaves that state
// in a single UPDATE that sets all three: setting only the state to pending gives 0 = 1 and is
// refused. The trigger fires whenever a listed column stands in the SET clause, even if its value
// stays the same, so updates of the sync columns must leave those out. Migration 7 takes
// recording_id off that list, because its foreign key then sets it to NULL when the recording
// goes.
constexpr std::string_view kMigration05 = R"sql(
CREATE TABLE line_correction_drafts (
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    draft TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (recording_id, session_id)
);

CREATE TABLE line_proposals (
    id TEXT PRIMARY KEY,
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    source_session_cloud_id TEXT,
    evidence_key TEXT NOT NULL,
    proposal_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
    submitted_user_id TEXT,
    submitted_base_url TEXT,
    remote_state TEXT,
    sync_error TEXT,
    UNIQUE (recording_id, session_id, evidence_key),
    CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
    CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);
CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);
CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF recording_id, session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
    SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Here track_id is a plain key without a reference to tracks. A preference can therefore be stored
// for an id that tracks does not hold, and it stays when the track row is deleted, so a track that
// returns under the same id finds its rotation again. The primary key allows one row per track,
// which makes a change an update or an upsert. A NULL rotation is allowed and differs from 0, so a
// reader has to handle a missing row and a row without an angle. The default fills updated_at on
// insert only; an update must set it itself.
constexpr std::string_view kMigration06 = R"sql(
CREATE TABLE track_view_prefs (
    track_id TEXT PRIMARY KEY,
    rotation_deg REAL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

// Drafts and proposals outlived their recording for one version.
constexpr std::string_view kMigration07 = R"sql(
CREATE TABLE line_correction_drafts_next (
    recording_id TEXT REFERENCES recordings(id) ON DELETE SET NULL,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    draft TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (recording_id, session_id)
);
INSERT INTO line_correction_drafts_next (rowid, recording_id, session_id, draft, updated_at)
SELECT rowid, recording_id, session_id, draft, updated_at FROM line_correction_drafts ORDER BY rowid;
DROP TABLE line_correction_drafts;
ALTER TABLE line_correction_drafts_next RENAME TO line_correction_drafts;

CREATE TABLE line_proposals_next (
    id TEXT PRIMARY KEY,
    recording_id TEXT REFERENCES recordings(id) ON DELETE SET NULL,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    source_session_cloud_id TEXT,
    evidence_key TEXT NOT NULL,
    proposal_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
    submitted_user_id TEXT,
    submitted_base_url TEXT,
    remote_state TEXT,
    sync_error TEXT,
    UNIQUE (recording_id, session_id, evidence_key),
    CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
    CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);
INSERT INTO line_proposals_next (rowid, id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key,
                                 proposal_json, created_at, sync_state, submitted_user_id, submitted_base_url,
                                 remote_state, sync_error)
SELECT rowid, id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key, proposal_json, created_at,
       sync_state, submitted_user_id, submitted_base_url, remote_state, sync_error
FROM line_proposals ORDER BY rowid;
DROP INDEX idx_line_proposals_sync;
DROP TABLE line_proposals;
ALTER TABLE line_proposals_next RENAME TO line_proposals;
CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);
CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
    SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Drafts belong to their recording again; a proposal is one per session and evidence key,
// the one made from a recording first, the newest of those winning.
constexpr std::string_view kMigration08 = R"sql(
CREATE TABLE line_correction_drafts_next (
    recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    draft TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (recording_id, session_id)
);
INSERT INTO line_correction_drafts_next (rowid, recording_id, session_id, draft, updated_at)
SELECT rowid, recording_id, session_id, draft, updated_at FROM line_correction_drafts
WHERE recording_id IS NOT NULL ORDER BY rowid;
DROP TABLE line_correction_drafts;
ALTER TABLE line_correction_drafts_next RENAME TO line_correction_drafts;

CREATE TABLE line_proposals_next (
    id TEXT PRIMARY KEY,
    recording_id TEXT REFERENCES recordings(id) ON DELETE SET NULL,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    cloud_track_id TEXT,
    source_session_cloud_id TEXT,
    evidence_key TEXT NOT NULL,
    proposal_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
    submitted_user_id TEXT,
    submitted_base_url TEXT,
    remote_state TEXT,
    sync_error TEXT,
    UNIQUE (session_id, evidence_key),
    CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
    CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);
INSERT INTO line_proposals_next (rowid, id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key,
                                 proposal_json, created_at, sync_state, submitted_user_id, submitted_base_url,
                                 remote_state, sync_error)
SELECT p.rowid, p.id, p.recording_id, p.session_id, p.track_id, p.source_session_cloud_id, p.evidence_key,
       p.proposal_json, p.created_at, p.sync_state, p.submitted_user_id, p.submitted_base_url, p.remote_state,
       p.sync_error
FROM line_proposals p
WHERE p.rowid = (SELECT q.rowid FROM line_proposals q
                 WHERE q.session_id = p.session_id AND q.evidence_key = p.evidence_key
                 ORDER BY (q.recording_id IS NOT NULL) DESC, q.rowid DESC LIMIT 1)
ORDER BY p.rowid;
DROP INDEX idx_line_proposals_sync;
DROP TABLE line_proposals;
ALTER TABLE line_proposals_next RENAME TO line_proposals;
CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);
CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
    SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Each column is nullable without a default, so existing rows read NULL and SQLite need not
// rewrite them. ADD COLUMN fails when the column exists already, so the script can run only once
// on a file. It must also work on a file that already holds the gates table, because the version-9
// repair runs it there together with migration 10; for that reason it must not depend on gates
// being absent. Migration 15 reads the session columns: a row with gps_offset_updated_at set but a
// NULL coordinate becomes a journal change with the value null, that is, a cleared offset.
constexpr std::string_view kMigration09 = R"sql(
ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL;
ALTER TABLE tracks ADD COLUMN gps_shift_lon REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_lat REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_lon REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_updated_at TEXT;
ALTER TABLE laps ADD COLUMN gps_offset_lat REAL;
ALTER TABLE laps ADD COLUMN gps_offset_lon REAL;
ALTER TABLE laps ADD COLUMN gps_offset_updated_at TEXT;
)sql";

// The key starts with the server and the account, so one local track can link to a different cloud
// track for each account, but to only one within an account. The reverse is open: cloud_track_id
// is not unique, so two local tracks may point at the same cloud track, and a lookup from the
// cloud side must expect several rows. Links go with their local track. This is the second script
// the version-9 repair runs on a gates-line file; that file already has what migration 11 creates,
// so after this one it stands at version 11.
constexpr std::string_view kMigration10 = R"sql(
CREATE TABLE track_cloud_links (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    local_track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    cloud_track_id TEXT NOT NULL,
    verified_at TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id, local_track_id)
);
)sql";

// Stored libraries of the older gates line carry this exact table; the repair of version 9
// compares against it, so its text must not change.
constexpr std::string_view kMigration11 = R"sql(
CREATE TABLE gates (
    id TEXT PRIMARY KEY,
    track_id TEXT NOT NULL,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    lat REAL NOT NULL CHECK (lat BETWEEN -90 AND 90),
    lon REAL NOT NULL CHECK (lon BETWEEN -180 AND 180),
    heading_deg REAL NOT NULL CHECK (heading_deg >= 0 AND heading_deg < 360),
    width_m REAL NOT NULL CHECK (width_m >= 1 AND width_m <= 200),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_gates_track ON gates (track_id);
)sql";

// These columns tell how the sync_offset_ms of migration 1 came about and when, and migration 15
// turns them into journal rows. Source manual with 1500 ms becomes a clock_offset change with the
// value 1500. A set update time with any other source becomes the value null, and that includes a
// NULL source, because the test there is IS NOT 'manual'; a plain <> would yield NULL and lose the
// row. A session with neither the manual source nor an update time gives no change. No CHECK
// limits the source, so a misspelt word would count as not manual.
constexpr std::string_view kMigration12 = R"sql(
ALTER TABLE sessions ADD COLUMN sync_offset_source TEXT;
ALTER TABLE sessions ADD COLUMN sync_offset_updated_at TEXT;
)sql";

// Both columns are nullable and unchecked, so offsets stored earlier simply have no confidence or
// evidence, and NULL must be read as unknown and not as a confidence of zero. They stay local
// details of the offset when the first journal is filled: migration 15 carries over only the
// milliseconds and the update time of a clock offset. Since the values stand apart from
// sync_offset_ms, a writer that replaces the offset has to replace or clear these two in the same
// statement, or they would go on describing the old offset.
constexpr std::string_view kMigration13 = R"sql(
ALTER TABLE sessions ADD COLUMN sync_offset_confidence REAL;
ALTER TABLE sessions ADD COLUMN sync_offset_evidence TEXT;
)sql";

// SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not NULL, hence the
// 0, which also marks the existing sessions as having nothing to send. Migration 15 takes over the
// waiting changes: a session whose class_sync_pending is above 0 gets one journal row holding the
// class as quoted JSON text, or null when the class was cleared, and then the column goes back to
// 0 so that the change does not wait in two places. A missing class_updated_at is replaced there
// by the current time.
constexpr std::string_view kMigration14 = R"sql(
ALTER TABLE sessions ADD COLUMN class TEXT;
ALTER TABLE sessions ADD COLUMN class_updated_at TEXT;
ALTER TABLE sessions ADD COLUMN class_sync_pending INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN class_sync_error TEXT;
)sql";

// The first journal. Changes that waited in the older sync columns of sessions become
// journal rows with fresh version-4 ids, in the order of (edit time, session, group).
constexpr std::string_view kMigration15 = R"sql(
CREATE TABLE sync_server_images (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap')),
    record_id TEXT NOT NULL,
    session_cloud_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    stamp TEXT,
    record_revision INTEGER NOT NULL,
    stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name)
);
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_records (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap')),
    record_id TEXT NOT NULL,
    record_revision INTEGER NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

CREATE TABLE sync_journal (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    edit_id TEXT NOT NULL UNIQUE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    record_type TEXT NOT NULL DEFAULT 'session' CHECK (record_type IN ('session', 'lap')),
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    evidence TEXT NOT NULL,
    base TEXT,
    delete_base TEXT,
    source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
    created_at TEXT NOT NULL,
    base_url TEXT,
    account_user_id TEXT,
    sent_evidence TEXT,
    state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
    last_error TEXT,
    CHECK ((base_url IS NULL) = (account_user_id IS NULL))
);
CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, group_name, value, evidence, base, delete_base, source, created_at
ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;
CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal WHEN OLD.base_url IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;
CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal WHEN OLD.sent_evidence IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;

CREATE TABLE sync_local_stamps (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    group_name TEXT NOT NULL,
    edit_id TEXT NOT NULL,
    edit_time TEXT NOT NULL,
    PRIMARY KEY (session_id, group_name)
);

CREATE TABLE sync_acked_edits (
    edit_id TEXT PRIMARY KEY,
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    session_cloud_id TEXT NOT NULL,
    record_revision INTEGER,
    acked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_sync_acked_edits_session ON sync_acked_edits (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    stamp TEXT,
    reason TEXT NOT NULL
        CHECK (reason IN ('local_edit', 'pull', 'lost', 'refused', 'replaced_remote', 'unmatched_lap')),
    edit_id TEXT,
    note TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_sync_history_session ON sync_history (session_id, group_name);

CREATE TABLE sync_conflicts (
    id TEXT PRIMARY KEY,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap')),
    kept_value TEXT,
    kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device')),
    kept_time TEXT,
    replaced_value TEXT NOT NULL,
    replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device')),
    replaced_time TEXT,
    lap_number INTEGER,
    restore_edit_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    resolved_at TEXT
);
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);

CREATE TABLE sync_pull_state (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    horizon TEXT NOT NULL,
    pulled_at TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id)
);

CREATE TABLE sync_aliases (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    session_cloud_id TEXT NOT NULL,
    alias_of TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id, session_cloud_id)
);

CREATE TABLE sync_clock_measurements (
    boot_id TEXT PRIMARY KEY,
    server_ms INTEGER NOT NULL,
    wall_ms INTEGER NOT NULL,
    monotonic_ms INTEGER,
    measured_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, source, created_at)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2)
           || '-' || substr('89ab', 1 + (random() & 3), 1) || substr(lower(hex(randomblob(2))), 2) || '-'
           || lower(hex(randomblob(6))),
       change.session_id, 'session', change.group_name, change.value,
       json_object('wall_ms',
                   CAST(round((coalesce(julianday(change.edit_time), julianday('now')) - 2440587.5) * 86400000.0)
                        AS INTEGER),
                   'monotonic_ms', NULL, 'boot_id', NULL, 'measurement', NULL),
       'migrated', change.edit_time
FROM (
    SELECT id AS session_id, 'class' AS group_name,
           CASE WHEN class IS NULL THEN 'null' ELSE json_quote(class) END AS value,
           coalesce(class_updated_at, strftime('%Y-%m-%dT%H:%M:%fZ','now')) AS edit_time
    FROM sessions WHERE class_sync_pending > 0
    UNION ALL
    SELECT id, 'gps_offset',
           CASE WHEN gps_offset_lat IS NULL OR gps_offset_lon IS NULL THEN 'null'
                ELSE json_object('lat', gps_offset_lat, 'lon', gps_offset_lon) END,
           gps_offset_updated_at
    FROM sessions WHERE gps_offset_updated_at IS NOT NULL
    UNION ALL
    SELECT id, 'clock_offset', CAST(sync_offset_ms AS TEXT),
           coalesce(sync_offset_updated_at, strftime('%Y-%m-%dT%H:%M:%fZ','now'))
    FROM sessions WHERE sync_offset_source = 'manual' AND sync_offset_ms IS NOT NULL
    UNION ALL
    SELECT id, 'clock_offset', 'null', sync_offset_updated_at
    FROM sessions WHERE sync_offset_updated_at IS NOT NULL AND sync_offset_source IS NOT 'manual'
) AS change
ORDER BY change.edit_time, change.session_id, change.group_name;

INSERT INTO sync_local_stamps (session_id, group_name, edit_id, edit_time)
SELECT j.session_id, j.group_name, j.edit_id, j.created_at FROM sync_journal j
WHERE j.seq = (SELECT max(k.seq) FROM sync_journal k WHERE k.session_id = j.session_id AND k.group_name = j.group_name)
ORDER BY j.seq;

UPDATE sessions SET class_sync_pending = 0 WHERE class_sync_pending > 0;
)sql";

// The rebuild serves only to let cloud into the two source lists, because ALTER TABLE cannot
// change a CHECK. The key is a TEXT id, so the hidden rowid is a separate number that has to be
// copied by name; otherwise the rows would be numbered anew. Index names are unique in the whole
// database, so the old index must be gone before one of the same name is made. A NULL kept_source
// still passes, since a CHECK refuses only a false result. sync_local_stamps needs no rebuild: a
// nullable column can be added in place, and existing stamps read NULL.
constexpr std::string_view kMigration16 = R"sql(
CREATE TABLE sync_conflicts_next (
    id TEXT PRIMARY KEY,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap')),
    kept_value TEXT,
    kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    kept_time TEXT,
    replaced_value TEXT NOT NULL,
    replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    replaced_time TEXT,
    lap_number INTEGER,
    restore_edit_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    resolved_at TEXT
);
INSERT INTO sync_conflicts_next (rowid, id, base_url, account_user_id, session_id, group_name, kind, kept_value,
                                 kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number,
                                 restore_edit_id, created_at, resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
       replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;
DROP INDEX idx_sync_conflicts_open;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);

ALTER TABLE sync_local_stamps ADD COLUMN sent_evidence TEXT;
)sql";

// Edits acknowledged before this script read NULL here, and so does a new row unless its insert
// names the column. There is no default like the one of acked_at, and one could not be added this
// way: ADD COLUMN refuses a default computed by an expression, such as strftime of now. Readers
// must therefore treat NULL as an ordinary state of a row. The column is also free to change, as
// sync_acked_edits carries no triggers like those of the journal.
constexpr std::string_view kMigration17 = R"sql(
ALTER TABLE sync_acked_edits ADD COLUMN passed_at TEXT;
)sql";

// Existing tracks read NULL in all of these columns, a state of its own beside the three named
// ones. The CHECK says so openly, although NULL IN a list yields NULL and would pass as well.
// SQLite appends the text of an added column to the stored CREATE TABLE statement, and migration
// 37 later finds the IN list in it. It puts the comparisons in parentheses, so they remain one
// operand of the OR after IS NULL. alias_of is plain text without a foreign key: it may name a
// track that tracks does not hold, and deleting that track leaves it as it is.
constexpr std::string_view kMigration18 = R"sql(
ALTER TABLE tracks ADD COLUMN footprint_state TEXT
    CHECK (footprint_state IS NULL OR footprint_state IN ('seeded', 'several_layouts', 'not_enough'));
ALTER TABLE tracks ADD COLUMN footprint_points TEXT;
ALTER TABLE tracks ADD COLUMN footprint_lap_m REAL;
ALTER TABLE tracks ADD COLUMN footprint_radius_m REAL;
ALTER TABLE tracks ADD COLUMN footprint_sessions INTEGER;
ALTER TABLE tracks ADD COLUMN footprint_single_device INTEGER;
ALTER TABLE tracks ADD COLUMN alias_of TEXT;
)sql";

// Only listed_as is checked: it is mine, neighbour or NULL, and existing tracks start with NULL in
// both columns. The list has two values, so it stays an IN list and migration 37 passes it over.
// Nothing in the schema links the two columns, which means a listed_pass can stand without a
// listed_as and the other way round; a query that needs both has to test both. A third value in
// the list would need a change of the stored table text, as ALTER TABLE cannot edit a CHECK.
constexpr std::string_view kMigration19 = R"sql(
ALTER TABLE tracks ADD COLUMN listed_pass TEXT;
ALTER TABLE tracks ADD COLUMN listed_as TEXT CHECK (listed_as IS NULL OR listed_as IN ('mine', 'neighbour'));
)sql";

// The pair is the key, so a track may stand under several parents and a parent may have several
// tracks: track T under parents A and B gives two rows, while a second row for A and T is refused.
// The key's own index begins with parent_id and so serves only the search from a parent; the extra
// index serves the search from a track to its parents. Neither column references tracks, so pairs
// can be stored before their tracks are, and deleting a track leaves its pairs behind until they
// are deleted by a statement of their own.
constexpr std::string_view kMigration20 = R"sql(
CREATE TABLE track_neighbour_parents (
    parent_id TEXT NOT NULL,
    track_id TEXT NOT NULL,
    PRIMARY KEY (parent_id, track_id)
);
CREATE INDEX idx_track_neighbour_parents_track ON track_neighbour_parents (track_id);
)sql";

// The trigger makes the new column write-once. The first write finds OLD.sent_base_stamp NULL and
// passes; after that an UPDATE naming the column aborts, even one that writes the same value or
// goes back to NULL. A repeated send must therefore leave the column out of its SET clause. The
// rule matches the one for sent_evidence in migration 15. Dropping a table drops its triggers too,
// so the rebuilds in migrations 26 and 32 create this one again, and any later rebuild of the
// journal has to do the same or the stamp silently becomes writable.
constexpr std::string_view kMigration21 = R"sql(
ALTER TABLE sync_journal ADD COLUMN sent_base_stamp TEXT;
CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;
)sql";

// Rows belong to a server and an account, so the same id may stand once in each account, and a
// query by id alone may return several rows. The key's index begins with base_url and cannot serve
// such a query, hence the separate indexes on id. The cloud ids are unique within an account, yet
// many rows may have none, because SQLite treats NULLs in a unique index as different from one
// another. The driver_id and kart_profile_id of sessions have no reference to these tables, so a
// session may name a driver or profile that is not stored.
constexpr std::string_view kMigration22 = R"sql(
CREATE TABLE drivers (
    id TEXT NOT NULL,
    cloud_id TEXT,
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    first_name TEXT NOT NULL DEFAULT '',
    middle_names TEXT,
    last_name TEXT,
    short_name TEXT,
    short_name_source TEXT NOT NULL DEFAULT 'auto',
    archived INTEGER NOT NULL DEFAULT 0 CHECK (archived IN (0, 1)),
    listed INTEGER NOT NULL DEFAULT 0 CHECK (listed IN (0, 1)),
    downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, id)
);
CREATE UNIQUE INDEX idx_drivers_scope_cloud_id ON drivers (base_url, account_user_id, cloud_id);
CREATE INDEX idx_drivers_id ON drivers (id);

CREATE TABLE kart_profiles (
    id TEXT NOT NULL,
    cloud_id TEXT,
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    chassis TEXT,
    engine TEXT,
    class TEXT,
    engine_class TEXT,
    listed INTEGER NOT NULL DEFAULT 0 CHECK (listed IN (0, 1)),
    downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, id)
);
CREATE UNIQUE INDEX idx_kart_profiles_scope_cloud_id ON kart_profiles (base_url, account_user_id, cloud_id);
CREATE INDEX idx_kart_profiles_id ON kart_profiles (id);
)sql";

// The lap trigger has no WHEN clause, unlike the write-once ones: any UPDATE naming lap aborts,
// even on a row where it is NULL, so the value has to come with the INSERT. It stands as a trigger
// of its own because a trigger cannot be altered, only dropped and made again. In sync_lap_keys
// the key is the record id within an account, and the index finds the rows of one cloud session.
// The lap number is not unique within a session, so a search by number must be ready for two
// records. Only file_start_ms may be unknown.
constexpr std::string_view kMigration23 = R"sql(
ALTER TABLE sync_journal ADD COLUMN lap TEXT;
CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TABLE sync_lap_keys (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_id TEXT NOT NULL,
    session_cloud_id TEXT NOT NULL,
    lap_number INTEGER NOT NULL,
    lap_time_ms INTEGER NOT NULL,
    file_start_ms INTEGER,
    lap_count INTEGER NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_id)
);
CREATE INDEX idx_sync_lap_keys_session ON sync_lap_keys (base_url, account_user_id, session_cloud_id);
)sql";

// The session id is the key of session_setups, so a session has at most one setup, which goes with
// the session; the separate id is required but not unique. The defaults of created_at and
// updated_at act on insert only and no trigger renews updated_at, so an update has to set it.
// Field definitions are held per account and unique by field_key, not by id; their created_at has
// no default and must be supplied, while downloaded_at takes the current time. No constraint ties
// custom_fields to the definitions, so a setup may keep a value whose definition is gone.
constexpr std::string_view kMigration24 = R"sql(
CREATE TABLE session_setups (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    front_sprocket INTEGER,
    rear_sprocket INTEGER,
    chain_type TEXT,
    chassis_setup TEXT,
    carburetor TEXT,
    tire_make TEXT,
    tire_compound TEXT,
    tire_compound_class TEXT,
    tire_set_id TEXT,
    tire_sessions INTEGER,
    pressures_cold TEXT,
    pressures_hot TEXT,
    brakes TEXT,
    driver_weight_kg REAL,
    session_type TEXT,
    track_layout TEXT,
    notes TEXT,
    custom_fields TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE setup_field_definitions (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    id TEXT NOT NULL,
    field_key TEXT NOT NULL,
    label TEXT NOT NULL,
    field_type TEXT NOT NULL DEFAULT 'text',
    unit TEXT,
    options TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, field_key)
);
)sql";

// Weather is keyed by the cloud's session id within an account and has no reference to sessions,
// so a row can be stored before the session exists locally and stays when the session is deleted.
// The readings are nullable: NULL is a value that was not given, and must not be shown as 0
// degrees or no wind. The pull state has the same shape as sync_pull_state of migration 15 but is
// a table of its own, so progress in fetching weather and progress in fetching sessions move
// independently. It holds one horizon per server and account, replaced at each advance.
constexpr std::string_view kMigration25 = R"sql(
CREATE TABLE session_weather (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    cloud_session_id TEXT NOT NULL,
    id TEXT NOT NULL,
    ambient_temp REAL,
    humidity REAL,
    barometric_pressure REAL,
    wind_speed REAL,
    wind_direction REAL,
    cloud_cover REAL,
    precipitation REAL,
    weather_description TEXT,
    track_temp_estimate REAL,
    track_temp_measured REAL,
    track_condition TEXT,
    rubber_level TEXT,
    source TEXT NOT NULL,
    fetched_at TEXT,
    created_at TEXT NOT NULL,
    downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, cloud_session_id)
);

CREATE TABLE session_weather_pull_state (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    horizon TEXT NOT NULL,
    pulled_at TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id)
);
)sql";

// The journal opens to records other than sessions: drivers, kart profiles, weights.
constexpr std::string_view kMigration26 = R"sql(
CREATE TABLE sync_journal_next (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    edit_id TEXT NOT NULL UNIQUE,
    session_id TEXT REFERENCES sessions(id) ON DELETE CASCADE,
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
    record_id TEXT,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    evidence TEXT NOT NULL,
    base TEXT,
    delete_base TEXT,
    source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
    created_at TEXT NOT NULL,
    base_url TEXT,
    account_user_id TEXT,
    sent_evidence TEXT,
    state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
    last_error TEXT,
    sent_base_stamp TEXT,
    lap TEXT,
    CHECK ((base_url IS NULL) = (account_user_id IS NULL)),
    CHECK ((session_id IS NOT NULL) = (record_type IN ('session', 'lap'))),
    CHECK ((record_id IS NOT NULL) = (record_type IN ('driver', 'kart_profile', 'driver_weight')))
);
INSERT INTO sync_journal_next (seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base,
                               delete_base, source, created_at, base_url, account_user_id, sent_evidence, state,
                               last_error, sent_base_stamp, lap)
SELECT seq, edit_id, session_id, record_type, NULL, group_name, value, evidence, base, delete_base, source, created_at,
       base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap
FROM sync_journal ORDER BY seq;
UPDATE sqlite_sequence SET seq = max(seq, (SELECT old.seq FROM sqlite_sequence old WHERE old.name = 'sync_journal'))
WHERE name = 'sync_journal_next' AND EXISTS (SELECT 1 FROM sqlite_sequence old WHERE old.name = 'sync_journal');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_journal_next', old.seq FROM sqlite_sequence old
WHERE old.name = 'sync_journal' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal_next');
DROP INDEX idx_sync_journal_session;
DROP TABLE sync_journal;
ALTER TABLE sync_journal_next RENAME TO sync_journal;
CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE INDEX idx_sync_journal_record ON sync_journal (base_url, account_user_id, record_type, record_id, group_name);
CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source,
                 created_at
ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;
CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;
CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal WHEN OLD.base_url IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;
CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal WHEN OLD.sent_evidence IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;
CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;

CREATE TABLE sync_local_stamps_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('session', 'driver', 'kart_profile', 'driver_weight')),
    record_key TEXT NOT NULL,
    group_name TEXT NOT NULL,
    edit_id TEXT NOT NULL,
    edit_time TEXT NOT NULL,
    sent_evidence TEXT,
    PRIMARY KEY (base_url, account_user_id, record_type, record_key, group_name)
);
INSERT INTO sync_local_stamps_next (rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id,
                                    edit_time, sent_evidence)
SELECT rowid, '', '', 'session', session_id, group_name, edit_id, edit_time, sent_evidence
FROM sync_local_stamps ORDER BY rowid;
DROP TABLE sync_local_stamps;
ALTER TABLE sync_local_stamps_next RENAME TO sync_local_stamps;

CREATE TABLE sync_server_images_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
    record_id TEXT NOT NULL,
    session_cloud_id TEXT,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    stamp TEXT,
    record_revision INTEGER NOT NULL,
    stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name),
    CHECK ((session_cloud_id IS NOT NULL) = (record_type IN ('session', 'lap')))
);
INSERT INTO sync_server_images_next (rowid, base_url, account_user_id, record_type, record_id, session_cloud_id,
                                     group_name, value, stamp, record_revision, stored_at)
SELECT rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
       record_revision, stored_at
FROM sync_server_images ORDER BY rowid;
DROP INDEX idx_sync_server_images_session;
DROP TABLE sync_server_images;
ALTER TABLE sync_server_images_next RENAME TO sync_server_images;
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_records_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
    record_id TEXT NOT NULL,
    record_revision INTEGER NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);
INSERT INTO sync_records_next (rowid, base_url, account_user_id, record_type, record_id, record_revision)
SELECT rowid, base_url, account_user_id, record_type, record_id, record_revision FROM sync_records ORDER BY rowid;
DROP TABLE sync_records;
ALTER TABLE sync_records_next RENAME TO sync_records;

CREATE TABLE sync_conflicts_next (
    id TEXT PRIMARY KEY,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
    record_id TEXT,
    record_title TEXT,
    group_name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap', 'refused')),
    kept_value TEXT,
    kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    kept_time TEXT,
    replaced_value TEXT NOT NULL,
    replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    replaced_time TEXT,
    lap_number INTEGER,
    reason TEXT,
    restore_edit_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    resolved_at TEXT
);
INSERT INTO sync_conflicts_next (rowid, id, base_url, account_user_id, session_id, group_name, kind, kept_value,
                                 kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number,
                                 restore_edit_id, created_at, resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
       replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;
DROP INDEX idx_sync_conflicts_open;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);

ALTER TABLE sync_history ADD COLUMN record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight'));
ALTER TABLE sync_history ADD COLUMN record_id TEXT;
CREATE INDEX idx_sync_history_record ON sync_history (record_type, record_id, group_name);

CREATE TABLE people_aliases (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('driver', 'kart_profile', 'driver_weight')),
    alias_id TEXT NOT NULL,
    id TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_type, alias_id)
);
CREATE INDEX idx_people_aliases_id ON people_aliases (base_url, account_user_id, record_type, id);
CREATE TRIGGER people_aliases_immutable
BEFORE UPDATE ON people_aliases
BEGIN
    SELECT RAISE(ABORT, 'an alias never changes');
END;

ALTER TABLE drivers ADD COLUMN nationalities TEXT NOT NULL DEFAULT '[]';
ALTER TABLE drivers ADD COLUMN license_type TEXT;
ALTER TABLE drivers ADD COLUMN date_of_birth TEXT;
ALTER TABLE drivers ADD COLUMN height_cm INTEGER;
ALTER TABLE drivers ADD COLUMN photo_url TEXT;
ALTER TABLE drivers ADD COLUMN bio TEXT;
ALTER TABLE drivers ADD COLUMN created_at TEXT;
ALTER TABLE drivers ADD COLUMN refused TEXT;

ALTER TABLE kart_profiles ADD COLUMN tires TEXT;
ALTER TABLE kart_profiles ADD COLUMN notes TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_make TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_model TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_serial TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_make TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_model TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_year INTEGER;
ALTER TABLE kart_profiles ADD COLUMN chassis_serial TEXT;
ALTER TABLE kart_profiles ADD COLUMN created_at TEXT;
ALTER TABLE kart_profiles ADD COLUMN refused TEXT;
)sql";

// A kart profile the cloud already reported deleted is marked deleted here too.
constexpr std::string_view kMigration27 = R"sql(
ALTER TABLE kart_profiles ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;
UPDATE kart_profiles SET deleted = 1, listed = 0
WHERE cloud_id IS NOT NULL
  AND EXISTS (SELECT 1 FROM sync_server_images i
              WHERE i.base_url = kart_profiles.base_url AND i.account_user_id = kart_profiles.account_user_id
                AND i.record_type = 'kart_profile' AND i.record_id = kart_profiles.cloud_id
                AND i.group_name = 'deleted' AND i.value = 'true');

CREATE TABLE sync_conflicts_next (
    id TEXT PRIMARY KEY,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
    record_id TEXT,
    record_title TEXT,
    group_name TEXT NOT NULL,
    kind TEXT NOT NULL,
    kept_value TEXT,
    kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    kept_time TEXT,
    replaced_value TEXT NOT NULL,
    replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    replaced_time TEXT,
    lap_number INTEGER,
    reason TEXT,
    restore_edit_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    resolved_at TEXT
);
INSERT INTO sync_conflicts_next (rowid, id, base_url, account_user_id, session_id, record_type, record_id,
                                 record_title, group_name, kind, kept_value, kept_source, kept_time, replaced_value,
                                 replaced_source, replaced_time, lap_number, reason, restore_edit_id, created_at,
                                 resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
       kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
       restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;
DROP INDEX idx_sync_conflicts_open;
DROP INDEX idx_sync_conflicts_record;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);
)sql";

// One driver has at most one reading per day within an account. The index on driver and day is not
// partial, so a row marked deleted still occupies its day: with such a row stored, a second insert
// for that day is refused, and a new weight has to go into the existing row and clear its mark.
// Readings without a cloud id do not collide, as NULLs count as different in a unique index.
// driver_id has no foreign key, so a reading does not vanish with its driver. These are the
// records that the journal of migration 26 calls driver_weight.
constexpr std::string_view kMigration28 = R"sql(
CREATE TABLE driver_weight_readings (
    id TEXT NOT NULL,
    cloud_id TEXT,
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    driver_id TEXT NOT NULL,
    recorded_on TEXT NOT NULL,
    weight_kg REAL,
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    refused TEXT,
    PRIMARY KEY (base_url, account_user_id, id)
);
CREATE UNIQUE INDEX idx_driver_weight_readings_scope_cloud_id
    ON driver_weight_readings (base_url, account_user_id, cloud_id);
CREATE UNIQUE INDEX idx_driver_weight_readings_driver_date
    ON driver_weight_readings (base_url, account_user_id, driver_id, recorded_on);
)sql";

// Tracks stored earlier read NULL, so a reader needs the required name column to fall back on.
// Unlike the drivers of migration 22, tracks get no column telling where a short name came from.
// The added text lands in the stored CREATE TABLE statement that migration 37 edits; its
// replacement for tracks looks only for the footprint_state list and leaves this column alone.
constexpr std::string_view kMigration29 = R"sql(
ALTER TABLE tracks ADD COLUMN short_name TEXT;
)sql";

// This stands beside the sectors column of migration 1 and does not replace it: both are nullable
// text, and the script copies nothing from one to the other. Existing tracks therefore keep their
// sectors and read NULL here, and a reader has to decide between the two when both are set. No
// constraint checks the text or compares it with the track's sector_count, so a writer has to keep
// them in agreement.
constexpr std::string_view kMigration30 = R"sql(
ALTER TABLE tracks ADD COLUMN shared_sectors TEXT;
)sql";

// NOCASE on the name also governs the primary key, so within an account Abc and ABC are the same
// make and the second insert conflicts; an upsert keeps the spelling stored first unless it sets
// the name as well. The folding covers only the letters A to Z, so names that differ in the case
// of an accented letter remain two rows. listed has neither a default nor a CHECK, so an insert
// must give it a value. A row may carry a pending_chosen_at or NULL whatever listed says. The new
// setup columns are nullable, and stored setups read NULL.
constexpr std::string_view kMigration31 = R"sql(
ALTER TABLE session_setups ADD COLUMN tire_type TEXT;
ALTER TABLE session_setups ADD COLUMN tire_sticker_color TEXT;

CREATE TABLE tire_makes (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    listed INTEGER NOT NULL,
    pending_chosen_at TEXT,
    PRIMARY KEY (base_url, account_user_id, name)
);
)sql";

// The record kind of track-log readings, and the track-log tables.
constexpr std::string_view kMigration32 = R"sql(
CREATE TABLE sync_journal_next (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    edit_id TEXT NOT NULL UNIQUE,
    session_id TEXT REFERENCES sessions(id) ON DELETE CASCADE,
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_id TEXT,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    evidence TEXT NOT NULL,
    base TEXT,
    delete_base TEXT,
    source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
    created_at TEXT NOT NULL,
    base_url TEXT,
    account_user_id TEXT,
    sent_evidence TEXT,
    state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
    last_error TEXT,
    sent_base_stamp TEXT,
    lap TEXT,
    CHECK ((base_url IS NULL) = (account_user_id IS NULL)),
    CHECK ((session_id IS NOT NULL) = (record_type IN ('session', 'lap'))),
    CHECK ((record_id IS NOT NULL) = (record_type IN ('driver', 'kart_profile', 'driver_weight', 'track_log_entry')))
);
INSERT INTO sync_journal_next (seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base,
                               delete_base, source, created_at, base_url, account_user_id, sent_evidence, state,
                               last_error, sent_base_stamp, lap)
SELECT seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source,
       created_at, base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap
FROM sync_journal ORDER BY seq;
UPDATE sqlite_sequence SET seq = max(seq, (SELECT old.seq FROM sqlite_sequence old WHERE old.name = 'sync_journal'))
WHERE name = 'sync_journal_next' AND EXISTS (SELECT 1 FROM sqlite_sequence old WHERE old.name = 'sync_journal');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_journal_next', old.seq FROM sqlite_sequence old
WHERE old.name = 'sync_journal' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal_next');
DROP INDEX idx_sync_journal_session;
DROP INDEX idx_sync_journal_record;
DROP TABLE sync_journal;
ALTER TABLE sync_journal_next RENAME TO sync_journal;
CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE INDEX idx_sync_journal_record ON sync_journal (base_url, account_user_id, record_type, record_id, group_name);
CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source,
                 created_at
ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;
CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
    SELECT RAISE(ABORT, 'a journal edit is immutable');
END;
CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal WHEN OLD.base_url IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;
CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal WHEN OLD.sent_evidence IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;
CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;

CREATE TABLE sync_local_stamps_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL
        CHECK (record_type IN ('session', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_key TEXT NOT NULL,
    group_name TEXT NOT NULL,
    edit_id TEXT NOT NULL,
    edit_time TEXT NOT NULL,
    sent_evidence TEXT,
    PRIMARY KEY (base_url, account_user_id, record_type, record_key, group_name)
);
INSERT INTO sync_local_stamps_next (rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id,
                                    edit_time, sent_evidence)
SELECT rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time, sent_evidence
FROM sync_local_stamps ORDER BY rowid;
DROP TABLE sync_local_stamps;
ALTER TABLE sync_local_stamps_next RENAME TO sync_local_stamps;

CREATE TABLE sync_server_images_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_id TEXT NOT NULL,
    session_cloud_id TEXT,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    stamp TEXT,
    record_revision INTEGER NOT NULL,
    stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name),
    CHECK ((session_cloud_id IS NOT NULL) = (record_type IN ('session', 'lap')))
);
INSERT INTO sync_server_images_next (rowid, base_url, account_user_id, record_type, record_id, session_cloud_id,
                                     group_name, value, stamp, record_revision, stored_at)
SELECT rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
       record_revision, stored_at
FROM sync_server_images ORDER BY rowid;
DROP INDEX idx_sync_server_images_session;
DROP TABLE sync_server_images;
ALTER TABLE sync_server_images_next RENAME TO sync_server_images;
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_records_next (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_id TEXT NOT NULL,
    record_revision INTEGER NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);
INSERT INTO sync_records_next (rowid, base_url, account_user_id, record_type, record_id, record_revision)
SELECT rowid, base_url, account_user_id, record_type, record_id, record_revision FROM sync_records ORDER BY rowid;
DROP TABLE sync_records;
ALTER TABLE sync_records_next RENAME TO sync_records;

CREATE TABLE sync_conflicts_next (
    id TEXT PRIMARY KEY,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_id TEXT,
    record_title TEXT,
    group_name TEXT NOT NULL,
    kind TEXT NOT NULL,
    kept_value TEXT,
    kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    kept_time TEXT,
    replaced_value TEXT NOT NULL,
    replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
    replaced_time TEXT,
    lap_number INTEGER,
    reason TEXT,
    restore_edit_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    resolved_at TEXT
);
INSERT INTO sync_conflicts_next (rowid, id, base_url, account_user_id, session_id, record_type, record_id,
                                 record_title, group_name, kind, kept_value, kept_source, kept_time, replaced_value,
                                 replaced_source, replaced_time, lap_number, reason, restore_edit_id, created_at,
                                 resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
       kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
       restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;
DROP INDEX idx_sync_conflicts_open;
DROP INDEX idx_sync_conflicts_record;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);

CREATE TABLE sync_history_next (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    base_url TEXT,
    account_user_id TEXT,
    session_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    value TEXT NOT NULL,
    stamp TEXT,
    reason TEXT NOT NULL
        CHECK (reason IN ('local_edit', 'pull', 'lost', 'refused', 'replaced_remote', 'unmatched_lap')),
    edit_id TEXT,
    note TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    record_type TEXT NOT NULL DEFAULT 'session'
        CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
    record_id TEXT
);
INSERT INTO sync_history_next (id, base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id,
                               note, created_at, record_type, record_id)
SELECT id, base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, note, created_at,
       record_type, record_id
FROM sync_history ORDER BY id;
UPDATE sqlite_sequence SET seq = max(seq, (SELECT old.seq FROM sqlite_sequence old WHERE old.name = 'sync_history'))
WHERE name = 'sync_history_next' AND EXISTS (SELECT 1 FROM sqlite_sequence old WHERE old.name = 'sync_history');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_history_next', old.seq FROM sqlite_sequence old
WHERE old.name = 'sync_history' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_history_next');
DROP INDEX idx_sync_history_session;
DROP INDEX idx_sync_history_record;
DROP TABLE sync_history;
ALTER TABLE sync_history_next RENAME TO sync_history;
CREATE INDEX idx_sync_history_session ON sync_history (session_id, group_name);
CREATE INDEX idx_sync_history_record ON sync_history (record_type, record_id, group_name);

CREATE TABLE track_log_entries (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    id TEXT NOT NULL,
    cloud_id TEXT,
    day TEXT NOT NULL,
    utc_offset_minutes INTEGER NOT NULL,
    way_in TEXT NOT NULL CHECK (way_in IN ('typed', 'photo', 'speech', 'import', 'mark')),
    read_by TEXT,
    entered_at TEXT NOT NULL,
    entered_device_id TEXT NOT NULL,
    picture_time TEXT,
    device_clock TEXT,
    clock_source TEXT NOT NULL DEFAULT 'phone',
    device_memory INTEGER,
    entered_by_name TEXT NOT NULL,
    entered_by_role TEXT NOT NULL CHECK (entered_by_role IN ('driver', 'mechanic', 'other')),
    read_values TEXT NOT NULL DEFAULT '[]',
    "values" TEXT NOT NULL DEFAULT '[]',
    person_time TEXT,
    spoken_time TEXT,
    person_driver_id TEXT,
    person_kart_profile_id TEXT,
    placed_by TEXT NOT NULL DEFAULT 'rule' CHECK (placed_by IN ('rule', 'person')),
    person_session_id TEXT,
    confirmed_at TEXT,
    confirmed_by_name TEXT,
    confirmed_by_role TEXT CHECK (confirmed_by_role IN ('driver', 'mechanic', 'other')),
    tag TEXT,
    note_for TEXT,
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),
    delete_applied_at TEXT,
    local_deleted_at TEXT,
    refused TEXT,
    refused_code TEXT,
    edit_refused TEXT,
    edit_refused_code TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (base_url, account_user_id, id)
);
CREATE UNIQUE INDEX idx_track_log_entries_scope_cloud_id ON track_log_entries (base_url, account_user_id, cloud_id);
CREATE INDEX idx_track_log_entries_scope_day ON track_log_entries (base_url, account_user_id, day);

CREATE TABLE track_log_tombstones (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_type TEXT NOT NULL CHECK (record_type IN ('track_log_entry')),
    record_id TEXT NOT NULL,
    deleted_at TEXT NOT NULL,
    purged_at TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

CREATE TABLE track_log_late_changes (
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    day TEXT NOT NULL,
    record_id TEXT NOT NULL,
    PRIMARY KEY (base_url, account_user_id, day, record_id)
);

CREATE TABLE track_log_route_outcomes (
    edit_id TEXT PRIMARY KEY,
    base_url TEXT NOT NULL,
    account_user_id TEXT NOT NULL,
    record_id TEXT NOT NULL,
    content_sha256 TEXT NOT NULL,
    status INTEGER NOT NULL,
    code TEXT,
    sentence TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_track_log_route_outcomes_record ON track_log_route_outcomes (base_url, account_user_id, record_id);
)sql";

// Existing tracks begin with a NULL name_state, a NULL osm_next_try_at and a name_admin_set of 0.
// The default is needed because SQLite refuses to add a NOT NULL column without one, and it gives
// old and new tracks the same starting point. A query for tracks whose next try is due must handle
// NULL by itself: a comparison such as osm_next_try_at <= now yields NULL for them and leaves them
// out. name_state has no CHECK, so new words for it need no rebuild of the table.
constexpr std::string_view kMigration33 = R"sql(
ALTER TABLE tracks ADD COLUMN name_state TEXT;
ALTER TABLE tracks ADD COLUMN osm_next_try_at TEXT;
ALTER TABLE tracks ADD COLUMN name_admin_set INTEGER NOT NULL DEFAULT 0;
)sql";

// Drivers stored earlier read NULL in all five columns, so a missing answer can be told from any
// given one. No CHECK links them: the schema would accept an age group without the time or the
// person of the answer, so a writer has to set the columns that belong together in one statement.
// The key of drivers includes server and account, which means the answers are held per account
// too; a driver id stored under two accounts has two independent sets, and an update by id alone
// would change both.
constexpr std::string_view kMigration34 = R"sql(
ALTER TABLE drivers ADD COLUMN age_group TEXT;
ALTER TABLE drivers ADD COLUMN age_group_answered_at TEXT;
ALTER TABLE drivers ADD COLUMN age_group_answered_by TEXT;
ALTER TABLE drivers ADD COLUMN guardian_confirmed_at TEXT;
ALTER TABLE drivers ADD COLUMN guardian_confirmed_by TEXT;
)sql";

// The written NULL is the same as leaving it out: the column may be empty and has no default, so
// existing sessions have no label. The required name column of migration 1 is left as it is, which
// means a label can be cleared without losing the session's name. An empty text is accepted as
// well and is not the same as NULL, so a test for a missing label has to consider both.
constexpr std::string_view kMigration35 = R"sql(
ALTER TABLE sessions ADD COLUMN label TEXT NULL;
)sql";

// The journal finds the local session of a cloud record by its cloud id for every record a
// pull or an acknowledgement brings; without an index each lookup read the whole table. Every
// edit a push prepares asks for the newest clock measurement, which without an index on the
// time is a sort of the table for each edit.
constexpr std::string_view kMigration36 = R"sql(
CREATE INDEX idx_sessions_cloud_id ON sessions (cloud_id);
CREATE INDEX idx_sync_clock_measurements_measured ON sync_clock_measurements (measured_at);
)sql";

// A CHECK's list of three or more values is checked by building a temporary b-tree of the
// list for every row written, some 1 µs a list; the same test written as comparisons costs
// a few instructions. A pull page writes thousands of journal rows, each with one or two such
// lists. Only the constraint texts change, in place, so no row is read or written again: the
// engine documents this edit of its schema table for changes that leave the stored content
// as it is, and each new text accepts exactly the values its list did (NULL as well). RESET
// makes this connection read the tables again; the runner gives a script that edits this
// table a new schema version, so that every other connection does too.
constexpr std::string_view kMigration37 = R"sql(
PRAGMA writable_schema = ON;
UPDATE sqlite_schema SET sql = replace(sql,
    'footprint_state IN (''seeded'', ''several_layouts'', ''not_enough'')',
    '(footprint_state = ''seeded'' OR footprint_state = ''several_layouts'' OR footprint_state = ''not_enough'')')
WHERE type = 'table' AND name = 'tracks';
UPDATE sqlite_schema SET sql = replace(sql,
    'file_type IN (''xrk'', ''drk'', ''csv'', ''zip'', ''xrz'', ''drk_rrk'')',
    '(file_type = ''xrk'' OR file_type = ''drk'' OR file_type = ''csv'' OR file_type = ''zip'' OR file_type = ''xrz'' OR file_type = ''drk_rrk'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'import_status IN (''pending'', ''ready'', ''failed'')',
    '(import_status = ''pending'' OR import_status = ''ready'' OR import_status = ''failed'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'session_type IN (''testing'', ''free_practice'', ''qualifying'', ''heat'', ''race'')',
    '(session_type = ''testing'' OR session_type = ''free_practice'' OR session_type = ''qualifying'' OR session_type = ''heat'' OR session_type = ''race'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'session_type_source IN (''guessed'', ''manual'', ''schedule'', ''crowd'')',
    '(session_type_source = ''guessed'' OR session_type_source = ''manual'' OR session_type_source = ''schedule'' OR session_type_source = ''crowd'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'pilot_source IN (''manual'', ''mapping'', ''device'', ''none'')',
    '(pilot_source = ''manual'' OR pilot_source = ''mapping'' OR pilot_source = ''device'' OR pilot_source = ''none'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'sync_state IN (''pending'', ''uploaded'', ''duplicate'', ''needs_review'', ''failed'')',
    '(sync_state = ''pending'' OR sync_state = ''uploaded'' OR sync_state = ''duplicate'' OR sync_state = ''needs_review'' OR sync_state = ''failed'')')
WHERE type = 'table' AND name = 'sessions';
UPDATE sqlite_schema SET sql = replace(sql,
    'lap_type IN (''racing'', ''out_lap'', ''in_lap'', ''formation'', ''dnf'')',
    '(lap_type = ''racing'' OR lap_type = ''out_lap'' OR lap_type = ''in_lap'' OR lap_type = ''formation'' OR lap_type = ''dnf'')')
WHERE type = 'table' AND name = 'laps';
UPDATE sqlite_schema SET sql = replace(sql,
    'provenance IN (''measured'', ''gps_derived'', ''estimated'')',
    '(provenance = ''measured'' OR provenance = ''gps_derived'' OR provenance = ''estimated'')')
WHERE type = 'table' AND name = 'telemetry_channels';
UPDATE sqlite_schema SET sql = replace(sql,
    'method IN (''gps'', ''motion'', ''landmark'', ''manual'')',
    '(method = ''gps'' OR method = ''motion'' OR method = ''landmark'' OR method = ''manual'')')
WHERE type = 'table' AND name = 'alignments';
UPDATE sqlite_schema SET sql = replace(sql,
    'sync_state IN (''awaiting_sign_in'', ''pending'', ''submitted'', ''failed'')',
    '(sync_state = ''awaiting_sign_in'' OR sync_state = ''pending'' OR sync_state = ''submitted'' OR sync_state = ''failed'')')
WHERE type = 'table' AND name = 'line_proposals';
UPDATE sqlite_schema SET sql = replace(sql,
    'record_type IN (''driver'', ''kart_profile'', ''driver_weight'')',
    '(record_type = ''driver'' OR record_type = ''kart_profile'' OR record_type = ''driver_weight'')')
WHERE type = 'table' AND name = 'people_aliases';
UPDATE sqlite_schema SET sql = replace(sql,
    'record_type IN (''session'', ''lap'', ''driver'', ''kart_profile'', ''driver_weight'', ''track_log_entry'')',
    '(record_type = ''session'' OR record_type = ''lap'' OR record_type = ''driver'' OR record_type = ''kart_profile'' OR record_type = ''driver_weight'' OR record_type = ''track_log_entry'')')
WHERE type = 'table' AND name IN ('sync_journal', 'sync_server_images', 'sync_records', 'sync_conflicts', 'sync_history');
UPDATE sqlite_schema SET sql = replace(sql,
    'source IN (''edit'', ''restore'', ''migrated'')',
    '(source = ''edit'' OR source = ''restore'' OR source = ''migrated'')')
WHERE type = 'table' AND name = 'sync_journal';
UPDATE sqlite_schema SET sql = replace(sql,
    'record_type IN (''driver'', ''kart_profile'', ''driver_weight'', ''track_log_entry'')',
    '(record_type = ''driver'' OR record_type = ''kart_profile'' OR record_type = ''driver_weight'' OR record_type = ''track_log_entry'')')
WHERE type = 'table' AND name = 'sync_journal';
UPDATE sqlite_schema SET sql = replace(sql,
    'record_type IN (''session'', ''driver'', ''kart_profile'', ''driver_weight'', ''track_log_entry'')',
    '(record_type = ''session'' OR record_type = ''driver'' OR record_type = ''kart_profile'' OR record_type = ''driver_weight'' OR record_type = ''track_log_entry'')')
WHERE type = 'table' AND name = 'sync_local_stamps';
UPDATE sqlite_schema SET sql = replace(sql,
    'kept_source IN (''this_mac'', ''web'', ''other_device'', ''cloud'')',
    '(kept_source = ''this_mac'' OR kept_source = ''web'' OR kept_source = ''other_device'' OR kept_source = ''cloud'')')
WHERE type = 'table' AND name = 'sync_conflicts';
UPDATE sqlite_schema SET sql = replace(sql,
    'replaced_source IN (''this_mac'', ''web'', ''other_device'', ''cloud'')',
    '(replaced_source = ''this_mac'' OR replaced_source = ''web'' OR replaced_source = ''other_device'' OR replaced_source = ''cloud'')')
WHERE type = 'table' AND name = 'sync_conflicts';
UPDATE sqlite_schema SET sql = replace(sql,
    'reason IN (''local_edit'', ''pull'', ''lost'', ''refused'', ''replaced_remote'', ''unmatched_lap'')',
    '(reason = ''local_edit'' OR reason = ''pull'' OR reason = ''lost'' OR reason = ''refused'' OR reason = ''replaced_remote'' OR reason = ''unmatched_lap'')')
WHERE type = 'table' AND name = 'sync_history';
UPDATE sqlite_schema SET sql = replace(sql,
    'way_in IN (''typed'', ''photo'', ''speech'', ''import'', ''mark'')',
    '(way_in = ''typed'' OR way_in = ''photo'' OR way_in = ''speech'' OR way_in = ''import'' OR way_in = ''mark'')')
WHERE type = 'table' AND name = 'track_log_entries';
UPDATE sqlite_schema SET sql = replace(sql,
    'entered_by_role IN (''driver'', ''mechanic'', ''other'')',
    '(entered_by_role = ''driver'' OR entered_by_role = ''mechanic'' OR entered_by_role = ''other'')')
WHERE type = 'table' AND name = 'track_log_entries';
UPDATE sqlite_schema SET sql = replace(sql,
    'confirmed_by_role IN (''driver'', ''mechanic'', ''other'')',
    '(confirmed_by_role = ''driver'' OR confirmed_by_role = ''mechanic'' OR confirmed_by_role = ''other'')')
WHERE type = 'table' AND name = 'track_log_entries';
PRAGMA writable_schema = RESET;
)sql";

// Index i holds the script that leads to version i + 1: kMigration01 is at 0 and kMigration37 at
// 36. Stored files remember only the number they have reached, so a new script goes at the end;
// one put in between would shift the later numbers, and existing files would skip it. The size
// comes from kLatestVersion and both must grow together. A script too many does not compile, but
// raising the constant alone does: the array then ends in empty views, which script() would return
// for a valid number. The views point at string literals, which last as long as the program.
constexpr std::array<std::string_view, kLatestVersion> kScripts{
    kMigration01, kMigration02, kMigration03, kMigration04, kMigration05, kMigration06, kMigration07,
    kMigration08, kMigration09, kMigration10, kMigration11, kMigration12, kMigration13, kMigration14,
    kMigration15, kMigration16, kMigration17, kMigration18, kMigration19, kMigration20, kMigration21,
    kMigration22, kMigration23, kMigration24, kMigration25, kMigration26, kMigration27, kMigration28,
    kMigration29, kMigration30, kMigration31, kMigration32, kMigration33, kMigration34, kMigration35,
    kMigration36, kMigration37,
};

}  // namespace

// The span refers to the constant array itself, so nothing is copied and it stays valid for the
// whole run of the program. Being zero-based, it has a handy property: a file at version v still
// needs the elements from index v onwards. At version 9 that starts with index 9, which is
// migration 10; a new file at version 0 starts with index 0 and needs them all. They have to be
// applied in that order, and each text holds several statements, so preparing just the first
// statement of a script would run only part of it.
std::span<const std::string_view> scripts() { return kScripts; }

// Looks up one script by its migration number, counted from 1 like the stored versions, for
// callers that need a particular step and not the whole sequence. A number outside the range is no
// error here but gives an empty view, so a caller that cannot be sure of its number has to test
// for that: executing an empty script does nothing and would look like success. The returned view
// refers to static text and need not be copied to be kept.
std::string_view script(std::uint32_t n) {
    // The test has to come before the subtraction below. n is unsigned, so for n = 0 the index n -
    // 1 would wrap round to 4294967295, and std::array does not check the index given to its
    // operator[]. Version 0, the state of a new database file, has no script of its own, so it is
    // answered like a number above kLatestVersion. The empty braces give a view of length 0 whose
    // data pointer is null, so a caller should look at its length and not read through the
    // pointer.
    if (n < 1 || n > kLatestVersion) return {};
    // Turns the number counted from 1 into an index counted from 0: n = 11 reads index 10, the
    // script that creates the gates table, and n = 1 reads index 0. The check above leaves n
    // between 1 and kLatestVersion, so the index runs from 0 to kLatestVersion - 1, exactly the
    // array's range. Only the view is copied, a pointer and a length, and not the SQL text.
    return kScripts[n - 1];
}

}  // namespace velmora::library::migrations
