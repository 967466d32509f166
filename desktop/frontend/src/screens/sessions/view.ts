// The Sessions page's view (filters, search, archived) and what follows from it: the address,
// the list request, the search in the page, the groups and the paging line.
import type { DateFormat, SessionListEntry, SessionListQuery } from '@/lib/backend/types';
import { formatMonthYear } from '@/lib/dates/dates';
import { clockOf } from '@/lib/dates/times';
import { trackLabel } from '@/lib/format/sessions';

export const SORT_KEYS = ['date', 'uploaded', 'track', 'pilot', 'vehicle', 'weather'] as const;
export type SortKey = (typeof SORT_KEYS)[number];
export const GROUPS = ['none', 'day', 'track', 'month'] as const;
export type GroupBy = (typeof GROUPS)[number];
export const PAGE_SIZES = [25, 50, 100, 200, 500] as const;

const SINGLE_KEYS = ['vehicle', 'racer', 'date_from', 'date_to', 'pilot', 'device_id'] as const;
const LIST_KEYS = ['track_id', 'driver_id', 'session_type', 'class', 'weather'] as const;
type SingleKey = (typeof SINGLE_KEYS)[number];
type ListKey = (typeof LIST_KEYS)[number];

export interface Filters {
  sort_by: string;
  sort_dir: 'asc' | 'desc';
  group_by: GroupBy;
  page: number;
  per_page: number;
  single: Partial<Record<SingleKey, string>>;
  lists: Partial<Record<ListKey, string[]>>;
  unassigned: boolean;
}

export interface SessionsView {
  filters: Filters;
  search: string;
  archived: boolean;
}

export const DEFAULT_VIEW: SessionsView = {
  filters: { sort_by: 'date', sort_dir: 'desc', group_by: 'day', page: 1, per_page: 500, single: {}, lists: {}, unassigned: false },
  search: '',
  archived: false,
};

export function defaultView(): SessionsView {
  return { ...DEFAULT_VIEW, filters: { ...DEFAULT_VIEW.filters, single: {}, lists: {} } };
}

// The view as the address's query, keys sorted: only what differs from the defaults.
export function viewToQuery(view: SessionsView): string {
  const f = view.filters;
  const pairs: [string, string][] = [];
  for (const key of SINGLE_KEYS) {
    const v = f.single[key];
    if (v !== undefined && v !== '') pairs.push([key, v]);
  }
  for (const key of LIST_KEYS) {
    const v = f.lists[key];
    if (v && v.length > 0) pairs.push([key, v.join(',')]);
  }
  if (f.unassigned) pairs.push(['unassigned', '1']);
  if (f.sort_by !== DEFAULT_VIEW.filters.sort_by) pairs.push(['sort_by', f.sort_by]);
  if (f.sort_dir !== DEFAULT_VIEW.filters.sort_dir) pairs.push(['sort_dir', f.sort_dir]);
  if (f.group_by !== DEFAULT_VIEW.filters.group_by) pairs.push(['group_by', f.group_by]);
  if (f.page !== DEFAULT_VIEW.filters.page) pairs.push(['page', String(f.page)]);
  if (f.per_page !== DEFAULT_VIEW.filters.per_page) pairs.push(['per_page', String(f.per_page)]);
  if (view.search !== '') pairs.push(['q', view.search]);
  if (view.archived) pairs.push(['archived', '1']);
  pairs.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const params = new URLSearchParams();
  for (const [k, v] of pairs) params.append(k, v);
  return params.toString();
}

