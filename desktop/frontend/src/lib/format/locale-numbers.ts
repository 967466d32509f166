// Numbers written in the interface language's own way: Spanish groups thousands with a point
// from five digits on and writes a decimal comma; English groups with commas.
import { fixed } from '@/lib/format/numbers';
import { currentCatalogue, type Language } from '@/lib/i18n/catalogue';

const TAGS: Record<Language, string> = { en: 'en-US', es: 'es-ES' };
const formats = new Map<string, Intl.NumberFormat>();

function format(language: Language, min: number, max: number): Intl.NumberFormat {
  const key = `${language}|${min}|${max}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(TAGS[language], { minimumFractionDigits: min, maximumFractionDigits: max });
    formats.set(key, f);
  }
  return f;
}

// A number with between `min` and `max` decimals; "-" when it is not finite.
export function numberText(value: number, decimals: { min?: number; max?: number } = {}, language: Language = currentCatalogue().language): string {
  if (!Number.isFinite(value)) return '-';
  const max = Math.min(20, Math.max(0, decimals.max ?? 6));
  const min = Math.min(max, Math.max(0, decimals.min ?? 0));
  // Never "-0".
  const shown = value === 0 || Object.is(value, -0) ? 0 : value;
  const text = format(language, min, max).format(shown);
  return /^-0([.,]0*)?$/.test(text) ? text.slice(1) : text;
}

// The decimals a tick step needs: 0.25 needs two, 5 none.
export function stepDecimals(step: number): number {
  if (!Number.isFinite(step) || step <= 0) return 0;
  const text = String(Number(step.toPrecision(6)));
  if (text.includes('e-')) return Math.min(20, Number(text.split('e-')[1]) + (text.split('e')[0]!.split('.')[1]?.length ?? 0));
  return text.split('.')[1]?.length ?? 0;
}

// A chart tick: as many decimals as the step between ticks needs (at most six without a step).
export function tickText(value: number, step?: number, language: Language = currentCatalogue().language): string {
  if (step === undefined) return numberText(Number(value.toPrecision(6)), { max: 6 }, language);
  const d = stepDecimals(step);
  return numberText(value, { min: d, max: d }, language);
}

// A number already written with a decimal point, in the interface language: Spanish writes a
// decimal comma. English is left as it is.
export function decimalPoint(text: string, language: Language = currentCatalogue().language): string {
  return language === 'en' ? text : text.replace('.', ',');
}

// A figure with a fixed number of decimals (rounded half away from zero), in the interface
// language: Spanish writes its decimal comma; neither language groups the thousands.
export function fixedText(value: number, decimals: number, language: Language = currentCatalogue().language): string {
  return decimalPoint(fixed(value, decimals), language);
}

// A latitude and longitude with a fixed number of decimals. Beside a decimal comma the pair is
// parted by a semicolon, so "41,38510; 2,17340" cannot be read as four numbers.
export function coordinatesText(lat: number, lon: number, decimals: number, language: Language = currentCatalogue().language): string {
  return `${decimalPoint(lat.toFixed(decimals), language)}${language === 'en' ? ',' : ';'} ${decimalPoint(lon.toFixed(decimals), language)}`;
}
