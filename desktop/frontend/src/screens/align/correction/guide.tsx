// The start/finish line correction guide: trackside spots matched on the map re-sync the video,
// the painted line is marked on at least three laps, and the measured line is reviewed, turned
// and sent as a proposal.
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Select } from '@/components/ui/select';
import { lapNumberLabel } from '@/lib/format/sessions';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { useT } from '@/lib/i18n/provider';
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
  syncErrorText,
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
  // The lap's crossing can be predicted (the video is placed against the session).
  predicted: boolean;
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
  // Takes the video back from a trim mark's preview to the position; false when none was shown.
  returnFromPreview(): boolean;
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
  const t = useT('desktop.correctionGuide');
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

  const labelOf = (n: number) => laps.find((l) => l.lap_number === n)?.label ?? lapNumberLabel(n);
  const held = correction.held;
  const preview = held?.preview ?? null;
  const current = correction.current;
  const busy = correction.running || submitting || props.saving || refreshing;
  const locked = submitted;
  // A trim mark's preview does not refuse: the action first takes the video back to the position.
  const refusal = captureRefusal({ ...props.readiness, previewingMark: false });
  const returned = () => {
    if (!props.readiness.previewingMark || !props.returnFromPreview()) return false;
    setNotice(captureRefusal(props.readiness));
    return true;
  };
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
    if (returned()) return;
    const chosen = laps.find((l) => l.lap_number === lap);
    const shift = props.spot.shifts.get(lap);
    if (!chosen?.hasTelemetry || !shift) return setNotice(t('needTelemetry'));
    const at = spotForLap(props.spot.at, shift);
    change(withLandmark(draft, { lap_number: lap, video_s: props.videoTime(), lat: at.lat, lon: at.lon }, replace));
    setReplace(null);
    props.chooseAnotherSpot();
  };

  const mark = () => {
    if (lap === null) return;
    if (refusal) return setNotice(refusal);
    if (returned()) return;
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
      setSubmitError(again ? text : t('notSent', { reason: navigator.onLine ? text : t('offline') }));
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
      label={t('lapOrPass')}
      placeholder={t('chooseLapOrPass')}
      value={lap === null ? null : String(lap)}
      options={laps.map((l) => ({ value: String(l.lap_number), label: l.label }))}
      onChange={(v) => setLap(Number(v))}
      disabled={locked}
    />
  );

  return (
    <section className="correction-guide" aria-label={t('region')}>
      <h2 className="correction-heading">{t('heading')}</h2>
      <p className="hint-line">
        {t('intro')}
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
          agreement={t('agreementText', { spread: decimalPoint(measurement.spread_m.toFixed(2)) })}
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
          <h3 className="correction-step-title">{t('matchTitle')}</h3>
          <ol className="correction-steps">
            <li>{t('matchStep1')}</li>
            <li>{t('matchStep2')}</li>
            <li>{t('matchStep3')}</li>
          </ol>
          {lapSelect}
          <p className="muted">
            {props.spot ? (
              <>
                {t('spotSelected')}{' '}
                <Button variant="link" size="sm" onClick={props.chooseAnotherSpot} disabled={locked}>
                  {t('chooseAnotherSpot')}
                </Button>
              </>
            ) : (
              t('clickTrace')
            )}
          </p>
          <Button disabled={lap === null || !props.spot || refusal !== null || busy || locked} onClick={match} title={refusal ?? undefined}>
            {correction.running ? t('checkingMatch') : t('matchSpot')}
          </Button>
          {refusal ? <p className="muted correction-refusal">{refusal}</p> : null}
          {draft.landmarks.length === 1 ? <p className="muted">{t('oneMore')}</p> : null}
          {current && preview?.sync_error ? <p className={draft.landmarks.length >= 2 ? 'screen-error' : 'muted'}>{syncErrorText(preview.sync_error, t)}</p> : null}
          {draft.landmarks.length > 0 ? (
            <>
              <h4 className="correction-list-title">{t('matched')}</h4>
              <ul className="correction-list">
                {draft.landmarks.map((l, i) => (
                  <li key={i}>
                    <span className="num">{t('at', { lap: labelOf(l.lap_number), time: decimalPoint(l.video_s.toFixed(3)) })}</span>
                    <Button variant="ghost" size="sm" onClick={() => props.seek(l.video_s)}>
                      {t('show')}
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
                      {t('replace')}
                    </Button>
                    <Button variant="ghost" size="sm" disabled={locked} onClick={() => change(withoutLandmark(draft, i))}>
                      {t('remove')}
                    </Button>
                  </li>
                ))}
              </ul>
              <div className="screen-actions">
                <Button variant="outline" size="sm" onClick={props.chooseAnotherSpot} disabled={locked}>
                  {t('checkAnother')}
                </Button>
                {current && preview?.sync ? (
                  <Button size="sm" onClick={() => setStep('mark')}>
                    {t('markRealLine')}
                  </Button>
                ) : null}
              </div>
            </>
          ) : null}
        </div>
      ) : (
        <div className="correction-step">
          <h3 className="correction-step-title">{t('markTitle')}</h3>
          <p className="hint-line">{t('markHint')}</p>
          {lapSelect}
          <div className="screen-actions">
            <Button disabled={lap === null || !hasSync || refusal !== null || busy || locked} onClick={mark} title={refusal ?? undefined}>
              {correction.running ? t('checkingLine') : t('lineHere')}
            </Button>
            <Button variant="outline" onClick={() => setStep('match')}>
              {t('backToMatching')}
            </Button>
          </div>
          {refusal ? <p className="muted correction-refusal">{refusal}</p> : null}
          {hasSync && preview?.line_error ? <p className="screen-error">{preview.line_error}</p> : null}
          {draft.line_marks.length > 0 ? (
            <>
              <h4 className="correction-list-title">{t('marks')}</h4>
              <ul className="correction-list">
                {draft.line_marks.map((m) => (
                  <li key={m.lap_number}>
                    <span className="num">{t('at', { lap: labelOf(m.lap_number), time: decimalPoint(m.video_s.toFixed(3)) })}</span>
                    <Button variant="ghost" size="sm" onClick={() => props.seek(m.video_s)}>
                      {t('show')}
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
                      {t('replace')}
                    </Button>
                    <Button variant="ghost" size="sm" disabled={locked} onClick={() => change(withoutMark(draft, m.lap_number))}>
                      {t('remove')}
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
          {t('reviewCorrection')}
        </Button>
      ) : null}

      {correction.proposal ? <p className="correction-status" role="status">{proposalLine(correction.proposal)}</p> : null}
      {props.saving ? <p className="muted">{t('savingDraft')}</p> : null}
      {submitError ? (
        <p className="screen-error" role="alert">
          {submitError}
        </p>
      ) : null}
      {submitted ? (
        <div className="correction-done">
          <p>{t('saved')}</p>
          <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void refresh()}>
            {refreshing ? t('refreshing') : t('refresh')}
          </Button>
          {refreshError ? <p className="screen-error">{refreshError}</p> : null}
        </div>
      ) : null}

      <details className="correction-pictures">
        <summary>{t('pictures')}</summary>
        <div className="correction-picture-row">
          {laps
            .filter((l) => l.predicted)
            .map((l) => (
              <button
                key={l.lap_number}
                type="button"
                className="correction-picture"
                aria-label={t('showCrossing', { lap: l.label })}
                disabled={l.crossing_s === null || l.picture === 'loading'}
                onClick={() => l.crossing_s !== null && props.seek(l.crossing_s)}
              >
                {l.crossing_s === null ? (
                  <span className="muted">{t('outsideVideo')}</span>
                ) : l.picture === 'loading' ? (
                  <span className="muted">{t('pictureLoading')}</span>
                ) : l.picture ? (
                  <img src={l.picture} alt="" />
                ) : (
                  <span className="muted">{t('noPicture')}</span>
                )}
                <span>{l.label}</span>
              </button>
            ))}
        </div>
      </details>

      <div className="screen-actions">
        <Button variant="outline" onClick={props.onClose}>
          {t('backToAlignment')}
        </Button>
        <Button variant="ghost" onClick={props.onClose}>
          {t('cancel')}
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
  const t = useT('desktop.correctionGuide');
  return (
    <div className="correction-step">
      <h3 className="correction-step-title">{t('reviewTitle')}</h3>
      <dl className="track-facts">
        <div className="track-fact">
          <dt>{t('currentLine')}</dt>
          <dd className="num">{p.currentLine ? t('direction', { heading: decimalPoint(p.currentLine.heading_deg.toFixed(1)) }) : t('none')}</dd>
        </div>
        <div className="track-fact">
          <dt>{t('proposedLine')}</dt>
          <dd className="num">{t('proposed', { heading: decimalPoint(p.measuredHeading.toFixed(1)), width: decimalPoint(p.width.toFixed(1)) })}</dd>
        </div>
        <div className="track-fact">
          <dt>{t('movement')}</dt>
          <dd>{p.movement}</dd>
        </div>
        <div className="track-fact">
          <dt>{t('agreement')}</dt>
          <dd className="num">{p.agreement}</dd>
        </div>
      </dl>
      <div className="correction-angle" role="group" aria-label={t('angle')}>
        <span className="track-fact">{t('angle')}</span>
        {ANGLE_STEPS.map((step) => (
          <Button
            key={step}
            variant="outline"
            size="sm"
            aria-label={t('turn', { step: decimalPoint(signed(step, step % 1 === 0 ? 0 : 1)) })}
            disabled={p.locked || !stepAllowed(p.rotation, step)}
            onClick={() => p.turn(p.rotation + step)}
          >
            {`${decimalPoint(signed(step, step % 1 === 0 ? 0 : 1))}°`}
          </Button>
        ))}
        <span className="num correction-angle-value">{angleValue(p.rotation)}</span>
        <Button variant="ghost" size="sm" disabled={p.locked || p.rotation === 0} onClick={() => p.turn(0)}>
          {t('square')}
        </Button>
      </div>
      <p className="muted">{angleSentence(p.rotation)}</p>
      <p className="hint-line">
        {t('reviewHint')}
      </p>
      {p.noTrack ? <p className="screen-error">{t('noTrack')}</p> : null}
      <div className="screen-actions">
        <Button disabled={!p.canSubmit} onClick={p.submit}>
          {p.submitting ? t('submitting') : t('submit')}
        </Button>
        <Button variant="outline" onClick={p.onEdit} disabled={p.locked}>
          {t('editMatches')}
        </Button>
      </div>
    </div>
  );
}
