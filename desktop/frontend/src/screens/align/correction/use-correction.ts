// The preview loop and the proposal of a correction draft: while the guide is open every change
// of the draft asks the back end for a preview, keeping only the latest answer (opening it with a
// draft whose preview is not current asks at once), and a waiting proposal is asked after every
// 2 s.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '@/lib/backend/commands';
import { draftText, LatestOnly, readPreview, rotationOf, type CorrectionDraft, type LineCorrectionPreview, type Proposal, proposalWaits } from './model';

export interface HeldPreview {
  preview: LineCorrectionPreview;
  // The draft text the preview was made for.
  forText: string;
  rotation: number;
}

export interface Correction {
  held: HeldPreview | null;
  current: boolean;
  running: boolean;
  error: string | null;
  proposal: Proposal | null;
  setProposal(p: Proposal | null): void;
  // Asks again for the current draft; resolves with whether it succeeded.
  refresh(): Promise<boolean>;
}

export function readProposal(value: unknown): Proposal | null {
  if (!value || typeof value !== 'object') return null;
  const o = value as Record<string, unknown>;
  if (typeof o.id !== 'string' || typeof o.state !== 'string') return null;
  return { id: o.id, state: o.state, error: typeof o.error === 'string' ? o.error : null, remote_state: typeof o.remote_state === 'string' ? o.remote_state : null };
}

export function useCorrection(
  recordingId: string,
  sessionId: string,
  draft: CorrectionDraft,
  start: { preview: LineCorrectionPreview | null; previewDraft: CorrectionDraft | null; proposal: Proposal | null },
  active = true,
): Correction {
  const [held, setHeld] = useState<HeldPreview | null>(() =>
    start.preview && start.previewDraft ? { preview: start.preview, forText: draftText(start.previewDraft), rotation: rotationOf(start.previewDraft) } : null,
  );
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(start.proposal);
  const latest = useRef(new LatestOnly());
  const text = draftText(draft);
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const request = useCallback(async (): Promise<boolean> => {
    const asked = draftRef.current;
    const n = latest.current.next();
    setRunning(true);
    try {
      const answer = await invoke<unknown>('preview_line_correction', { recordingId, sessionId, draft: asked });
      if (!latest.current.isLatest(n)) return false;
      const preview = readPreview(answer);
      if (!preview) throw new Error('The preview of this correction could not be read.');
      setHeld({ preview, forText: draftText(asked), rotation: rotationOf(asked) });
      setError(null);
      return true;
    } catch (e) {
      if (latest.current.isLatest(n)) setError(errorText(e));
      return false;
    } finally {
      if (latest.current.isLatest(n)) setRunning(false);
    }
  }, [recordingId, sessionId]);

  const current = held !== null && held.forText === text;
  useEffect(() => {
    if (active && !current) void request();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new draft text asks once, and so does opening the guide on an older preview
  }, [text, active]);

  // A proposal waiting for sign-in or delivery is asked after every 2 s, one request at a time.
  const waiting = proposalWaits(proposal);
  const proposalId = proposal?.id ?? null;
  useEffect(() => {
    if (!waiting || !proposalId) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const poll = () => {
      timer = setTimeout(() => {
        invoke<{ proposal?: unknown }>('get_line_correction', { recordingId, sessionId }).then(
          (answer) => {
            if (!live) return;
            const next = readProposal(answer?.proposal);
            if (next && next.id === proposalId) setProposal(next);
            poll();
          },
          () => live && poll(),
        );
      }, 2000);
    };
    poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [waiting, proposalId, recordingId, sessionId]);

  return { held, current, running, error, proposal, setProposal, refresh: request };
}
