// How the analysis panels read their failures and order their alerts and tips.
import { decimalPoint } from '@/lib/format/locale-numbers';
import type { Translator } from '@/lib/i18n/catalogue';

export const CLOUD_SENTENCES: Record<string, string> = {
  'Available after this session has synced to the cloud.': 'notSynced',
  'The cloud has no lap that matches this lap.': 'noCloudLap',
  'Sign in to the cloud on this computer to use this.': 'signIn',
  'The sign-in to the cloud has expired. Sign in again on the Cloud screen.': 'expired',
  'This computer cannot reach the cloud.': 'offline',
};

export type PanelError = { kind: 'apiKey' } | { kind: 'cloud'; key: string } | { kind: 'other'; message: string };

// Rule 1 (a server without its key), then rule 2 (the local API's cloud sentences), else the
// message with a retry. The anomaly panel skips rule 1.
export function panelError(message: string, withKeyRule = true): PanelError {
  const lower = message.toLowerCase();
  if (withKeyRule && (lower.includes('not configured') || lower.includes('is empty'))) return { kind: 'apiKey' };
  const key = CLOUD_SENTENCES[message.trim()];
  if (key) return { kind: 'cloud', key };
  return { kind: 'other', message };
}

// The coaching panel's own reading: the shared rules first (its cloud sentences come with
// status 400), then the status.
export function coachingError(status: number | null, sentence: string | null): PanelError {
  const shared = panelError(sentence ?? '');
  if (sentence && shared.kind !== 'other') return shared;
  if (status === 503) return { kind: 'other', message: 'Coaching service is unavailable' };
  if (status === 400) return { kind: 'other', message: sentence && sentence.trim() !== '' ? sentence : 'Invalid request' };
  return { kind: 'other', message: 'Failed to fetch coaching tips' };
}

export interface Alert {
  id: string;
  alert_level: string;
  title: string;
  description?: string | null;
  confidence?: number | null;
  category?: string | null;
}

const LEVELS = ['critical', 'action', 'watch', 'info'];

export function sortAlerts(alerts: readonly Alert[]): Alert[] {
  const rank = (a: Alert) => {
    const i = LEVELS.indexOf(a.alert_level);
    return i < 0 ? LEVELS.length : i;
  };
  const conf = (a: Alert) => (typeof a.confidence === 'number' && Number.isFinite(a.confidence) ? a.confidence : -Infinity);
  return [...alerts].sort((a, b) => rank(a) - rank(b) || conf(b) - conf(a));
}

export interface Tip {
  corner_id?: string | null;
  corner_name?: string | null;
  tip_type?: string | null;
  description?: string | null;
  time_delta_ms?: number | null;
  gps_lat?: number | null;
  gps_lon?: number | null;
}

const gain = (t: Tip) => (typeof t.time_delta_ms === 'number' && Number.isFinite(t.time_delta_ms) ? Math.abs(t.time_delta_ms) : 0);

// The top-improvement corners first, then by the absolute gain, largest first.
export function sortTips(tips: readonly Tip[], top: readonly string[]): Tip[] {
  const isTop = (t: Tip) => (t.corner_id && top.includes(t.corner_id) ? 0 : 1);
  return tips
    .map((t, i) => ({ t, i }))
    .sort((a, b) => isTop(a.t) - isTop(b.t) || gain(b.t) - gain(a.t) || a.i - b.i)
    .map((x) => x.t);
}

export function formatGain(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)}ms` : `${decimalPoint((ms / 1000).toFixed(3))}s`;
}

export const TIP_TYPES: Record<string, [string, string]> = {
  braking: ['Braking', '#d44040'],
  throttle: ['Throttle', '#3a9a5c'],
  racing_line: ['Racing Line', '#e85d04'],
  corner_entry: ['Entry Speed', '#2aa5a0'],
  corner_exit: ['Exit Speed', '#2aa5a0'],
  apex: ['Apex', '#c4a020'],
  general: ['General', '#888888'],
};

export const ALERT_COLOURS: Record<string, string> = { critical: '#d44040', action: '#c4a020', watch: '#ca8a04', info: '#888' };
export const STATUS_COLOURS: Record<string, string> = { good: '#3a9a5c', warning: '#c4a020', attention: '#d44040' };

// The categories the catalogue names; the stored value stays as sent, and one the catalogue does
// not know is shown as sent rather than as an empty text.
const CATEGORIES = new Set(['cooling', 'engine', 'tyres', 'tires', 'brakes', 'chassis', 'driving', 'electrical', 'fuel', 'data']);

export function categoryLabel(category: string | null | undefined, t: Translator): string {
  if (!category) return '';
  return CATEGORIES.has(category) ? t(`categories.${category}`) : category;
}
