// The shapes of what the back end answers, typed once here so screens never re-read them.

export type CloudReachState = 'online' | 'offline' | 'signed_out';

export interface CloudReach {
  state: CloudReachState;
}

export type ServerCompatState = 'ok' | 'too_old' | 'app_too_old' | 'unknown';

export interface ServerCompat {
  state: ServerCompatState;
  serverRelease: string | null;
  minRelease: string;
  minDesktop: string | null;
  revision: number;
}

export interface VideoDriveStatus {
  video_reachable: boolean;
  video_volume_name: string | null;
  video_on_boot_volume: boolean;
  video_dir: string | null;
}

export interface LibraryInfo extends Partial<VideoDriveStatus> {
  library_dir?: string;
  [key: string]: unknown;
}

export interface LanguageState {
  choice: string | null;
  [key: string]: unknown;
}

export type DateFormat = 'dmy_slash' | 'dmy_dot' | 'ymd' | 'mdy';
export type TimeFormat = 'h24' | 'h12';
export type PressureUnit = 'bar' | 'psi';

export interface FormatsState {
  date_format?: string | null;
  time_format?: string | null;
  pressure_unit?: string | null;
}

export interface DisplayFormats {
  dateFormat: DateFormat;
  timeFormat: TimeFormat;
}

export interface Driver {
  id: string;
  name: string;
  age_group?: string | null;
  [key: string]: unknown;
}

export interface LabelSuggestions {
  proposed: string | null;
  labels: string[];
}

export interface SessionListQuery {
  sort_by?: string;
  sort_dir?: 'asc' | 'desc';
  group_by?: string;
  page?: number;
  per_page?: number;
  include_archived?: boolean;
  [filter: string]: string | number | boolean | readonly string[] | null | undefined;
}

// ---- the library commands ----

export type SyncState = 'pending' | 'uploaded' | 'duplicate' | 'needs_review' | 'failed';
export type VideoCoverage = 'none' | 'partial' | 'full';

// One entry of `list_sessions`.
export interface LibrarySessionRow {
  id: string;
  name: string;
  session_date: string;
  session_time: string | null;
  track_name: string;
  track_short_name: string | null;
  pilot: string | null;
  lap_count: number;
  best_lap_time_ms: number | null;
  sync_state: SyncState;
  cloud_id: string | null;
  device_id: string | null;
  video: VideoCoverage;
}

// The answer of `library_info`.
export interface LibraryFacts {
  database_path: string;
  library_dir: string;
  session_count: number;
  free_bytes: number;
  total_bytes: number;
  floor_bytes: number;
  reserve_bytes: number;
  reachable: boolean;
  video_dir: string;
  video_volume_name: string | null;
  video_on_boot_volume: boolean;
  video_reachable: boolean;
  shared_video_dir: string | null;
}

export type ImportOutcome = 'imported' | 'duplicate' | 'failed';

// One file's outcome of `import_paths`.
export interface ImportReport {
  path: string;
  outcome: ImportOutcome;
  session_id: string | null;
  lap_count: number;
  error: string | null;
  device_id: string | null;
}

// The answer of `set_library_dir`.
export interface LibraryDirChange {
  info: LibraryFacts;
  moved: number | null;
}

// The answer of `device_assignment`; the command answers null without one.
export interface DeviceAssignment {
  driver_name: string;
  kart_profile_id: string | null;
}

export type VideoMoveKind = 'same' | 'switch' | 'move';

// The answer of `plan_video_move`.
export interface VideoMovePlan {
  kind: VideoMoveKind | string;
  target: string;
  from: string;
  videos: number;
  files: number;
  total_bytes: number;
  same_drive: boolean;
}

// The answer of `set_video_dir`, also the `result` of a finished move.
export interface VideoDirChange {
  info: LibraryFacts;
  kind: VideoMoveKind | string;
  videos: number;
  bytes: number;
}

// The payload of "video-move-progress".
export interface VideoMoveProgress {
  phase: string;
  bytes_done: number;
  bytes_total: number;
  check_done: number;
  check_total: number;
  result?: VideoDirChange;
  error?: string;
}

// One entry of `session_video_statuses`.
export interface SessionVideoStatus {
  session_id: string;
  kind: 'synced' | 'attached' | string;
  recording_id: string;
  on_disk: boolean;
  synced_count: number;
  coverage: number | null;
}

// ---- the local API: session list ----

export type ImportStatus = 'pending' | 'ready' | 'failed';

// One session of GET /sessions.
export interface SessionListEntry {
  id: string;
  name: string;
  track_name: string;
  track_short_name: string | null;
  track_city: string | null;
  track_id: string | null;
  session_date: string;
  session_time: string | null;
  start_utc: string | null;
  end_utc: string | null;
  utc_offset_minutes: number | null;
  file_type: string;
  weather: string | null;
  lap_count: number;
  best_lap_time_ms: number | null;
  best_lap_id: string | null;
  duration_secs: number | null;
  vehicle: string | null;
  racer: string | null;
  archived: boolean;
  import_status: ImportStatus | string;
  import_error?: string;
  pilot?: string;
  pilot_source?: string;
  device_id?: string;
  driver_id?: string;
  driver_name?: string;
  driver_short_name?: string;
  driver_in_account?: boolean;
  kart_profile_id?: string;
  session_type?: string;
  class?: string;
  label: string | null;
  data_source?: string | null;
  sync_revision?: number;
}

