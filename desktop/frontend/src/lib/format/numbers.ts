// Lap and sector times, deltas and the other figures the session screens show, each with the
// interface language's decimal mark (a comma in Spanish).
import { currentCatalogue } from '@/lib/i18n/catalogue';

function mark(text: string): string {
  return currentCatalogue().language === 'es' ? text.replace('.', ',') : text;
}

// Rounds half away from zero on the decimal value, not on its binary neighbour.
export function roundHalfAway(value: number, decimals = 0): number {
  if (!Number.isFinite(value)) return value;
  const sign = value < 0 ? -1 : 1;
  // A tiny or huge value is written with an exponent of its own ("4e-8"): shift that exponent
  // rather than appending a second one, which would read as NaN.
  const shift = (n: number, by: number) => {
    const [mantissa, exponent = '0'] = String(n).split('e');
    return Number(`${mantissa}e${Number(exponent) + by}`);
  };
  return sign * shift(Math.round(shift(Math.abs(value), decimals)), -decimals);
}

export function fixed(value: number, decimals: number): string {
  return roundHalfAway(value, decimals).toFixed(decimals);
}

const NO_LAP = '--.---';

// 1:05.321 with minutes, 58.123 without.
export function formatLapTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms <= 0) return NO_LAP;
  const total = Math.round(ms);
  const minutes = Math.floor(total / 60000);
  const rest = total - minutes * 60000;
  const seconds = `${Math.floor(rest / 1000)}.${String(rest % 1000).padStart(3, '0')}`;
  return mark(minutes > 0 ? `${minutes}:${seconds.padStart(6, '0')}` : seconds);
}

// The live form: tenths of a second.
export function formatLiveLapTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms <= 0) return '--.-';
  const tenths = Math.round(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const rest = tenths - minutes * 600;
  const seconds = `${Math.floor(rest / 10)}.${rest % 10}`;
  return mark(minutes > 0 ? `${minutes}:${seconds.padStart(4, '0')}` : seconds);
}

function thousandths(ms: number): string {
  const total = Math.round(Math.abs(ms));
  return mark(`${Math.floor(total / 1000)}.${String(total % 1000).padStart(3, '0')}`);
}

export function formatSectorTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms <= 0) return NO_LAP;
  return thousandths(ms);
}

export function formatDelta(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_LAP;
  return thousandths(ms);
}

export function formatSignedDelta(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_LAP;
  const text = thousandths(ms);
  return `${ms < 0 && text !== mark('0.000') ? '-' : '+'}${text}`;
}

// The amount a time lies under another ("-0.693"); one that rounds to nothing carries no sign.
export function formatShortfall(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_LAP;
  const text = thousandths(ms);
  return text === mark('0.000') ? text : `-${text}`;
}

export function formatWhole(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '--';
  return String(roundHalfAway(value) || 0);
}

export function formatSpeed(kph: number | null | undefined): string {
  if (kph === null || kph === undefined || !Number.isFinite(kph)) return '--';
  return `${mark(fixed(kph, 1))} kph`;
}

export function formatSpeedKmh(kph: number | null | undefined): string {
  if (kph === null || kph === undefined || !Number.isFinite(kph)) return '--';
  return `${mark(fixed(kph, 1))} km/h`;
}

export function formatTempRange(min: number | null | undefined, max: number | null | undefined): string {
  const lo = min ?? max;
  const hi = max ?? min;
  if (lo === null || lo === undefined || hi === null || hi === undefined || !Number.isFinite(lo) || !Number.isFinite(hi)) return '';
  const a = roundHalfAway(lo);
  const b = roundHalfAway(hi);
  return a === b ? `${a}°C` : `${a}-${b}°C`;
}

// The exhaust range starts at the lowest reading, or the highest when the lowest is missing.
export function formatEgtRange(min: number | null | undefined, max: number | null | undefined): string {
  return formatTempRange(min ?? max, max);
}

// "{minutes}:{ss}"; minutes are not folded into hours.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '';
  const total = Math.round(seconds);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// Elapsed time on charts: "h:mm:ss" from one hour on, else "m:ss".
export function formatElapsed(seconds: number): string {
  if (!Number.isFinite(seconds)) return '';
  const sign = seconds < 0 ? '-' : '';
  const total = Math.floor(Math.abs(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${sign}${h}:${String(m).padStart(2, '0')}:${s}` : `${sign}${m}:${s}`;
}

export type DecimalInput = { kind: 'empty' } | { kind: 'value'; value: number; text: string } | { kind: 'invalid' };

const DECIMAL = /^\s*([+-]?\d+)(?:[.,](\d+))?\s*$/;

// A typed number with a point or a comma; empty means no value, anything else that does not
// parse is ignored until it does.
export function readDecimal(text: string): DecimalInput {
  if (text.trim() === '') return { kind: 'empty' };
  const m = DECIMAL.exec(text);
  if (!m) return { kind: 'invalid' };
  const normal = m[2] === undefined ? m[1]! : `${m[1]}.${m[2]}`;
  return { kind: 'value', value: Number(normal), text: normal };
}

// Rounds a decimal text half-up on its digits (never on its binary value) to `places`.
export function roundDecimalText(text: string, places: number): string {
  const m = /^([+-]?)(\d+)(?:\.(\d*))?$/.exec(text);
  if (!m) return text;
  const sign = m[1] === '-' ? '-' : '';
  const frac = (m[3] ?? '').padEnd(places + 1, '0');
  let digits = `${m[2]}${frac.slice(0, places)}`.split('').map(Number);
  if (Number(frac[places]) >= 5) {
    let i = digits.length - 1;
    while (i >= 0) {
      if (digits[i]! < 9) {
        digits[i]! += 1;
        break;
      }
      digits[i] = 0;
      i--;
    }
    if (i < 0) digits = [1, ...digits];
  }
  const all = digits.join('');
  const intPart = all.slice(0, all.length - places).replace(/^0+(?=\d)/, '') || '0';
  const fracPart = all.slice(all.length - places);
  const out = places > 0 ? `${intPart}.${fracPart}` : intPart;
  return sign && /[1-9]/.test(out) ? `-${out}` : out;
}
