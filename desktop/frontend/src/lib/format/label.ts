// The session label's rules and the order of its suggestions.

export const LABEL_MAX = 40;

export type LabelCheck = { ok: true; label: string | null } | { ok: false; refusal: 'tooLong' | 'control' };

// A label is trimmed; empty means no label.
export function checkLabel(text: string): LabelCheck {
  const label = text.trim();
  if (/\p{Cc}/u.test(label)) return { ok: false, refusal: 'control' };
  if ([...label].length > LABEL_MAX) return { ok: false, refusal: 'tooLong' };
  return { ok: true, label: label === '' ? null : label };
}

export type LabelOption = { kind: 'proposal'; label: string } | { kind: 'used'; label: string } | { kind: 'clear' };

export interface SuggestionInput {
  typed: string;
  current: string | null;
  proposed: string | null;
  labels: readonly string[];
  // The proposal only applies while editing one session.
  single: boolean;
}

// The proposal (when it fits what is typed), then used labels that begin with the text, then
// those that hold it, without duplicates or the current label; "Clear label" last when set.
export function labelOptions(input: SuggestionInput): LabelOption[] {
  const typed = input.typed.trim().toLowerCase();
  const current = input.current?.toLowerCase() ?? null;
  const out: LabelOption[] = [];
  const seen = new Set<string>();
  if (input.single && input.proposed && input.proposed.toLowerCase().startsWith(typed) && input.proposed.toLowerCase() !== current) {
    out.push({ kind: 'proposal', label: input.proposed });
    seen.add(input.proposed.toLowerCase());
  }
  const starts: string[] = [];
  const holds: string[] = [];
  for (const label of input.labels) {
    const key = label.toLowerCase();
    if (key === current || seen.has(key)) continue;
    if (key.startsWith(typed)) starts.push(label);
    else if (key.includes(typed)) holds.push(label);
    else continue;
    seen.add(key);
  }
  for (const label of [...starts, ...holds]) out.push({ kind: 'used', label });
  if (input.current) out.push({ kind: 'clear' });
  return out;
}
