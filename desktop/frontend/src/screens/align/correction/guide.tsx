// The start/finish line correction guide: trackside spots matched on the map re-sync the video,
// the painted line is marked on at least three laps, and the measured line is reviewed, turned
// and sent as a proposal.
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Select } from '@/components/ui/select';
import { errorText, invoke } from '@/lib/backend/commands';
import type { LatLon } from '@/lib/map/geometry';
import {
  ANGLE_STEPS,
  angleSentence,
  angleValue,
  captureRefusal,
  movementText,
  proposalLine,
  rotationOf,
  shownHeading,
  signed,
  spotForLap,
  stepAllowed,
  withLandmark,
  withMark,
  withoutLandmark,
  withoutMark,
  withRotation,
  type CorrectionDraft,
  type Readiness,
} from './model';
import type { Correction } from './use-correction';

export interface GuideLap {
  lap_number: number;
  label: string;
  hasTelemetry: boolean;
  // The predicted crossing in the video, or null outside it.
  crossing_s: number | null;
  picture: string | null | 'loading';
}

export interface MapSpot {
  at: LatLon;
  // The GPS shift in force for each lap when the spot was chosen (track plus session).
  shifts: ReadonlyMap<number, LatLon>;
}

export interface GuideProps {
  recordingId: string;
  sessionId: string;
  laps: readonly GuideLap[];
  readiness: Readiness;
  videoTime(): number;
  seek(s: number): void;
  trim: { start_s: number; end_s: number };
  spot: MapSpot | null;
  chooseAnotherSpot(): void;
  draft: CorrectionDraft;
  setDraft(next: CorrectionDraft): void;
  correction: Correction;
  saving: boolean;
  currentLine: { heading_deg: number } | null;
  onClose(): void;
  onRefresh(): Promise<void>;
}

type Step = 'match' | 'mark';

