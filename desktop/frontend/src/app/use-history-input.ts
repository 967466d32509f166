// The frame's history input: installed with the assumed mode when the frame mounts, installed
// again once the program has told its mode, removed when the frame unmounts.
import { useEffect, useRef } from 'react';
import type { Router } from '@/frame/router';
import { invoke, listen } from '@/lib/backend/commands';
import { transport } from '@/lib/backend/transport';
import { installHistoryInput, inputPlatform, nativeStepper, readNativeStep, type HistoryTarget, type InputMode } from './history-input';

function logLine(line: string): void {
  invoke('log_diagnostic', { level: 'info', text: `input ${line}` }).catch(() => {});
}

export function useHistoryInput(router: Router): void {
  const latest = useRef(router);
  latest.current = router;
  useEffect(() => {
    const platform = inputPlatform(navigator.userAgent, navigator.platform ?? '');
    const history: HistoryTarget = {
      canGoBack: () => latest.current.canGoBack,
      canGoForward: () => latest.current.canGoForward,
      back: () => latest.current.back(),
      forward: () => latest.current.forward(),
    };
    let shellEvents = true;
    try {
      shellEvents = typeof transport().listen === 'function';
    } catch {
      shellEvents = false;
    }
    let mode: InputMode = { platform, nativeSteps: platform === 'macos' && shellEvents, logInput: false };
    let remove = installHistoryInput(window, history, mode, logLine);
    let live = true;
    invoke<{ native_steps?: unknown; log_input?: unknown }>('history_input_config').then(
      (answer) => {
        if (!live || !answer || typeof answer !== 'object') return;
        const native = answer.native_steps === true;
        const logInput = answer.log_input === true;
        if (native === mode.nativeSteps && !logInput) return;
        remove();
        mode = { platform, nativeSteps: native, logInput };
        remove = installHistoryInput(window, history, mode, logLine);
      },
      () => {},
    );
    const step = nativeStepper(window, history, (line) => (mode.logInput ? logLine(line) : undefined));
    let release: (() => void) | null = null;
    void listen('history-step', (payload) => {
      const s = readNativeStep(payload);
      if (s) step(s, performance.now());
    }).then((r) => {
      if (live) release = r;
      else r();
    });
    return () => {
      live = false;
      remove();
      release?.();
    };
  }, []);
}
