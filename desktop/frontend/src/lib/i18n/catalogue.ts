// The text catalogue: messages by dotted path in English and Spanish, formatted with the ICU
// message syntax the catalogue uses (arguments, plural one/other, select).
import { IntlMessageFormat } from 'intl-messageformat';
import { en } from './en';
import { es } from './es';

export interface MessageTree {
  [key: string]: string | MessageTree;
}

export type Language = 'en' | 'es';
export const LANGUAGES: readonly Language[] = ['en', 'es'];
export const AUTONYMS: Record<Language, string> = { en: 'English', es: 'Español' };

export type MessageArgs = Record<string, string | number | boolean | null | undefined>;

// The arguments of a counted message: `count` chooses the plural form and `countText` is the
// number as the page writes it, so the message library never formats it.
export function counted(count: number): { count: number; countText: string } {
  return { count, countText: String(count) };
}

// Walking the English tree, each message takes the other language's text at the same path
// when that is a text that is not blank; a group the other language lacks comes whole from
// English, and a path only the other language has is dropped.
export function mergeOver(base: MessageTree, over: MessageTree | undefined): MessageTree {
  const out: MessageTree = {};
  for (const [key, value] of Object.entries(base)) {
    const other = over?.[key];
    if (typeof value === 'string') {
      out[key] = typeof other === 'string' && other.trim() !== '' ? other : value;
    } else {
      out[key] = mergeOver(value, other !== undefined && typeof other !== 'string' ? other : undefined);
    }
  }
  return out;
}

export function lookup(tree: MessageTree, path: string): string | undefined {
  let node: string | MessageTree | undefined = tree;
  for (const part of path.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export type FailureSink = (code: string, message: string) => void;

// Logs each distinct pair of code and message once.
export function consoleFailureSink(log: (line: string) => void = (line) => console.error(line)): FailureSink {
  const seen = new Set<string>();
  return (code, message) => {
    const line = `[translation] ${code}: ${message}`;
    if (seen.has(line)) return;
    seen.add(line);
    log(line);
  };
}

export class Catalogue {
  private readonly compiled = new Map<string, IntlMessageFormat | null>();

  constructor(
    readonly language: Language,
    private readonly table: MessageTree,
    private readonly english: MessageTree,
    private readonly sink: FailureSink,
  ) {}

  static build(language: Language, sink: FailureSink, tables = TABLES): Catalogue {
    const english = tables.en;
    return new Catalogue(language, language === 'es' ? mergeOver(english, tables.es) : english, english, sink);
  }

  // The formatted message at a full path; on a failure the English text stored there, as
  // stored, or an empty text.
  t(path: string, args?: MessageArgs): string {
    const message = lookup(this.table, path);
    if (message === undefined) {
      this.sink('MISSING_MESSAGE', `Could not find message ${path} in ${this.language}.`);
      return lookup(this.english, path) ?? '';
    }
    let format = this.compiled.get(path);
    if (format === undefined) {
      try {
        format = new IntlMessageFormat(message, this.language, undefined, { ignoreTag: true });
      } catch (error) {
        format = null;
        this.sink('INVALID_MESSAGE', `${path}: ${error instanceof Error ? error.message : String(error)}`);
      }
      this.compiled.set(path, format);
    }
    if (format === null) return lookup(this.english, path) ?? '';
    try {
      const text = format.format(args as Record<string, string | number | boolean>);
      return typeof text === 'string' ? text : String(text);
    } catch (error) {
      this.sink('FORMATTING_ERROR', `${path}: ${error instanceof Error ? error.message : String(error)}`);
      return lookup(this.english, path) ?? '';
    }
  }

  // A translator for the messages below one namespace or group path.
  scope(prefix: string): Translator {
    return (key, args) => this.t(`${prefix}.${key}`, args);
  }
}

export type Translator = (key: string, args?: MessageArgs) => string;

export const TABLES: { en: MessageTree; es: MessageTree } = { en, es };

// A language tag in the form the page compares: trimmed, lower-cased, "_" as "-", the part
// before the first "-".
export function normaliseLanguage(tag: unknown): string {
  if (typeof tag !== 'string') return '';
  return tag.trim().toLowerCase().replace(/_/g, '-').split('-')[0] ?? '';
}

export function supportedLanguage(tag: unknown): Language | null {
  const code = normaliseLanguage(tag);
  return (LANGUAGES as readonly string[]).includes(code) ? (code as Language) : null;
}

// The remembered choice when it names a supported language, else the first of the system's
// languages that does, else English.
export function chooseLanguage(remembered: unknown, preferred: readonly string[]): Language {
  return supportedLanguage(remembered) ?? preferred.map(supportedLanguage).find((l) => l !== null) ?? 'en';
}

let current: Catalogue = Catalogue.build('en', consoleFailureSink());

export function setCurrentLanguage(language: Language): void {
  if (current.language !== language) current = Catalogue.build(language, consoleFailureSink());
}

export function currentCatalogue(): Catalogue {
  return current;
}

// A translator for code outside the screens (client failure texts, name helpers), built on
// demand for the page's language.
export function translator(prefix: string): Translator {
  return (key, args) => current.t(`${prefix}.${key}`, args);
}
