// The landing page's rules: which track starts selected, and how suggestions group.

export interface Suggestion {
  kind: string;
  lap_ids: string[];
  title?: string | null;
}

// The remembered track while it is still in the list, else the first.
export function pickTrack(tracks: readonly { id: string }[], remembered: string | null): string | null {
  if (remembered && tracks.some((t) => t.id === remembered)) return remembered;
  return tracks[0]?.id ?? null;
}

const GROUPS: { title: string; kinds: string[] }[] = [
  { title: 'Progress', kinds: ['progress_last_vs_prev', 'progress_vs_track_best'] },
  { title: 'Engines', kinds: ['engine_vs_engine', 'engine_rebuild'] },
  { title: 'Drivers', kinds: ['driver_shared_outing'] },
];

export function suggestionGroups(list: readonly Suggestion[]): { title: string; items: Suggestion[] }[] {
  return GROUPS.map((g) => ({ title: g.title, items: list.filter((s) => g.kinds.includes(s.kind) && Array.isArray(s.lap_ids)) })).filter((g) => g.items.length > 0);
}
