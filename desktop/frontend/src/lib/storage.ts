// The web view's storage, read defensively: an unreadable value counts as absent and a failing
// storage never stops a page.

function area(kind: 'local' | 'session'): Storage | null {
  try {
    return typeof window === 'undefined' ? null : kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

// The local storage itself, or null where the web view refuses it.
export function localArea(): Storage | null {
  return area('local');
}

export function readText(key: string, kind: 'local' | 'session' = 'local'): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, kind: 'local' | 'session' = 'local'): boolean {
  try {
    const a = area(kind);
    if (!a) return false;
    a.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, kind: 'local' | 'session' = 'local'): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // ignored: the value simply stays
  }
}

export function readJson(key: string, kind: 'local' | 'session' = 'local'): unknown {
  const text = readText(key, kind);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readOneOf<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const text = readText(key);
  return text !== null && (allowed as readonly string[]).includes(text) ? (text as T) : fallback;
}

// A whole number stored as text, kept only inside [min, max].
export function readIntInRange(key: string, min: number, max: number, fallback: number): number {
  const text = readText(key);
  if (text === null || !/^\d+$/.test(text.trim())) return fallback;
  const n = Number(text.trim());
  return n >= min && n <= max ? n : fallback;
}

// A JSON value of a given storage (a page's own or a test's) through `accept`, which makes
// every value, none included, into a usable one; a refusing storage or an unreadable value
// counts as none.
export function readAcceptedJson<T>(storage: Pick<Storage, 'getItem'> | null, key: string, accept: (value: unknown) => T): T {
  let value: unknown = null;
  try {
    const text = storage?.getItem(key);
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  return accept(value);
}

// Writes a value as JSON; a full or refused storage only loses what was to be remembered.
export function writeJsonTo(storage: Pick<Storage, 'setItem'> | null, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // the value lasts as long as the page
  }
}