export function CorrectionGuide(props: GuideProps) {
  const { draft, correction, laps } = props;
  const [step, setStep] = useState<Step>('match');
  const [editing, setEditing] = useState(false);
  const [lap, setLap] = useState<number | null>(null);
  const [replace, setReplace] = useState<number | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [submitted, setSubmitted] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshError, setRefreshError] = useState<string | null>(null);

  const labelOf = (n: number) => laps.find((l) => l.lap_number === n)?.label ?? `Lap ${n}`;
  const held = correction.held;
  const preview = held?.preview ?? null;
  const current = correction.current;
  const busy = correction.running || submitting || props.saving || refreshing;
  const locked = submitted;
  const refusal = captureRefusal(props.readiness);
  const hasSync = !!(current && preview?.sync);
  const measurement = preview?.measurement ?? null;
  const reviewing = !!measurement && !editing;
  const rotation = rotationOf(draft);

  const change = (next: CorrectionDraft) => {
    setNotice(null);
    props.setDraft(next);
  };

  const match = () => {
    if (lap === null || !props.spot) return;
    if (refusal) return setNotice(refusal);
    const chosen = laps.find((l) => l.lap_number === lap);
    const shift = props.spot.shifts.get(lap);
    if (!chosen?.hasTelemetry || !shift) return setNotice('Choose a lap with saved telemetry and select the map spot again.');
    const at = spotForLap(props.spot.at, shift);
    change(withLandmark(draft, { lap_number: lap, video_s: props.videoTime(), lat: at.lat, lon: at.lon }, replace));
    setReplace(null);
    props.chooseAnotherSpot();
  };

  const mark = () => {
    if (lap === null) return;
    if (refusal) return setNotice(refusal);
    change(withMark(draft, { lap_number: lap, video_s: props.videoTime() }));
  };

  const submit = async () => {
    if (!preview || !current) return;
    setSubmitting(true);
    setSubmitError(null);
    try {
      const answer = await invoke<{ proposal_id?: unknown; state?: unknown }>('submit_line_correction', {
        recordingId: props.recordingId,
        sessionId: props.sessionId,
        draft,
        expectedPreview: preview,
        trim: props.trim,
      });
      if (typeof answer?.proposal_id === 'string' && typeof answer.state === 'string') correction.setProposal({ id: answer.proposal_id, state: answer.state });
      setSubmitted(true);
    } catch (e) {
      const text = errorText(e);
      const again = await correction.refresh();
      setSubmitError(again ? text : `The correction was not sent. ${navigator.onLine ? text : 'This computer cannot reach the cloud.'}`);
    } finally {
      setSubmitting(false);
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    setRefreshError(null);
    try {
      await props.onRefresh();
      setSubmitted(false);
    } catch (e) {
      setRefreshError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  };

  const lapSelect = (
    <Select
      label="Lap or pass"
      placeholder="Choose a lap or pass"
      value={lap === null ? null : String(lap)}
      options={laps.map((l) => ({ value: String(l.lap_number), label: l.label }))}
      onChange={(v) => setLap(Number(v))}
      disabled={locked}
    />
  );

  return (
    <section className="correction-guide" aria-label="Correct start or finish line">
      <h2 className="correction-heading">Correct the start or finish line</h2>
      <p className="hint-line">
        Use a clear trackside spot that still exists today, such as the end of a curb or a corner. Do not use the painted line, the MyChron point, or the satellite line as matching evidence.
      </p>
      {correction.error ? (
        <p className="screen-error" role="alert">
          {correction.error}
        </p>
      ) : null}
      {notice ? (
        <p className="screen-error" role="alert">
          {notice}
        </p>
      ) : null}

      {reviewing && measurement ? (
        <Review
          {...props}
          rotation={rotation}
          measuredHeading={shownHeading(measurement.line, held!.rotation, rotation)}
          width={measurement.line.width_m}
          movement={movementText(measurement.distance_from_current_m)}
          agreement={`${measurement.spread_m.toFixed(2)} m across the accepted laps.`}
          locked={locked}
          turn={(deg) => change(withRotation(draft, deg))}
          onEdit={() => setEditing(true)}
          canSubmit={current && !!preview?.track_id && !busy && !locked}
          noTrack={!!preview && !preview.track_id}
          submitting={submitting}
          submit={() => void submit()}
        />
      ) : step === 'match' ? (
        <div className="correction-step">
          <h3 className="correction-step-title">Match a trackside spot</h3>
          <ol className="correction-steps">
            <li>Pause the video with the kart beside the spot.</li>
            <li>Choose the lap or pass above.</li>
            <li>Click the same spot on the map, then match it.</li>
          </ol>
          {lapSelect}
          <p className="muted">
            {props.spot ? (
              <>
                Map spot selected.{' '}
                <Button variant="link" size="sm" onClick={props.chooseAnotherSpot} disabled={locked}>
                  Choose another spot
                </Button>
              </>
            ) : (
              'Click a point on the driven trace.'
            )}
          </p>
          <Button disabled={lap === null || !props.spot || refusal !== null || busy || locked} onClick={match} title={refusal ?? undefined}>
            {correction.running ? 'Checking match…' : 'Match this spot'}
          </Button>
          {refusal ? <p className="muted correction-refusal">{refusal}</p> : null}
          {draft.landmarks.length === 1 ? <p className="muted">Check another independent spot. Two accepted matches are needed.</p> : null}
          {current && preview?.sync_error ? <p className={draft.landmarks.length >= 2 ? 'screen-error' : 'muted'}>{preview.sync_error}</p> : null}
          {draft.landmarks.length > 0 ? (
            <>
              <h4 className="correction-list-title">Matched references</h4>
              <ul className="correction-list">
                {draft.landmarks.map((l, i) => (
                  <li key={i}>
                    <span className="num">{`${labelOf(l.lap_number)} at ${l.video_s.toFixed(3)} s`}</span>
                    <Button variant="ghost" size="sm" onClick={() => props.seek(l.video_s)}>
                      Show
                    </Button>
                    <Button
                      variant="ghost"
                      size="sm"
                      disabled={locked}
                      onClick={() => {
                        setLap(l.lap_number);
                        setReplace(i);
                      }}
                    >
                      Replace
                    </Button>
                    <Button variant="ghost" size="sm" disabled={locked} onClick={() => change(withoutLandmark(draft, i))}>
                      Remove
                    </Button>
                  </li>
                ))}
              </ul>
              <div className="screen-actions">
                <Button variant="outline" size="sm" onClick={props.chooseAnotherSpot} disabled={locked}>
                  Check another spot
                </Button>
                {current && preview?.sync ? (
                  <Button size="sm" onClick={() => setStep('mark')}>
                    Mark the real line
                  </Button>
                ) : null}
              </div>
            </>
          ) : null}
        </div>
      ) : (
        <div className="correction-step">
          <h3 className="correction-step-title">Mark the painted line</h3>
          <p className="hint-line">Move to the frame where the kart crosses the real painted line, choose that lap, then mark it. Use at least three different laps.</p>
          {lapSelect}
          <div className="screen-actions">
            <Button disabled={lap === null || !hasSync || refusal !== null || busy || locked} onClick={mark} title={refusal ?? undefined}>
              {correction.running ? 'Checking line…' : 'The line is here'}
            </Button>
            <Button variant="outline" onClick={() => setStep('match')}>
              Back to matching spots
            </Button>
          </div>
          {refusal ? <p className="muted correction-refusal">{refusal}</p> : null}
          {hasSync && preview?.line_error ? <p className="screen-error">{preview.line_error}</p> : null}
          {draft.line_marks.length > 0 ? (
            <>
              <h4 className="correction-list-title">Painted-line marks</h4>
              <ul className="correction-list">
                {draft.line_marks.map((m) => (
                  <li key={m.lap_number}>
                    <span className="num">{`${labelOf(m.lap_number)} at ${m.video_s.toFixed(3)} s`}</span>
                    <Button variant="ghost" size="sm" onClick={() => props.seek(m.video_s)}>
                      Show
                    </Button>
                    <Button
                      variant="ghost"
                      size="sm"
                      disabled={locked}
                      onClick={() => {
                        setLap(m.lap_number);
                        setStep('mark');
                        props.seek(m.video_s);
                      }}
                    >
                      Replace
                    </Button>
                    <Button variant="ghost" size="sm" disabled={locked} onClick={() => change(withoutMark(draft, m.lap_number))}>
                      Remove
                    </Button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </div>
      )}
      {measurement && editing ? (
        <Button variant="outline" size="sm" onClick={() => setEditing(false)}>
          Review correction
        </Button>
      ) : null}

      {correction.proposal ? <p className="correction-status" role="status">{proposalLine(correction.proposal)}</p> : null}
      {props.saving ? <p className="muted">Saving the draft locally.</p> : null}
      {submitError ? (
        <p className="screen-error" role="alert">
          {submitError}
        </p>
      ) : null}
      {submitted ? (
        <div className="correction-done">
          <p>Correction saved. Refresh the saved alignment before making further changes.</p>
          <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void refresh()}>
            {refreshing ? 'Refreshing saved correction…' : 'Refresh saved correction'}
          </Button>
          {refreshError ? <p className="screen-error">{refreshError}</p> : null}
        </div>
      ) : null}

      <details className="correction-pictures">
        <summary>Crossing pictures</summary>
        <div className="correction-picture-row">
          {laps
            .filter((l) => l.crossing_s !== null || l.picture !== null)
            .map((l) => (
              <button
                key={l.lap_number}
                type="button"
                className="correction-picture"
                aria-label={`Show ${l.label} crossing`}
                disabled={l.crossing_s === null || l.picture === 'loading'}
                onClick={() => l.crossing_s !== null && props.seek(l.crossing_s)}
              >
                {l.crossing_s === null ? (
                  <span className="muted">Outside video</span>
                ) : l.picture === 'loading' ? (
                  <span className="muted">Picture loading</span>
                ) : l.picture ? (
                  <img src={l.picture} alt="" />
                ) : (
                  <span className="muted">No picture</span>
                )}
                <span>{l.label}</span>
              </button>
            ))}
        </div>
      </details>

      <div className="screen-actions">
        <Button variant="outline" onClick={props.onClose}>
          Back to alignment
        </Button>
        <Button variant="ghost" onClick={props.onClose}>
          Cancel correction
        </Button>
      </div>
    </section>
  );
}

interface ReviewProps extends GuideProps {
  rotation: number;
  measuredHeading: number;
  width: number;
  movement: string;
  agreement: string;
  locked: boolean;
  turn(deg: number): void;
  onEdit(): void;
  canSubmit: boolean;
  noTrack: boolean;
  submitting: boolean;
  submit(): void;
}

function Review(p: ReviewProps) {
  return (
    <div className="correction-step">
      <h3 className="correction-step-title">Review the correction</h3>
      <dl className="track-facts">
        <div className="track-fact">
          <dt>Current line</dt>
          <dd className="num">{p.currentLine ? `${p.currentLine.heading_deg.toFixed(1)}° direction` : 'None'}</dd>
        </div>
        <div className="track-fact">
          <dt>Proposed line</dt>
          <dd className="num">{`${p.measuredHeading.toFixed(1)}° direction, ${p.width.toFixed(1)} m wide`}</dd>
        </div>
        <div className="track-fact">
          <dt>Movement</dt>
          <dd>{p.movement}</dd>
        </div>
        <div className="track-fact">
          <dt>Agreement</dt>
          <dd className="num">{p.agreement}</dd>
        </div>
      </dl>
      <div className="correction-angle" role="group" aria-label="Angle">
        <span className="track-fact">Angle</span>
        {ANGLE_STEPS.map((step) => (
          <Button
            key={step}
            variant="outline"
            size="sm"
            aria-label={`Turn the line ${signed(step, step % 1 === 0 ? 0 : 1)}°`}
            disabled={p.locked || !stepAllowed(p.rotation, step)}
            onClick={() => p.turn(p.rotation + step)}
          >
            {`${signed(step, step % 1 === 0 ? 0 : 1)}°`}
          </Button>
        ))}
        <span className="num correction-angle-value">{angleValue(p.rotation)}</span>
        <Button variant="ghost" size="sm" disabled={p.locked || p.rotation === 0} onClick={() => p.turn(0)}>
          Square again
        </Button>
      </div>
      <p className="muted">{angleSentence(p.rotation)}</p>
      <p className="hint-line">
        The dashed amber line is the proposed position. Drag its round handle to turn it to the painted angle. The magenta line is the current Velmora position.
      </p>
      {p.noTrack ? <p className="screen-error">Assign this session to a track before submitting. Your draft will stay here.</p> : null}
      <div className="screen-actions">
        <Button disabled={!p.canSubmit} onClick={p.submit}>
          {p.submitting ? 'Submitting…' : 'Submit correction'}
        </Button>
        <Button variant="outline" onClick={p.onEdit} disabled={p.locked}>
          Edit matches and marks
        </Button>
      </div>
    </div>
  );
}
