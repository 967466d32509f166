// The tyre vocabulary of set-up sheets and the track log, and tyre make names.

export const TYRE_TYPES = { dry: 'Dry', wet: 'Wet', intermediate: 'Intermediate' } as const;
export const TYRE_COMPOUNDS = { soft: 'Soft', medium: 'Medium', hard: 'Hard', wet: 'Wet' } as const;
// Swatches from the style sheet's colour scale.
export const STICKER_COLOURS = {
  red: { label: 'Red', swatch: 'var(--palette-red-500)' },
  yellow: { label: 'Yellow', swatch: 'var(--palette-yellow-400)' },
  white: { label: 'White', swatch: 'var(--palette-neutral-100)' },
  grey: { label: 'Grey', swatch: 'var(--palette-neutral-500)' },
  green: { label: 'Green', swatch: 'var(--palette-green-500)' },
  pink: { label: 'Pink', swatch: 'var(--palette-pink-400)' },
  blue: { label: 'Blue', swatch: 'var(--palette-blue-500)' },
  turquoise: { label: 'Turquoise', swatch: 'var(--palette-teal-400)' },
  orange: { label: 'Orange', swatch: 'var(--palette-orange-500)' },
  purple: { label: 'Purple', swatch: 'var(--palette-purple-500)' },
} as const;

// A stored value naming a known type, compound or colour shows by its label; any other text
// as typed.
export function tyreWord(value: string | null | undefined): string {
  if (!value) return '';
  const key = value.trim().toLowerCase();
  const known =
    (TYRE_TYPES as Record<string, string>)[key] ??
    (TYRE_COMPOUNDS as Record<string, string>)[key] ??
    (STICKER_COLOURS as Record<string, { label: string }>)[key]?.label;
  return known ?? value;
}

export const TYRE_MAKE_MAX = 100;

// Unicode white space (the White_Space property), which JavaScript's \s does not match exactly.
const WS = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGES = new RegExp(`^${WS}+|${WS}+$`, 'gu');
const RUNS = new RegExp(`${WS}+`, 'gu');

// Trims, folds every run of white space into one blank and applies NFKC, until stable.
export function cleanTyreMake(name: string): string {
  let text = name;
  for (let round = 0; round < 4; round++) {
    const next = text.replace(EDGES, '').replace(RUNS, ' ').normalize('NFKC');
    if (next === text) break;
    text = next;
  }
  return text;
}

export function tyreMakeTooLong(name: string): boolean {
  return [...name].length > TYRE_MAKE_MAX;
}

export function sameTyreMake(a: string, b: string): boolean {
  return a.normalize('NFKC').toLowerCase() === b.normalize('NFKC').toLowerCase();
}
