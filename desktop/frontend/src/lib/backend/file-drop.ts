// Files dropped on the window. The shell hands the page the dropped paths as events of its
// own ("file-drop" with {paths}, and "file-drop-enter" / "file-drop-leave" while something is
// dragged over the window); a page in a plain browser never gets paths.
import { useEvent } from './commands';

export interface FileDropHandlers {
  onDrop(paths: string[]): void;
  onEnter?(): void;
  onLeave?(): void;
}

export function readDroppedPaths(payload: unknown): string[] {
  const paths = Array.isArray(payload) ? payload : payload && typeof payload === 'object' ? (payload as { paths?: unknown }).paths : null;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

export function useFileDrop(handlers: FileDropHandlers): void {
  useEvent('file-drop', (payload) => {
    const paths = readDroppedPaths(payload);
    handlers.onLeave?.();
    if (paths.length > 0) handlers.onDrop(paths);
  });
  useEvent('file-drop-enter', () => handlers.onEnter?.());
  useEvent('file-drop-leave', () => handlers.onLeave?.());
}