export interface Pagination {
  page: number;
  per_page: number;
  total: number;
  total_pages: number;
}

export interface SessionListPage {
  sessions: SessionListEntry[];
  pagination: Pagination;
}

export interface IdName {
  id: string;
  name: string;
}

// GET /sessions/filters.
export interface SessionFilterOptions {
  tracks: IdName[];
  has_unassigned: boolean;
  vehicles: string[];
  racers: string[];
  drivers: IdName[];
  pilots: string[];
}

export interface KnownTrack {
  id: string;
  name: string;
  city?: string | null;
  short_name?: string | null;
  [key: string]: unknown;
}

export interface KartProfile {
  id: string;
  name: string;
  chassis?: string | null;
  engine?: string | null;
  class?: string | null;
  notes?: string | null;
  [key: string]: unknown;
}

// ---- the local API: session detail ----

export interface GpsShift {
  lat: number;
  lon: number;
}

export interface BestSector {
  sector_number: number;
  time_ms: number;
  lap_id: string;
  lap_number: number;
}

export interface SessionDetailSector {
  sector_number: number;
  time_ms: number;
  is_best: boolean;
  delta_to_best_ms: number | null;
}

export interface SessionDetailLap {
  id: string;
  lap_number: number;
  lap_time_ms: number;
  delta_to_best_ms: number | null;
  sector_times: SessionDetailSector[] | null;
  is_best_lap: boolean;
  lap_type: string;
  needs_check: boolean;
  role_uncertain_reason: string | null;
  top_speed_kmh: number | null;
  gps_offset_lat?: number | null;
  gps_offset_lon?: number | null;
  gps_shift_effective?: GpsShift;
}

// GET /sessions/{id}.
export interface SessionDetail {
  id: string;
  name: string;
  track_name: string;
  track_city: string | null;
  track_short_name: string | null;
  track_id: string | null;
  track_confidence?: string | null;
  track_name_state?: string | null;
  track_osm_next_try_at?: string | null;
  session_date: string;
  session_time: string | null;
  start_utc: string | null;
  end_utc: string | null;
  utc_offset_minutes: number | null;
  duration_secs: number | null;
  file_type: string;
  weather: string | null;
  archived: boolean;
  kart_profile_id: string | null;
  vehicle: string | null;
  racer?: string | null;
  driver_id: string | null;
  driver_name: string | null;
  import_status: ImportStatus | string;
  import_error: string | null;
  import_retry_can_help?: boolean;
  original_filename?: string | null;
  session_type: string | null;
  session_type_confidence: number | null;
  session_type_source: string | null;
  class: string | null;
  label: string | null;
  laps: SessionDetailLap[];
  best_lap_id: string | null;
  best_sectors: BestSector[];
  green_flag_lap?: number | null;
  checkered_flag_lap?: number | null;
  time_sync_fidelity?: string;
  sync_offset_ms?: number;
  lap_cut_source: string | null;
  sync_revision?: number;
  gps_shift_track?: GpsShift;
  gps_shift_effective?: GpsShift;
}

// GET /sessions/{id}/sectors.
export interface SessionSectors {
  laps: { lap_id: string; lap_number: number; sectors: { sector_number: number; time_ms: number }[] }[];
}

export interface TheoreticalBest {
  theoretical_time_ms: number | null;
  actual_best_ms: number | null;
  gap_ms: number | null;
}

export interface TracePoint {
  lat: number;
  lon: number;
  [key: string]: unknown;
}

export interface TrackTrace {
  points: TracePoint[];
}

export interface TrackSectorBoundaries {
  boundaries: unknown[];
  sector_names?: (string | null)[] | null;
}

export interface TrackInfo {
  track: {
    start_finish_lat?: number | null;
    start_finish_lon?: number | null;
    gps_shift_lat?: number | null;
    gps_shift_lon?: number | null;
    [key: string]: unknown;
  };
}

export interface TrackViewPrefs {
  rotation_deg: number | null;
}

export interface SessionPeaks {
  racing_lap_count?: number;
  rpm_min?: number | null;
  rpm_max?: number | null;
  speed_max?: number | null;
  egt_min?: number | null;
  egt_max?: number | null;
  water_min?: number | null;
  water_max?: number | null;
  [key: string]: unknown;
}

export interface SessionFeatures {
  egt_trend_slope?: number | null;
  egt_session_avg?: number | null;
  [key: string]: unknown;
}

export interface TrackChange {
  track_name: string;
  track_id: string | null;
  sessions_updated: number;
}

// GET /compare/context for one session: its clock, unless the session is excluded.
export interface CompareContext {
  members?: { session_id?: string; gps_start_utc?: string | null; track_time_zone?: string | null; end_utc?: string | null }[];
  exclusions?: ({ session_id?: string } | string)[];
  [key: string]: unknown;
}
