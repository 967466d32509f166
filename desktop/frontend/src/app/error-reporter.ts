// Sends the page's failures to the program's log: window errors, unhandled rejections and
// console errors. One report travels at a time; others are dropped meanwhile.
import { invoke } from '@/lib/backend/commands';

export type ReportKind = 'error' | 'unhandledrejection' | 'console' | 'render';

const LATCH_MS = 5000;
let inFlight = false;
let reporting = false;

export function reportFrontendError(kind: ReportKind, message: string, detail: string | null): void {
  if (inFlight || reporting) return;
  inFlight = true;
  reporting = true;
  const release = setTimeout(() => {
    inFlight = false;
  }, LATCH_MS);
  try {
    invoke('report_frontend_error', { kind, message, detail })
      .catch(() => {})
      .finally(() => {
        clearTimeout(release);
        inFlight = false;
      });
  } finally {
    reporting = false;
  }
}

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function consoleMessage(args: readonly unknown[]): string {
  return args.map(describe).join(' ');
}

export function installErrorReporter(win: Window = window): void {
  win.addEventListener('error', (e: ErrorEvent) => {
    const err = e.error instanceof Error ? e.error : null;
    reportFrontendError('error', `${e.message} (${e.filename}:${e.lineno}:${e.colno})`, err?.stack ?? null);
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    const reason: unknown = e.reason;
    reportFrontendError('unhandledrejection', describe(reason), reason instanceof Error ? (reason.stack ?? null) : null);
  });
  const original = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    original(...args);
    const err = args.find((a): a is Error => a instanceof Error);
    reportFrontendError('console', consoleMessage(args), err?.stack ?? null);
  };
}
