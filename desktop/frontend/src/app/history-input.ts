// Back and forward without the toolbar: keyboard shortcuts, the mouse's side buttons, sideways
// scroll and swipe gestures, and the steps the native shell pushes as "history-step". Each
// gesture takes at most one step, and controls that move sideways themselves keep their input.

export type InputPlatform = 'windows' | 'macos' | 'other';
export type Step = 'back' | 'forward';

export function inputPlatform(userAgent: string, platformText: string): InputPlatform {
  if (userAgent.includes('Windows')) return 'windows';
  if (platformText.startsWith('Mac') || userAgent.includes('Macintosh')) return 'macos';
  return 'other';
}

export interface HistoryTarget {
  canGoBack(): boolean;
  canGoForward(): boolean;
  back(): void;
  forward(): void;
}

export interface InputMode {
  platform: InputPlatform;
  nativeSteps: boolean;
  logInput: boolean;
}

const EXEMPT_SELECTOR = '[role="slider"], input[type="range"], [data-swipe-navigation="off"], .u-over, .u-wrap, .maplibregl-map, .track-map, .lap-map, .correction-map';

function scrollsSideways(el: Element): boolean {
  if (el.scrollWidth - el.clientWidth <= 1) return false;
  if (el === el.ownerDocument.scrollingElement) return true;
  const overflow = getComputedStyle(el).overflowX;
  return overflow === 'auto' || overflow === 'scroll';
}

// The element, or one around it, takes sideways movement itself.
export function isExempt(target: EventTarget | null): boolean {
  let el: Element | null = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (el?.closest(EXEMPT_SELECTOR)) return true;
  for (; el; el = el.parentElement) if (scrollsSideways(el)) return true;
  return false;
}

export function isTextField(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!el) return false;
  if (el.closest('input, textarea, select')) return true;
  const editable = el.closest('[contenteditable]');
  return !!editable && editable.getAttribute('contenteditable') !== 'false';
}

// The wheel's sums and phases of one gesture; pure, so its rules are tested without a page.
export class GestureDetector {
  phase: 'idle' | 'tracking' | 'done' = 'idle';
  dx = 0;
  dy = 0;
  private last = -Infinity;
  private ignoreUntil = -Infinity;

  // The step of this event, if any. `blocked`: a modifier held, the default already prevented,
  // or an exempt target.
  wheel(time: number, deltaX: number, deltaY: number, deltaMode: number, blocked: () => boolean): Step | null {
    if (time < this.ignoreUntil) {
      this.last = time;
      return null;
    }
    if (time - this.last > 250) this.phase = 'idle';
    this.last = time;
    if (this.phase === 'idle') {
      this.dx = 0;
      this.dy = 0;
      this.phase = blocked() ? 'done' : 'tracking';
    }
    if (this.phase === 'done') return null;
    const scale = deltaMode === 1 ? 16 : deltaMode === 2 ? 800 : 1;
    this.dx += deltaX * scale;
    this.dy += deltaY * scale;
    const ax = Math.abs(this.dx);
    const ay = Math.abs(this.dy);
    if (ax >= 120 && ax >= 2 * ay) {
      this.phase = 'done';
      this.ignoreUntil = time + 800;
      return this.dx < 0 ? 'back' : 'forward';
    }
    if (ay >= 120 && ay >= 2 * ax) this.phase = 'done';
    return null;
  }
}

export interface NativeStep {
  step: Step;
  source: 'button' | 'swipe' | 'scroll';
  x: number | null;
  y: number | null;
}

export type LogLine = (line: string) => void;

const r2 = (n: number) => String(Math.round(n * 100) / 100);

function mods(e: { metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }): string {
  return `${e.metaKey ? 'M' : '-'}${e.ctrlKey ? 'C' : '-'}${e.altKey ? 'A' : '-'}${e.shiftKey ? 'S' : '-'}`;
}

export function describeTarget(target: EventTarget | null | undefined): string {
  if (!target) return 'none';
  if (target instanceof Element) {
    const classes = Array.from(target.classList).slice(0, 3);
    return [target.tagName.toLowerCase(), ...classes].join('.');
  }
  if (target instanceof Node) return `#${target.nodeName}`;
  return 'none';
}

