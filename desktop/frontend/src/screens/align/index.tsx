// The Align screen: ties a recording to a session's telemetry (editor.tsx); with
// "correction=true" its laps column holds the start/finish line correction guide.
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { AlignEditorScreen } from './editor';

export default function AlignScreen({ match }: ScreenProps) {
  const router = useRouter();
  const params = new URLSearchParams(router.location.query);
  const recordingId = match?.params.id ?? '';
  const sessionId = params.get('session') ?? '';
  // The guide is a mode of the screen kept in the address, so a reload opens it again.
  const guide = params.get('correction') === 'true';
  const onGuide = (open: boolean) => {
    const q = new URLSearchParams(router.location.query);
    if (open) q.set('correction', 'true');
    else q.delete('correction');
    router.navigate(`${router.location.path}?${q.toString()}`, { replace: true });
  };
  // A change of the query's session starts the whole screen again.
  return <AlignEditorScreen key={`${recordingId}:${sessionId}`} recordingId={recordingId} querySession={sessionId === '' ? null : sessionId} guide={guide} onGuide={onGuide} />;
}
