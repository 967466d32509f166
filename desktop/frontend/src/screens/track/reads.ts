// The reads of the track page, each failing with the answer's own sentence where it has one.
import { api } from '@/lib/backend/api-client';
import type { LatLon } from '@/lib/map/geometry';
import type { Corner } from '@/lib/map/track-layers';

export interface TracePoint extends LatLon {
  elapsed_ms?: number | null;
  heading?: number | null;
}

export interface CorrectionTarget {
  session_id: string;
  recording_id: string;
  session_name?: string | null;
  session_date?: string | null;
  pilot?: string | null;
  camera_model?: string | null;
  recording_label?: string | null;
  alignment_confirmed?: boolean | null;
}

export interface TrackFacts {
  id?: string;
  name?: string | null;
  short_name?: string | null;
  city?: string | null;
  country?: string | null;
  country_code?: string | null;
  source?: string | null;
  name_state?: string | null;
  osm_next_try_at?: string | null;
  name_admin_set?: boolean | null;
  track_length_m?: number | null;
  track_length_computed_m?: number | null;
  fia_grade?: string | null;
  sanctioning_body?: string | null;
  website?: string | null;
  gps_shift_lat?: number | null;
  gps_shift_lon?: number | null;
  start_finish_lat?: number | null;
  start_finish_lon?: number | null;
  start_finish_heading_deg?: number | null;
  start_finish_width_m?: number | null;
  start_finish_source?: string | null;
  [key: string]: unknown;
}

export interface TrackInfoAnswer {
  track: TrackFacts;
  overrides?: { name?: string | null } | null;
  device_start_agreement?: { sessions?: number | null; max_spread_m?: number | null } | null;
  correction_targets?: CorrectionTarget[] | null;
  read_context?: { facts_fetched_at?: string | null } | null;
}

export interface SectorDefinition {
  boundaries?: unknown[];
  sector_names?: (string | null)[] | null;
  sector_count?: number | null;
  source?: string | null;
}

const base = (id: string) => `/tracks/${encodeURIComponent(id)}`;

export async function readTrace(id: string): Promise<TracePoint[]> {
  const answer = await api.jsonWithCode<{ points?: unknown }>(`${base(id)}/trace`, 'Failed to load track data');
  const points = Array.isArray(answer?.points) ? answer.points : [];
  return points.filter((p): p is TracePoint => !!p && typeof p.lat === 'number' && typeof p.lon === 'number' && Number.isFinite(p.lat) && Number.isFinite(p.lon));
}

export async function readInfo(id: string): Promise<TrackInfoAnswer> {
  const answer = await api.jsonWithCode<TrackInfoAnswer>(`${base(id)}/info`, 'The track details could not be read.');
  if (!answer || typeof answer !== 'object' || !answer.track || typeof answer.track !== 'object') throw new Error('The track details could not be read.');
  return answer;
}

export function readSectors(id: string, shared: boolean): Promise<SectorDefinition | null> {
  return api.jsonWithCode<SectorDefinition | null>(`${base(id)}/sectors${shared ? '/default' : ''}`, 'Could not load track definitions');
}

export async function readCorners(id: string): Promise<Corner[]> {
  const answer = await api.jsonWithCode<unknown>(`${base(id)}/corners`, 'Could not load track definitions');
  const list = Array.isArray(answer) ? answer : answer && typeof answer === 'object' && Array.isArray((answer as { corners?: unknown }).corners) ? (answer as { corners: unknown[] }).corners : [];
  return list
    .filter((c): c is Corner => !!c && typeof c === 'object' && typeof (c as Corner).corner_number === 'number')
    .sort((a, b) => a.corner_number - b.corner_number);
}

export async function readRotation(id: string): Promise<number | null> {
  const answer = await api.jsonWithCode<{ rotation_deg?: unknown } | null>(`${base(id)}/view-prefs`, 'The saved map rotation could not be read.');
  return typeof answer?.rotation_deg === 'number' && Number.isFinite(answer.rotation_deg) ? answer.rotation_deg : null;
}