// Installs every listener on `win` for `mode`; the release removes them all.
export function installHistoryInput(win: Window, history: HistoryTarget, mode: InputMode, log: LogLine): () => void {
  const removers: (() => void)[] = [];
  const on = <K extends keyof WindowEventMap>(type: K, fn: (e: WindowEventMap[K]) => void, options: AddEventListenerOptions) => {
    win.addEventListener(type, fn as EventListener, options);
    removers.push(() => win.removeEventListener(type, fn as EventListener, options));
  };

  const take = (step: Step): 'taken' | 'greyed' => {
    if (step === 'back' ? history.canGoBack() : history.canGoForward()) {
      if (step === 'back') history.back();
      else history.forward();
      return 'taken';
    }
    return 'greyed';
  };

  on(
    'keydown',
    (e) => {
      if (e.shiftKey || isTextField(e.target)) return;
      let step: Step | null = null;
      if (mode.platform === 'macos') {
        if (e.metaKey && !e.ctrlKey && !e.altKey) {
          if (e.key === '[' || e.code === 'BracketLeft') step = 'back';
          else if (e.key === ']' || e.code === 'BracketRight') step = 'forward';
        }
      } else if (e.altKey && !e.ctrlKey && !e.metaKey) {
        if (e.key === 'ArrowLeft') step = 'back';
        else if (e.key === 'ArrowRight') step = 'forward';
      }
      if (!step) return;
      e.preventDefault();
      if (!e.repeat) take(step);
    },
    { capture: true },
  );

  const sideButton = (e: MouseEvent) => {
    if (e.button !== 3 && e.button !== 4) return;
    e.preventDefault();
    if (e.type === 'mouseup' && !mode.nativeSteps) take(e.button === 3 ? 'back' : 'forward');
  };
  on('mousedown', sideButton, { capture: true });
  on('mouseup', sideButton, { capture: true });
  on('auxclick', sideButton, { capture: true });

  if (!mode.nativeSteps) {
    const detector = new GestureDetector();
    on(
      'wheel',
      (e) => {
        const step = detector.wheel(e.timeStamp, e.deltaX, e.deltaY, e.deltaMode, () => e.ctrlKey || e.shiftKey || e.metaKey || e.altKey || e.defaultPrevented || isExempt(e.target));
        if (step) take(step);
      },
      { passive: true },
    );
  }

  if (mode.logInput) {
    const opts = { capture: true, passive: true };
    on(
      'wheel',
      (e) => {
        const target = e.target as Node | null;
        log(
          `dom wheel t=${r2(e.timeStamp)} dx=${r2(e.deltaX)} dy=${r2(e.deltaY)} mode=${e.deltaMode} mods=${mods(e)} target=${describeTarget(e.target)} connected=${target?.isConnected === true} prevented=${e.defaultPrevented}`,
        );
      },
      opts,
    );
    for (const type of ['mousedown', 'mouseup', 'auxclick'] as const) {
      on(type, (e) => log(`dom ${type} t=${r2(e.timeStamp)} button=${e.button} buttons=${e.buttons} mods=${mods(e)} trusted=${e.isTrusted} target=${describeTarget(e.target)}`), opts);
    }
    on(
      'keydown',
      (e) => {
        if (!(e.metaKey || e.ctrlKey || e.altKey) || isTextField(e.target)) return;
        log(`dom keydown t=${r2(e.timeStamp)} code=${e.code} mods=${mods(e)} repeat=${e.repeat} trusted=${e.isTrusted} target=${describeTarget(e.target)}`);
      },
      opts,
    );
    log(`installed platform=${mode.platform} native=${mode.nativeSteps}`);
  }

  return () => {
    for (const remove of removers.splice(0)) remove();
  };
}

// The shell's steps: button and swipe steps repeated within 300 ms are one, and a scroll step
// over a control that moves sideways belongs to that control.
export function nativeStepper(win: Window, history: HistoryTarget, log: LogLine | null) {
  const last: Record<string, number> = {};
  return (payload: NativeStep, now: number) => {
    const at = payload.x !== null && payload.y !== null ? { x: payload.x, y: payload.y } : null;
    const under = at ? win.document.elementFromPoint(at.x, at.y) : null;
    let outcome: 'duplicate' | 'exempt' | 'taken' | 'greyed';
    const key = payload.step;
    if ((payload.source === 'button' || payload.source === 'swipe') && last[key] !== undefined && now - last[key]! < 300) {
      outcome = 'duplicate';
    } else if (payload.source === 'scroll' && under && isExempt(under)) {
      outcome = 'exempt';
    } else {
      const can = payload.step === 'back' ? history.canGoBack() : history.canGoForward();
      if (can) {
        if (payload.step === 'back') history.back();
        else history.forward();
      }
      outcome = can ? 'taken' : 'greyed';
    }
    if (payload.source === 'button' || payload.source === 'swipe') last[key] = now;
    log?.(`native step=${payload.step} source=${payload.source} at=${at ? `${r2(at.x)},${r2(at.y)}` : '-'} under=${at ? describeTarget(under) : '-'} -> ${outcome}`);
    return outcome;
  };
}

export function readNativeStep(value: unknown): NativeStep | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (v.step !== 'back' && v.step !== 'forward') return null;
  if (v.source !== 'button' && v.source !== 'swipe' && v.source !== 'scroll') return null;
  const num = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : null);
  return { step: v.step, source: v.source, x: num(v.x), y: num(v.y) };
}
