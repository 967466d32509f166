// The back end refuses in English sentences; the page words each one in its own language. The
// English messages of the group `desktop.refusals` are those sentences to the letter, with a
// named slot where the back end puts a folder, a size or a text of its own: a refusal that
// reads as one of them is given in the page's language with the same slots, and a slot that is
// itself one of the sentences (the reason inside "the files could not be moved: …") is worded
// too. Any other text (the system's own words, a refusal of another screen) stays as it came.
import { currentCatalogue, TABLES, type MessageTree } from './catalogue';

const GROUP = 'desktop.refusals';

interface Pattern {
  key: string;
  slots: string[];
  regex: RegExp;
  // The words outside the slots: a sentence that two patterns read is taken by the longer.
  fixed: number;
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function patternOf(key: string, message: string): Pattern {
  const slots: string[] = [];
  let source = '';
  let fixed = 0;
  let last = 0;
  for (const m of message.matchAll(/\{(\w+)\}/g)) {
    const literal = message.slice(last, m.index);
    // A slot takes what it can, so that a folder holding ": " stays whole before the
    // system's reason, which holds none.
    source += escape(literal) + '([\\s\\S]+)';
    fixed += literal.length;
    slots.push(m[1]!);
    last = m.index! + m[0].length;
  }
  source += escape(message.slice(last));
  fixed += message.length - last;
  return { key, slots, regex: new RegExp(`^${source}$`), fixed };
}

function patternsOf(tree: MessageTree, prefix = ''): Pattern[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [patternOf(`${prefix}${key}`, value)] : patternsOf(value, `${prefix}${key}.`),
  );
}

let patterns: Pattern[] | null = null;

function allPatterns(): Pattern[] {
  if (!patterns) {
    const group = lookupGroup(TABLES.en, GROUP);
    patterns = group ? patternsOf(group).sort((a, b) => b.fixed - a.fixed) : [];
  }
  return patterns;
}

function lookupGroup(tree: MessageTree, path: string): MessageTree | undefined {
  let node: string | MessageTree | undefined = tree;
  for (const part of path.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = node[part];
  }
  return typeof node === 'object' ? node : undefined;
}

const DEPTH = 3;

function worded(text: string, depth: number): string {
  const trimmed = text.trim();
  for (const p of allPatterns()) {
    const m = p.regex.exec(trimmed);
    if (!m) continue;
    const args: Record<string, string> = {};
    p.slots.forEach((slot, i) => {
      const value = m[i + 1]!;
      args[slot] = depth > 0 ? worded(value, depth - 1) : value;
    });
    return currentCatalogue().t(`${GROUP}.${p.key}`, args);
  }
  return text;
}

// The back end's refusal in the page's language, else the text as it came.
export function refusalText(text: string): string {
  return worded(text, DEPTH);
}

// Whether the English catalogue holds the sentence (for the tests of the table).
export function isKnownRefusal(text: string): boolean {
  return allPatterns().some((p) => p.regex.test(text.trim()));
}
