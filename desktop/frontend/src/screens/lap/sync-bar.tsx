// The lap page's sync bar along the bottom of the window: the session's video address and its
// sync points captured from the video and the replay together, saved or removed in one write.
import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { Player } from '@/components/replay/chapter-player';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { sessionVideoChanged } from '@/lib/backend/session-video';
import { clockText, useClock, type ReplayClock } from '@/lib/replay/clock';
import { youTubeAddress, type VideoDescription } from '@/lib/replay/video-sync';

export interface AdhocMoment {
  elapsedS: number;
  videoS: number;
}

// "1:02:03", or "2:03" under an hour.
export function videoTimestamp(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

// The saved sync points that carry a session time; lap moments are edited in the full drawer.
export function savedMoments(saved: VideoDescription | null): AdhocMoment[] {
  return (saved?.anchors ?? [])
    .filter((a) => typeof a.elapsed_s === 'number' && Number.isFinite(a.elapsed_s) && typeof a.video_s === 'number' && Number.isFinite(a.video_s))
    .map((a) => ({ elapsedS: a.elapsed_s as number, videoS: a.video_s as number }))
    .sort((a, b) => a.videoS - b.videoS);
}

// Each sync point must lie later than the one before it in both the video and the replay.
export function momentsInOrder(moments: readonly AdhocMoment[]): boolean {
  const sorted = [...moments].sort((a, b) => a.videoS - b.videoS);
  return sorted.every((m, i) => i === 0 || (m.videoS > sorted[i - 1]!.videoS && m.elapsedS > sorted[i - 1]!.elapsedS));
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function SyncBar(props: {
  sessionId: string;
  saved: VideoDescription | null;
  readOnly: boolean;
  clock: ReplayClock;
  player: () => Player | null;
  // The replay's current session time for a clock time.
  sessionTimeAt(time: number): number;
  onClose(): void;
  onSaved(video: VideoDescription): void;
  onRemoved(): void;
}) {
  const [address, setAddress] = useState(props.saved?.video_url ?? '');
  const [moments, setMoments] = useState<AdhocMoment[]>(() => savedMoments(props.saved));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'saving' | 'removing' | null>(null);
  const time = useClock(props.clock, (s) => s.time);
  const local = props.saved?.local_chapters !== undefined;
  const recognised = local || youTubeAddress(address) !== null;
  const { onClose } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const capture = () => {
    const player = props.player();
    if (!player) return;
    const next = { elapsedS: round3(props.sessionTimeAt(time)), videoS: round3(player.time()) };
    setMoments((m) => [...m.filter((x) => Math.abs(x.videoS - next.videoS) > 1e-3), next].sort((a, b) => a.videoS - b.videoS));
  };
  const save = async () => {
    if (busy) return;
    if (!local && youTubeAddress(address) === null) return setError('not a recognized YouTube URL');
    if (!momentsInOrder(moments)) return setError('each sync point must move forward in both the video and the replay');
    setBusy('saving');
    setError(null);
    try {
      const answer = await api.jsonWithCode<VideoDescription>(`/sessions/${encodeURIComponent(props.sessionId)}/video`, 'Failed to save replay video', {
        method: 'PUT',
        body: { video_url: local ? (props.saved?.video_url ?? null) : address.trim(), anchors: moments.map((m) => ({ session_id: props.sessionId, elapsed_s: m.elapsedS, video_s: m.videoS })) },
      });
      sessionVideoChanged(props.sessionId);
      props.onSaved(answer);
    } catch (e) {
      setError(e instanceof Error && e.message !== '' ? e.message : 'Failed to save replay video');
    } finally {
      setBusy(null);
    }
  };
  const remove = async () => {
    if (busy) return;
    setBusy('removing');
    setError(null);
    try {
      await api.jsonWithCode<unknown>(`/sessions/${encodeURIComponent(props.sessionId)}/video`, 'Failed to remove replay video', { method: 'DELETE' });
      sessionVideoChanged(props.sessionId);
      props.onRemoved();
    } catch (e) {
      setError(e instanceof Error && e.message !== '' ? e.message : 'Failed to remove replay video');
    } finally {
      setBusy(null);
    }
  };

  return (
    // Key presses in the bar stay out of the replay's shortcuts.
    <div className="lap-sync-bar" role="region" aria-label="Race video" onKeyDown={(e) => e.key !== 'Escape' && e.stopPropagation()}>
      <strong>Race video</strong>
      {props.readOnly ? <span className="muted small">This video is configured on the race outing and is shared by all karts.</span> : null}
      {recognised ? (
        <>
          <Button variant="outline" size="sm" disabled={props.readOnly || props.player() === null} onClick={capture}>
            Capture sync point
          </Button>
          <span className="lap-sync-chips">
            {moments.map((m, i) => (
              <span key={i} className="chip">
                {clockText(m.elapsedS)} {'->'} {videoTimestamp(m.videoS)}
                {props.readOnly ? null : (
                  <button type="button" className="icon-button" aria-label="Remove sync point" onClick={() => setMoments((all) => all.filter((x) => x !== m))}>
                    <X size={12} aria-hidden />
                  </button>
                )}
              </span>
            ))}
          </span>
        </>
      ) : (
        <input className="input" value={address} placeholder="Paste YouTube link..." aria-label="YouTube URL" disabled={props.readOnly} onChange={(e) => setAddress(e.target.value)} />
      )}
      {error ? (
        <span className="lap-sync-error" role="alert">
          {error}
        </span>
      ) : null}
      <span className="spacer" />
      {props.readOnly ? null : (
        <>
          <Button size="sm" disabled={busy !== null} onClick={() => void save()}>
            {busy === 'saving' ? 'Saving...' : 'Save & close'}
          </Button>
          {props.saved ? (
            <Button variant="outline" size="sm" disabled={busy !== null} onClick={() => void remove()}>
              {busy === 'removing' ? 'Removing...' : 'Remove'}
            </Button>
          ) : null}
        </>
      )}
      <Button variant="ghost" size="sm" title="Close sync mode (Esc)" aria-label="Close sync mode" onClick={props.onClose}>
        Close
      </Button>
    </div>
  );
}
