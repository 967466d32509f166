// The local API's people: drivers, their weight readings and kart profiles, as the drivers
// and kart profile pages read and write them. Every driver write drops the driver list the
// session screens share.
import { api } from './api-client';

export interface DriverCard {
  id: string;
  name: string;
  short_name?: string | null;
  first_name?: string | null;
  middle_names?: string | null;
  last_name?: string | null;
  nationalities?: string[] | null;
  license_type?: string | null;
  date_of_birth?: string | null;
  height_cm?: number | null;
  photo_url?: string | null;
  bio?: string | null;
  age_group?: string | null;
  body_values_shown?: boolean;
  photo_and_bio_shown?: boolean;
  latest_weight_kg?: number | null;
  latest_weight_on?: string | null;
  created_at?: string | null;
}

export interface BodyValueCounts {
  photo_url?: boolean;
  bio?: boolean;
  height?: boolean;
  weight_readings?: number;
  session_driver_weights?: number;
}

export interface DriverDetails extends DriverCard {
  body_values_accepted?: boolean;
  photo_and_bio_accepted?: boolean;
  body_value_counts?: BodyValueCounts;
  erase_by_answer?: Partial<Record<'under_14' | '14_to_17' | 'adult', { photo_and_bio?: boolean; body_values?: boolean }>>;
}

export interface WeightReading {
  id: string;
  recorded_on: string | null;
  weight_kg: number;
}

export interface KartProfileRow {
  id: string;
  name: string;
  chassis?: string | null;
  engine?: string | null;
  class?: string | null;
  notes?: string | null;
  created_at?: string | null;
}

// A failed answer: its status, its own sentence (when it gave one) and its whole body.
export class PeopleError extends Error {
  constructor(
    readonly sentence: string | null,
    readonly status: number | null,
    readonly body: unknown,
    fallback: string,
  ) {
    super(sentence ?? fallback);
  }
}

async function send<T>(path: string, fallback: string, method = 'GET', body?: unknown): Promise<T> {
  let response: Response;
  try {
    response = await api.request(path, body === undefined ? { method } : { method, body });
  } catch (e) {
    throw new PeopleError(e instanceof Error && e.message !== '' ? e.message : null, null, null, fallback);
  }
  const text = await response.text();
  let parsed: unknown = null;
  try {
    parsed = text === '' ? null : JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!response.ok) {
    const error = parsed && typeof parsed === 'object' ? (parsed as { error?: unknown }).error : undefined;
    throw new PeopleError(typeof error === 'string' && error !== '' ? error : null, response.status, parsed, fallback);
  }
  return parsed as T;
}

function driverWrite<T>(path: string, fallback: string, method: string, body?: unknown): Promise<T> {
  return send<T>(path, fallback, method, body).finally(() => api.forgetDrivers());
}

const driverPath = (id: string) => `/drivers/${encodeURIComponent(id)}`;

export const people = {
  drivers: () => send<DriverCard[]>('/drivers', 'Failed to load drivers'),
  driver: (id: string) => send<DriverDetails>(driverPath(id), 'Failed to load'),
  // A failed read counts as shown.
  detailsHidden: () =>
    send<{ hidden_now?: unknown }>('/drivers/details-state', '').then(
      (answer) => answer?.hidden_now === true,
      () => false,
    ),
  weights: (id: string) => send<WeightReading[]>(`${driverPath(id)}/weights`, 'Failed to load'),
  backfill: () =>
    driverWrite<{ drivers?: number; sessions_linked?: number }>('/drivers/backfill-from-pilots', 'Backfill failed', 'POST', {}),
  createDriver: (body: Record<string, unknown>) => driverWrite<DriverCard>('/drivers', 'Failed to save driver', 'POST', body),
  patchDriver: (id: string, body: Record<string, unknown>, fallback = 'Failed to save driver') =>
    driverWrite<DriverCard>(driverPath(id), fallback, 'PATCH', body),
  deleteDriver: (id: string) => driverWrite<unknown>(driverPath(id), 'Failed to delete driver', 'DELETE'),
  // All answers of the age question at once; the library keeps all or none of them.
  ageAnswers: (body: { answers: unknown[] }) => driverWrite<{ drivers?: DriverCard[] }>('/drivers/age-answers', 'The answers could not be saved.', 'POST', body),
  addWeight: (id: string, body: { recorded_on: string; weight_kg: number }) =>
    driverWrite<WeightReading>(`${driverPath(id)}/weights`, 'Failed to add weight', 'POST', body),
  removeWeight: (id: string, reading: string) =>
    driverWrite<unknown>(`${driverPath(id)}/weights/${encodeURIComponent(reading)}`, 'Failed to remove weight', 'DELETE'),
  kartProfiles: () => send<KartProfileRow[]>('/kart-profiles', 'Failed to load profiles'),
  createKartProfile: (body: Record<string, string>) =>
    send<KartProfileRow>('/kart-profiles', 'Failed to save the kart profile', 'POST', body),
  patchKartProfile: (id: string, body: Record<string, string>) =>
    send<KartProfileRow>(`/kart-profiles/${encodeURIComponent(id)}`, 'Failed to save the kart profile', 'PATCH', body),
  deleteKartProfile: (id: string) =>
    send<unknown>(`/kart-profiles/${encodeURIComponent(id)}`, 'Failed to delete the kart profile', 'DELETE'),
};

// The answer's own sentence, else the page's sentence in the interface language.
export function failureText(error: unknown, fallback: string): string {
  return error instanceof PeopleError && error.sentence ? error.sentence : fallback;
}