function positive(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

function splitList(text: string): string[] {
  return text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

// Reads an address's query back into a view; unknown or malformed values keep the defaults.
export function viewFromQuery(query: string): SessionsView {
  const params = new URLSearchParams(query);
  const view = defaultView();
  const f = view.filters;
  for (const key of SINGLE_KEYS) {
    const v = params.get(key);
    if (v !== null && v !== '') f.single[key] = v;
  }
  for (const key of LIST_KEYS) {
    const v = params.get(key);
    if (v !== null) {
      const list = splitList(v);
      if (list.length > 0) f.lists[key] = list;
    }
  }
  if (params.get('track_unassigned') === '1') {
    const list = f.lists.track_id ?? [];
    if (!list.includes('unassigned')) f.lists.track_id = [...list, 'unassigned'];
  }
  if (params.get('unassigned') === '1') f.unassigned = true;
  const sortBy = params.get('sort_by');
  if (sortBy && (SORT_KEYS as readonly string[]).includes(sortBy)) f.sort_by = sortBy;
  const dir = params.get('sort_dir');
  if (dir === 'asc' || dir === 'desc') f.sort_dir = dir;
  const group = params.get('group_by');
  if (group && (GROUPS as readonly string[]).includes(group)) f.group_by = group as GroupBy;
  f.page = positive(params.get('page')) ?? f.page;
  f.per_page = positive(params.get('per_page')) ?? f.per_page;
  view.search = params.get('q') ?? '';
  view.archived = params.get('archived') === '1';
  return view;
}

// The request of the list route: the filters, archived ones on request; day groups are the
// page's own, so "day" is not sent, and nor is "none".
export function listRequest(view: SessionsView): SessionListQuery {
  const f = view.filters;
  const q: SessionListQuery = { sort_by: f.sort_by, sort_dir: f.sort_dir, page: f.page, per_page: f.per_page };
  if (f.group_by === 'track' || f.group_by === 'month') q.group_by = f.group_by;
  for (const key of SINGLE_KEYS) if (f.single[key]) q[key] = f.single[key];
  for (const key of LIST_KEYS) if (f.lists[key]?.length) q[key] = f.lists[key];
  if (f.unassigned) q.unassigned = true;
  if (view.archived) q.include_archived = true;
  return q;
}

export function isDefaultView(view: SessionsView): boolean {
  return viewToQuery(view) === '';
}

// Any change of the filters starts again at the first page.
export function withFilters(view: SessionsView, change: (f: Filters) => Filters): SessionsView {
  return { ...view, filters: { ...change(view.filters), page: 1 } };
}

// The search in the page: the lower-cased text in the track, its shown name, the session's
// name, vehicle, driver or label.
export function matchesSearch(row: SessionListEntry, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === '') return true;
  return [row.track_name, trackLabel(row), row.name, row.vehicle, row.driver_name, row.label].some(
    (v) => typeof v === 'string' && v.toLowerCase().includes(q),
  );
}

// The local start minute of a session: from its UTC start at the track's offset, else from its
// clock text; null when neither is known.
export function startMinute(row: Pick<SessionListEntry, 'start_utc' | 'utc_offset_minutes' | 'session_time'>): number | null {
  if (row.start_utc && typeof row.utc_offset_minutes === 'number') {
    const t = Date.parse(row.start_utc);
    if (!Number.isNaN(t)) {
      const d = new Date(t + row.utc_offset_minutes * 60000);
      return d.getUTCHours() * 60 + d.getUTCMinutes();
    }
  }
  const clock = clockOf(row.session_time);
  if (!clock) return null;
  const [h, m] = clock.split(':').map(Number) as [number, number];
  return h * 60 + m;
}

export interface Group {
  key: string;
  kind: 'all' | 'day' | 'month' | 'track';
  rows: SessionListEntry[];
}

// One group when sorted by upload or ungrouped; otherwise groups in order of first
// appearance, and inside a group the latest start first (rows without a start last, in
// their order).
export function groupRows(rows: readonly SessionListEntry[], sortBy: string, groupBy: GroupBy): Group[] {
  if (sortBy === 'uploaded' || groupBy === 'none') return [{ key: 'all', kind: 'all', rows: [...rows] }];
  const groups: Group[] = [];
  const byKey = new Map<string, Group>();
  for (const row of rows) {
    const key = groupBy === 'track' ? row.track_name : groupBy === 'month' ? row.session_date.slice(0, 7) : row.session_date.slice(0, 10);
    let g = byKey.get(key);
    if (!g) {
      g = { key, kind: groupBy, rows: [] };
      byKey.set(key, g);
      groups.push(g);
    }
    g.rows.push(row);
  }
  for (const g of groups) {
    const indexed = g.rows.map((row, i) => ({ row, i, m: startMinute(row) }));
    indexed.sort((a, b) => {
      if (a.m === null && b.m === null) return a.i - b.i;
      if (a.m === null) return 1;
      if (b.m === null) return -1;
      return b.m - a.m || a.i - b.i;
    });
    g.rows = indexed.map((x) => x.row);
  }
  return groups;
}

// The month heading: month and year in the order of the date format.
export function monthHeading(key: string, format: DateFormat): string {
  return formatMonthYear(`${key}-01`, format);
}

export interface PageSpan {
  first: number;
  last: number;
  total: number;
}

export function pageSpan(page: number, perPage: number, total: number): PageSpan {
  return { first: total === 0 ? 0 : (page - 1) * perPage + 1, last: Math.min(page * perPage, total), total };
}

// ---- compare mode ----

export function comparePickable(row: SessionListEntry, picked: readonly SessionListEntry[]): boolean {
  if (!row.track_id || !row.best_lap_id) return false;
  if (picked.some((p) => p.id === row.id)) return true;
  if (picked.length >= 2) return false;
  return picked.length === 0 || picked[0]!.track_id === row.track_id;
}

// ---- bulk changes ----

export const BULK_FIELDS = ['track', 'driver', 'kart', 'sessionType', 'label', 'class', 'weather'] as const;
export type BulkField = (typeof BULK_FIELDS)[number];

export const KEEP = '__keep__';

export interface BulkDraft {
  track: string; // a track id or KEEP
  driver: { kind: 'keep' } | { kind: 'name'; name: string } | { kind: 'none' };
  kart: string; // a profile id, "none" or KEEP
  sessionType: string;
  label: string | null; // null keeps, "" clears
  class: string; // a class, "clear" or KEEP
  weather: string; // "dry", "wet" or KEEP
}

export const EMPTY_DRAFT: BulkDraft = {
  track: KEEP,
  driver: { kind: 'keep' },
  kart: KEEP,
  sessionType: KEEP,
  label: null,
  class: KEEP,
  weather: KEEP,
};

export function chosenFields(draft: BulkDraft): BulkField[] {
  return BULK_FIELDS.filter((f) => {
    if (f === 'driver') return draft.driver.kind !== 'keep';
    if (f === 'label') return draft.label !== null;
    return draft[f] !== KEEP;
  });
}

// "Track", "Track and Label", "Track, Kart and Label".
export function joinNames(names: readonly string[], and: string): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} ${and} ${names[names.length - 1]}`;
}

export type BulkRequest = { kind: 'bulk'; route: 'track' | 'driver' | 'pilot' | 'kart-profile' | 'session-type' | 'label' | 'class' | 'weather'; ids: string[]; body: Record<string, unknown> } | { kind: 'racer'; id: string };

// The requests that apply one field to the selection, in order.
export function bulkRequests(field: BulkField, draft: BulkDraft, selected: readonly SessionListEntry[], drivers: readonly { id: string; name: string }[]): BulkRequest[] {
  const ids = selected.map((s) => s.id);
  switch (field) {
    case 'track':
      return [{ kind: 'bulk', route: 'track', ids, body: { track_id: draft.track } }];
    case 'kart':
      return [{ kind: 'bulk', route: 'kart-profile', ids, body: { kart_profile_id: draft.kart === 'none' ? null : draft.kart } }];
    case 'sessionType':
      return [{ kind: 'bulk', route: 'session-type', ids, body: { session_type: draft.sessionType } }];
    case 'label':
      return [{ kind: 'bulk', route: 'label', ids, body: { label: draft.label === '' ? null : draft.label } }];
    case 'class':
      return [{ kind: 'bulk', route: 'class', ids, body: { class: draft.class === 'clear' ? null : draft.class } }];
    case 'weather':
      return [{ kind: 'bulk', route: 'weather', ids, body: { weather: draft.weather } }];
    case 'driver': {
      const withDriver = selected.filter((s) => s.driver_id).map((s) => s.id);
      if (draft.driver.kind === 'none') {
        const out: BulkRequest[] = [];
        if (withDriver.length > 0) out.push({ kind: 'bulk', route: 'driver', ids: withDriver, body: { driver_id: null } });
        for (const s of selected) if (s.pilot_source === 'manual' && s.pilot) out.push({ kind: 'racer', id: s.id });
        return out;
      }
      if (draft.driver.kind !== 'name') return [];
      const name = draft.driver.name.trim();
      const driver = drivers.find((d) => d.name.trim().toLowerCase() === name.toLowerCase());
      if (driver) return [{ kind: 'bulk', route: 'driver', ids, body: { driver_id: driver.id } }];
      const differing = selected.filter((s) => (s.pilot ?? '').toLowerCase() !== name.toLowerCase()).map((s) => s.id);
      const out: BulkRequest[] = [];
      if (differing.length > 0) out.push({ kind: 'bulk', route: 'pilot', ids: differing, body: { pilot: name } });
      if (withDriver.length > 0) out.push({ kind: 'bulk', route: 'driver', ids: withDriver, body: { driver_id: null } });
      return out;
    }
  }
}

// The driver suggestions of the row editor: drivers first, then pilots not already named.
export function driverSuggestions(drivers: readonly { name: string }[], pilots: readonly string[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const name of [...drivers.map((d) => d.name), ...pilots]) {
    const key = name.trim().toLowerCase();
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}
