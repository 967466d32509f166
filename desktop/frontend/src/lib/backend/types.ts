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
