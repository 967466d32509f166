// The Map alignment tab: a cloud administrator moves the whole track outline onto the picture
// (the track's GPS shift, for everyone). Anyone else is told why the editor is not there.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { Segmented } from '@/components/ui/segmented';
import { errorText, invoke } from '@/lib/backend/commands';
import { addShifts, screenMove, shiftIsZero, type LatLon, type ScreenDirection } from '@/lib/map/geometry';
import { describeShift, shiftText } from '@/lib/tracks/model';

export const GPS_SHIFT_EVENT = 'velmora:track-gps-shift-changed';

type Capability = 'asking' | 'available' | 'signed_out' | 'not_admin' | 'not_found' | 'unavailable';

export function capabilitySentence(c: Exclude<Capability, 'available'>): string {
  switch (c) {
    case 'asking':
      return 'Checking cloud administrator access…';
    case 'signed_out':
      return 'Sign in on the Cloud screen to adjust this track for everyone.';
    case 'not_admin':
      return 'Only a cloud administrator can adjust this track for everyone.';
    case 'not_found':
      return 'This track cannot be verified in the connected cloud. Sync recordings and tracks, then retry.';
    default:
      return 'Cloud administrator access could not be checked. Try again when the cloud is available.';
  }
}

function readCapability(answer: unknown): Capability {
  return answer === 'available' || answer === 'signed_out' || answer === 'not_admin' || answer === 'not_found' ? answer : 'unavailable';
}

interface Props {
  trackId: string;
  saved: LatLon;
  draft: LatLon | null;
  refLat: number;
  mapHeading: number;
  onDraft(d: LatLon | null): void;
  onSaved(s: LatLon): void;
}

const ARROWS: { dir: ScreenDirection; icon: typeof ArrowUp }[] = [
  { dir: 'up', icon: ArrowUp },
  { dir: 'left', icon: ArrowLeft },
  { dir: 'right', icon: ArrowRight },
  { dir: 'down', icon: ArrowDown },
];

const WAY: Record<ScreenDirection, string> = { up: 'up', down: 'down', left: 'left', right: 'right' };

export function MapAlignmentTab(props: Props) {
  const [capability, setCapability] = useState<Capability>('asking');
  const ask = useCallback(() => {
    setCapability('asking');
    invoke<unknown>('track_gps_capability', { trackId: props.trackId }).then(
      (answer) => setCapability(readCapability(answer)),
      () => setCapability('unavailable'),
    );
  }, [props.trackId]);
  useEffect(() => ask(), [ask]);

  if (capability !== 'available') {
    return (
      <section className="card track-section" aria-labelledby="alignment-title">
        <h2 className="track-section-title" id="alignment-title">
          Map alignment
        </h2>
        <p className="muted" role="status">
          {capabilitySentence(capability)}
        </p>
        {capability !== 'asking' ? (
          <Button variant="outline" size="sm" onClick={ask}>
            Retry
          </Button>
        ) : null}
      </section>
    );
  }
  return <ShiftEditor {...props} />;
}

function ShiftEditor({ trackId, saved, draft, refLat, mapHeading, onDraft, onSaved }: Props) {
  const [step, setStep] = useState<'1' | '0.2'>('0.2');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const move = (dir: ScreenDirection) => {
    const d = screenMove(dir, Number(step), mapHeading, refLat);
    onDraft(addShifts(draft ?? saved, d));
  };
  const send = async (shift: LatLon | null, failure: string) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<{ gps_shift_lat?: unknown; gps_shift_lon?: unknown }>('save_track_gps_shift', { trackId, shift });
      const lat = typeof answer?.gps_shift_lat === 'number' ? answer.gps_shift_lat : 0;
      const lon = typeof answer?.gps_shift_lon === 'number' ? answer.gps_shift_lon : 0;
      onSaved({ lat, lon });
      window.dispatchEvent(new CustomEvent(GPS_SHIFT_EVENT, { detail: { trackId } }));
    } catch (e) {
      const text = errorText(e);
      setError(text.trim() !== '' ? text : failure);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="card track-section" aria-labelledby="alignment-title">
      <h2 className="track-section-title" id="alignment-title">
        Map alignment
      </h2>
      <p className="hint-line">
        {`The arrows move this track's recorded outline onto the satellite picture by ${step === '1' ? '1 m' : '20 cm'}. The correction applies to every session at this track, for everyone. The recorded positions do not change, and each driver's own recording adjustments keep their values on top of it.`}
      </p>
      <dl className="track-facts">
        <div className="track-fact">
          <dt>Saved correction</dt>
          <dd>{shiftText(describeShift(saved, refLat))}</dd>
        </div>
        {draft ? (
          <div className="track-fact">
            <dt>Unsaved move</dt>
            <dd>{shiftText(describeShift(draft, refLat))}</dd>
          </div>
        ) : null}
      </dl>
      <Segmented<'1' | '0.2'>
        size="xs"
        label="GPS adjustment step"
        value={step}
        options={[
          { value: '1', label: '1 m' },
          { value: '0.2', label: '20 cm' },
        ]}
        onChange={(v) => setStep(v === '1' ? '1' : '0.2')}
      />
      <div className="shift-arrows">
        {ARROWS.map(({ dir, icon: Icon }) => (
          <Button key={dir} variant="outline" size="icon" className={`shift-${dir}`} aria-label={`Move the outline ${WAY[dir]}`} disabled={busy} onClick={() => move(dir)}>
            <Icon size={14} aria-hidden />
          </Button>
        ))}
      </div>
      <div className="screen-actions">
        <Button disabled={!draft || busy} onClick={() => void send(draft, 'The adjustment could not be saved.')}>
          Save
        </Button>
        <Button
          variant="outline"
          title="Put this track back at its recorded position"
          disabled={busy || (shiftIsZero(saved) && !draft)}
          onClick={() => void send(null, 'The adjustment could not be cleared.')}
        >
          Reset
        </Button>
      </div>
      {error ? (
        <p className="screen-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
