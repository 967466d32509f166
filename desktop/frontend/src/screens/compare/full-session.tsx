// The full-session replay: the compared laps' sessions on one wall clock, each kart entering
// at its real start time, with standings and race phases when the sessions are races.
import { useEffect, useMemo, useRef, useState } from 'react';
import { KartLayer } from '@/components/map/kart-layer';
import { useMapRotation } from '@/components/map/rotation';
import { addShift, isZero, NO_SHIFT, useGpsShifts, type Shift, type ShiftEntry } from '@/lib/map/gps-shifts';
import { AdjustPanel, RotationPanel, type AdjustTarget } from './map';
import { ServiceMap } from '@/components/map/service-map';
import { TransportBar } from '@/components/replay/transport-bar';
import { api } from '@/lib/backend/api-client';
import { fitProjection } from '@/lib/map/geometry';
import { kartTrack, mercator } from '@/lib/map/kart-canvas';
import { stroke, useLineSettings } from '@/lib/map/strokes';
import { fixed } from '@/lib/format/numbers';
import { lapLabels, lapNumberLabel } from '@/lib/format/sessions';
import { readOneOf, writeText } from '@/lib/storage';
import { createReplayClock, useClock, useClockKeys, type ReplayClock } from '@/lib/replay/clock';
import { nearestIndex } from '@/lib/replay/onboard';
import { readSmooth } from '@/lib/replay/resample';
import { dropOutliers, KART_HZ, resampleTrack } from '@/lib/map/kart-track';
import { Button } from '@/components/ui/button';
import { SmoothSwitch } from '@/components/replay/smooth-switch';
import {
  applyPreRace,
  gapText,
  legendGap,
  kartBands,
  kartPhases,
  kartPhaseTag,
  progressTable,
  racePhase,
  standings,
  type KartPhases,
  type KartPoint,
  type ProgressTable,
  type StandingRow,
} from '@/lib/replay/race';
import type { Band } from '@/lib/replay/timeline';
import { eligible, MAX_KARTS, notRealTime, unavailableSentences, type ContextMember, type SelectionContext } from './scope-model';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { decimalPoint } from '@/lib/format/locale-numbers';

const SMOOTHED = ['lat', 'lon', 'speed', 'rpm', 'dist'];
const KART_COLOURS = ['#2563eb', '#dc2626', '#16a34a', '#d97706', '#7c3aed', '#0891b2'];
const VIEW_KEY = 'velmora.replayStandingsView';
type View = 'sparklines' | 'dials' | 'numbers';

interface GpsPoint extends KartPoint {
  speed?: number | null;
  rpm?: number | null;
}

interface Kart {
  member: ContextMember;
  colour: string;
  offset: number;
  points: GpsPoint[];
  times: number[];
  table: ProgressTable;
  phases: KartPhases | null;
  laps: { lap_number: number; lap_type?: string | null }[];
  maxSpeed: number;
  maxRpm: number;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'unavailable' } | { state: 'ready'; karts: Kart[]; anchorMs: number; dropped: number; c: number };

export function FullSessionReplay({ context, trackId, onLaps }: { context: SelectionContext; trackId?: string | null; onLaps(): void }) {
  const tf = useT('desktop.fullSession');
  const members = context.members ?? [];
  const good = members.filter(eligible);
  const included = good.slice(0, MAX_KARTS);
  const key = included.map((m) => m.session_id).join(',');
  const [load, setLoad] = useState<Load>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    Promise.all(
      included.map((m) =>
        Promise.all([
          api.json<{ gps_start_utc?: string | null; points?: GpsPoint[] }>(`/sessions/${encodeURIComponent(m.session_id)}/gps-track`, 'Could not load replay data', { query: { v: 2 } }),
          api.getSession<{ laps?: { lap_number: number; lap_type?: string | null }[] }>(m.session_id).then((s) => s.laps ?? [], () => []),
        ]),
      ),
    ).then(
      (answers) => {
        if (!live) return;
        const usable = answers
          // A wild fix far from the circuit would stretch the map, the distances and the
          // standings: the karts run on their tracks without it.
          .map(([track, laps], i) => ({ member: included[i]!, start: track.gps_start_utc ? Date.parse(track.gps_start_utc) : NaN, points: dropOutliers(track.points ?? []), laps }))
          .filter((k) => k.points.length > 0 && Number.isFinite(k.start));
        if (usable.length < 2) {
          setLoad({ state: 'unavailable' });
          return;
        }
        const anchorMs = Math.min(...usable.map((k) => k.start));
        const karts: Kart[] = usable.map((k) => {
          const offset = (k.start - anchorMs) / 1000;
          const table = progressTable(k.points, offset);
          return {
            member: k.member,
            colour: KART_COLOURS[included.indexOf(k.member)] ?? '#888',
            offset,
            points: k.points,
            times: k.points.map((p) => p.elapsed_s),
            table,
            phases: kartPhases(kartBands(k.points, offset)),
            laps: k.laps,
            maxSpeed: Math.max(0, ...k.points.map((p) => (typeof p.speed === 'number' ? p.speed : 0))),
            maxRpm: Math.max(0, ...k.points.map((p) => (typeof p.rpm === 'number' ? p.rpm : 0))),
          };
        });
        const c = applyPreRace(karts.map((k) => k.table));
        setLoad({ state: 'ready', karts, anchorMs, dropped: included.length - karts.length, c });
      },
      () => live && setLoad({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names the included sessions, whose list is new on every render
  }, [key]);

  if (load.state === 'loading') return <p role="status">{tf('loading')}</p>;
  if (load.state === 'failed') return <p role="alert">{tf('failed')}</p>;
  if (load.state === 'unavailable') {
    // Fewer than two karts with a GPS track: the replay is unavailable as it is without two
    // eligible sessions, and the lap comparison is one button away.
    return (
      <div role="alert" className="compare-scope-alert">
        {unavailableSentences(context, false, tf).map((s, i) => (
          <p key={i}>{s}</p>
        ))}
        <Button variant="outline" size="sm" onClick={onLaps}>
          {tf('compareInstead')}
        </Button>
      </div>
    );
  }
  const notes = [
    ...members.filter((m) => !eligible(m)).map((m) => notRealTime(m, tf)),
    // A session may stand among both the members and the exclusions: one sentence per session.
    ...(context.exclusions ?? []).filter((e, i, all) => !members.some((m) => m.session_id === e.session_id) && all.findIndex((x) => x.session_id === e.session_id) === i).map((m) => notRealTime(m, tf)),
    load.dropped > 0 ? tf('droppedKarts', counted(load.dropped)) : '',
    good.length > MAX_KARTS ? tf('moreKarts', counted(good.length - MAX_KARTS)) : '',
  ].filter((s) => s !== '');
  return <Replay karts={load.karts} anchorMs={load.anchorMs} c={load.c} note={notes.join(' ')} trackId={trackId} />;
}

function raceBands(karts: readonly Kart[], leaderAt: (t: number) => number): Band[] {
  const first = Math.min(...karts.map((k) => k.offset + (k.points[0]?.elapsed_s ?? 0)));
  const last = Math.max(...karts.map((k) => k.offset + (k.points[k.points.length - 1]?.elapsed_s ?? 0)));
  if (!(last - first > 1e-6)) return [];
  const runs: { kart: number; from: number; to: number }[] = [];
  for (let t = first; t <= last + 1e-9; t += 0.5) {
    const k = leaderAt(t);
    const run = runs[runs.length - 1];
    if (run && run.kart === k) run.to = Math.min(t + 0.5, last);
    else runs.push({ kart: k, from: t, to: Math.min(t + 0.5, last) });
  }
  const out: Band[] = [];
  for (const run of runs) {
    const own = karts[run.kart]!.phases?.bands ?? [];
    const pieces = own.filter((b) => b.end > run.from && b.start < run.to).map((b) => ({ ...b, start: Math.max(b.start, run.from), end: Math.min(b.end, run.to) }));
    if (pieces.length) pieces[pieces.length - 1]!.end = run.to;
    for (const p of pieces) {
      const prev = out[out.length - 1];
      if (prev && prev.role === p.role && prev.lap === p.lap && Math.abs(prev.end - p.start) < 1e-6) prev.end = p.end;
      else out.push(p);
    }
  }
  return out;
}

function Replay({ karts, anchorMs, c, note, trackId }: { karts: Kart[]; anchorMs: number; c: number; note: string; trackId?: string | null }) {
  const tf = useT('desktop.fullSession');
  const clock = useMemo(createReplayClock, []);
  const length = Math.max(...karts.map((k) => k.offset + (k.points[k.points.length - 1]?.elapsed_s ?? 0)));
  useEffect(() => clock.setLength(length), [clock, length]);
  useEffect(() => () => clock.stop(), [clock]);
  useClockKeys(clock, 10, true);
  const race = karts.some((k) => k.member.session_type === 'race' || k.member.session_type === 'heat');
  const zones = new Set(karts.map((k) => k.member.track_time_zone ?? null));
  const zone = zones.size === 1 ? [...zones][0] : null;
  const bands = useMemo(() => {
    const leaderAt = (t: number) => {
      const anyRacing = karts.some((k) => k.table.hasRacing);
      let best = -1;
      let bestP = -Infinity;
      let bestActive = false;
      karts.forEach((k, i) => {
        if (anyRacing && !k.table.hasRacing) return;
        const { progress, active } = progressAtSafe(k.table, t);
        if (progress > bestP || (progress === bestP && active && !bestActive)) {
          best = i;
          bestP = progress;
          bestActive = active;
        }
      });
      return Math.max(0, best);
    };
    return race ? raceBands(karts, leaderAt) : [];
  }, [karts, race]);
  const greenLap = bands.some((b) => b.role === 'formation') ? bands.find((b) => b.role === 'racing')?.lap : undefined;
  const chequeredLap = bands[bands.length - 1]?.role === 'in_lap' ? [...bands].reverse().find((b) => b.role === 'racing')?.lap : undefined;
  const flagTimes = {
    green: greenLap === undefined ? null : (bands.find((b) => b.lap === greenLap)?.start ?? null),
    chequered: chequeredLap === undefined ? null : ([...bands].reverse().find((b) => b.lap === chequeredLap)?.end ?? null),
  };
  const sessionType = race ? 'race' : (karts[0]?.member.session_type ?? null);
  const active = useClock(clock, (s) => s.isActive);
  // The map and the readouts may glide between the 10 Hz fixes; standings keep the raw trace.
  const [smooth, setSmooth] = useState(readSmooth);
  const shown = useMemo(
    () =>
      smooth
        ? karts.map((k) => {
            const points = resampleTrack(k.points, KART_HZ, SMOOTHED);
            return { ...k, points, times: points.map((p) => p.elapsed_s) };
          })
        : karts,
    [karts, smooth],
  );
  return (
    <div className="full-session-replay">
      {note ? <p className="muted">{note}</p> : null}
      <LeaderLegend clock={clock} karts={karts} race={race} c={c} />
      <div className="full-session-body">
        <KartMap clock={clock} karts={shown} trackId={trackId} />
        <Readouts clock={clock} karts={shown} race={race} c={c} />
      </div>
      <SmoothSwitch className="full-session-smooth" on={smooth} onChange={setSmooth} />
      {race ? <RaceBanner clock={clock} bands={bands} green={flagTimes.green} karts={karts} /> : null}
      <TransportBar
        clock={clock}
        length={length}
        {...(race ? { bands, flagTimes, sessionType } : { trackClock: { anchorMs, zone }, sessionType })}
      />
      {active ? <p className="muted small">{tf('sharedClock')}</p> : null}
    </div>
  );
}

function progressAtSafe(t: ProgressTable, wall: number) {
  const n = t.wall.length;
  if (n === 0 || wall < t.wall[0]!) return { progress: 0, active: false };
  let i = nearestIndex(t.wall, wall);
  if (t.wall[i]! > wall && i > 0) i -= 1;
  return { progress: t.progress[i]!, active: wall <= t.wall[n - 1]! };
}

function presentSample(k: Kart, t: number): GpsPoint | null {
  const local = t - k.offset;
  const first = k.times[0];
  const last = k.times[k.times.length - 1];
  if (first === undefined || last === undefined || local < first - 0.5 || local > last + 0.5) return null;
  return k.points[nearestIndex(k.times, local)] ?? null;
}

function useSampledTime(clock: ReplayClock): number {
  // Standings follow the clock at most every 100 ms while it plays.
  const time = useClock(clock, (s) => s.time);
  const playing = useClock(clock, (s) => s.isPlaying);
  const [sampled, setSampled] = useState(time);
  const last = useRef(0);
  useEffect(() => {
    const now = performance.now();
    if (!playing || now - last.current >= 100) {
      last.current = now;
      setSampled(time);
    }
  }, [time, playing]);
  return sampled;
}

// The compared laps' sessions with, in race mode, each one's gap to the leader at this moment.
function LeaderLegend({ clock, karts, race, c }: { clock: ReplayClock; karts: Kart[]; race: boolean; c: number }) {
  const tf = useT('desktop.fullSession');
  const tr = useT('desktop.replayRace');
  const t = useSampledTime(clock);
  const previous = useRef<number[] | null>(null);
  const cohort = karts.map((k) => k.member.session_id).join(',');
  const cohortRef = useRef(cohort);
  if (cohortRef.current !== cohort) {
    cohortRef.current = cohort;
    previous.current = null;
  }
  const rows = race ? standings(karts.map((k) => k.table), t, previous.current, c) : null;
  if (rows) previous.current = rows.map((r) => r.kart);
  return (
    <ul className="full-session-legend" aria-label={tf('compared')}>
      {karts.map((k, i) => {
        const gap = rows ? legendGap(rows.find((r) => r.kart === i), tr) : null;
        return (
          <li key={k.member.session_id} data-kart={k.member.session_id}>
            <span className="kart-colour" style={{ background: k.colour }} aria-hidden />
            <span>{k.member.driver_short_name ?? '-'}</span>
            {gap ? (
              <span className={`gap ${gap.tone === 'ahead' ? 'ahead' : gap.tone === 'behind' ? 'behind' : 'even'} mono`} title={tf('gapTitle')}>
                {gap.text}
              </span>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

function Readouts({ clock, karts, race, c }: { clock: ReplayClock; karts: Kart[]; race: boolean; c: number }) {
  const tf = useT('desktop.fullSession');
  const tr = useT('desktop.replayRace');
  const t = useSampledTime(clock);
  const [view, setView] = useState<View>(() => readOneOf(VIEW_KEY, ['sparklines', 'dials', 'numbers'] as const, 'sparklines'));
  const previous = useRef<number[] | null>(null);
  const cohort = karts.map((k) => k.member.session_id).join(',');
  const cohortRef = useRef(cohort);
  if (cohortRef.current !== cohort) {
    cohortRef.current = cohort;
    previous.current = null;
  }
  const rows: StandingRow[] = race ? standings(karts.map((k) => k.table), t, previous.current, c) : karts.map((_, i) => ({ kart: i, position: i + 1, lapsBehind: 0, gap: null, active: true }));
  if (race) previous.current = rows.map((r) => r.kart);
  return (
    <div className="full-session-readouts">
      <div className="segmented segmented-sm" role="radiogroup" aria-label={tf('readoutView')}>
        {(['sparklines', 'dials', 'numbers'] as const).map((v) => (
          <button
            key={v}
            type="button"
            role="radio"
            aria-checked={view === v}
            onClick={() => {
              setView(v);
              writeText(VIEW_KEY, v);
            }}
          >
            {tf(v)}
          </button>
        ))}
      </div>
      {rows.map((row) => {
        const k = karts[row.kart]!;
        const s = presentSample(k, t);
        const labels = lapLabels(k.laps);
        const lapIdx = s ? k.laps.findIndex((l) => l.lap_number === s.lap_number) : -1;
        const lapLabel = lapIdx >= 0 ? labels[lapIdx]!.full : s ? lapNumberLabel(s.lap_number) : '-';
        const lapStart = s ? k.points.find((p) => p.lap_number === s.lap_number)?.elapsed_s : undefined;
        const lapTime = s && lapStart !== undefined ? lapClock(s.elapsed_s - lapStart) : '-';
        const tag = race ? kartPhaseTag(k.phases, t, tr) : null;
        const speed = s && typeof s.speed === 'number' ? decimalPoint(fixed(s.speed, 1)) : '-';
        const rpm = s && typeof s.rpm === 'number' ? String(Math.round(s.rpm)) : '-';
        const header = view === 'numbers' ? (race ? tf('max', { speed: decimalPoint(fixed(k.maxSpeed, 1)) }) : '') : race && tag ? lapTime : s ? `${lapLabel} ${lapTime}` : '-';
        return (
          <article key={k.member.session_id} className="kart-readout" data-kart={k.member.session_id}>
            <header>
              <span className="kart-colour" style={{ background: k.colour }} aria-hidden />
              <strong>{k.member.driver_short_name ?? '-'}</strong>
              {race ? <span className="mono">{gapText(row, tr)}</span> : null}
              {race && tag ? (
                <span className="kart-phase" title={tf('phaseTitle')}>
                  {tag}
                </span>
              ) : null}
              <span className="muted small">{header}</span>
            </header>
            <div className="kart-values">
              <span>
                {tf('speed')} <strong className="mono">{speed}</strong> km/h
                {view === 'sparklines' ? <Sparkline values={recent(k, t, 'speed')} colour={k.colour} /> : null}
                {view === 'dials' ? <Dial fraction={s && typeof s.speed === 'number' && k.maxSpeed > 0 ? s.speed / k.maxSpeed : 0} label="km/h" /> : null}
              </span>
              <span>
                RPM <strong className="mono">{rpm}</strong>
                {view === 'sparklines' ? <Sparkline values={recent(k, t, 'rpm')} colour={k.colour} /> : null}
                {view === 'dials' ? <Dial fraction={s && typeof s.rpm === 'number' && k.maxRpm > 0 ? s.rpm / k.maxRpm : 0} label="RPM" /> : null}
              </span>
              {view === 'numbers' && race ? (
                <span>
                  {tf('thisLap')} <strong className="mono">{lapTime}</strong>
                  {tag ? '' : ` ${lapLabel}`}
                </span>
              ) : null}
            </div>
          </article>
        );
      })}
    </div>
  );
}

// The last 10 s of a channel: every ceil(count / 48)-th sample and the last one, finite only.
function recent(k: Kart, t: number, key: 'speed' | 'rpm'): number[] {
  const local = t - k.offset;
  const window = k.points.filter((p) => p.elapsed_s >= local - 10 && p.elapsed_s <= local);
  const step = Math.max(1, Math.ceil(window.length / 48));
  const picked = window.filter((_, i) => i % step === 0 || i === window.length - 1);
  return picked.map((p) => p[key]).filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
}

function Sparkline({ values, colour }: { values: number[]; colour: string }) {
  if (values.length < 2) return null;
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const span = hi - lo || 1;
  const points = values.map((v, i) => `${((i / (values.length - 1)) * 100).toFixed(1)},${(20 - ((v - lo) / span) * 20).toFixed(1)}`).join(' ');
  return (
    <svg width={100} height={20} viewBox="0 0 100 20" aria-hidden className="kart-sparkline">
      <polyline points={points} fill="none" stroke={colour} strokeWidth={1.5} />
    </svg>
  );
}

function Dial({ fraction, label }: { fraction: number; label: string }) {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  const at = (q: number) => {
    const a = Math.PI * (1 - q);
    return { x: 32 + 26 * Math.cos(a), y: 32 - 26 * Math.sin(a) };
  };
  const end = at(f);
  return (
    <svg width={64} height={36} viewBox="0 0 64 36" role="img" aria-label={label}>
      <path d="M6 32 A26 26 0 0 1 58 32" fill="none" stroke="rgba(127,127,127,0.3)" strokeWidth={4} />
      {[0, 0.25, 0.5, 0.75, 1].map((q) => {
        const p = at(q);
        return <circle key={q} cx={p.x} cy={p.y} r={1} fill="currentColor" />;
      })}
      <line x1={32} y1={32} x2={end.x} y2={end.y} stroke="currentColor" strokeWidth={2} />
    </svg>
  );
}

function lapClock(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${m}:${decimalPoint(s.toFixed(1).padStart(4, '0'))}`;
}

function RaceBanner({ clock, bands, green, karts }: { clock: ReplayClock; bands: Band[]; green: number | null; karts: Kart[] }) {
  const t = useSampledTime(clock);
  const finishes = karts.map((k) => k.phases?.finish).filter((f): f is number => typeof f === 'number');
  const tr = useT('desktop.replayRace');
  const phase = racePhase(bands, t, green, finishes, tr);
  return phase ? (
    <p className="race-phase" role="status">
      {phase}
    </p>
  ) : null;
}

// The karts on the satellite map, their traces and tails on the kart canvas layer; without the
// map service, the drawing below. The rotation control turns the map's camera and the "Adjust
// GPS" panel moves one kart's recording at a time.
function KartMap({ clock, karts, trackId }: { clock: ReplayClock; karts: Kart[]; trackId?: string | null }) {
  const tf = useT('desktop.fullSession');
  const settings = useLineSettings();
  const ids = useMemo(() => karts.map((k) => k.member.session_id), [karts]);
  const shifts = useGpsShifts(ids);
  const [pending, setPending] = useState<ReadonlyMap<string, Shift>>(new Map());
  const [adjusting, setAdjusting] = useState(false);
  const rotation = useMapRotation(trackId ?? null);
  // Each recording is drawn at the track's shift plus its pending, else saved, own shift.
  const drawnKey = ids.map((id) => `${id}:${JSON.stringify(drawnShift(shifts.entries.get(id), pending.get(id)))}`).join('|');
  const drawn = useMemo(
    () => karts.map((k) => ({ ...k, points: shiftedPoints(k.points, drawnShift(shifts.entries.get(k.member.session_id), pending.get(k.member.session_id))) })),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the shifts enter through their key
    [karts, drawnKey],
  );
  // The view fits the saved places; the arrows move a kart within it without moving the view.
  const savedKey = ids.map((id) => `${id}:${JSON.stringify(shifts.entries.get(id) ?? null)}`).join('|');
  const fit = useMemo(
    () => karts.flatMap((k) => shiftedPoints(k.points, drawnShift(shifts.entries.get(k.member.session_id), undefined))),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the saved shifts enter through their key
    [karts, savedKey],
  );
  const all = useMemo(() => karts.flatMap((k) => k.points), [karts]);
  const origin = useMemo<[number, number]>(() => (all[0] ? mercator(all[0].lat, all[0].lon) : [0.5, 0.5]), [all]);
  const tracks = useMemo(() => drawn.map((k) => kartTrack(k.member.session_id, k.colour, k.offset, k.points, origin)), [drawn, origin]);
  const line = stroke('sessionCanvas', settings);
  const lineStroke = useMemo(() => ({ width: line.width, opacity: line.opacity }), [line.width, line.opacity]);
  const scene = useMemo(() => ({ lines: [] }), []);
  // "Reset to track" fits the karts again as well as going back to the stored rotation.
  const [resets, setResets] = useState(0);
  const fitKey = `${karts.map((k) => `${k.points.length}:${Math.round(k.offset)}`).join('|')}#${savedKey}#${resets}`;
  const targets = useMemo<AdjustTarget[]>(
    () =>
      karts
        .filter((k) => shifts.entries.has(k.member.session_id))
        .map((k, i) => ({ session: k.member.session_id, label: k.member.driver_short_name || `Driver ${i + 1}`, colours: [k.colour], latitude: k.points[0]?.lat ?? 0 })),
    [karts, shifts.entries],
  );
  if (all.length < 2) return <KartDrawing clock={clock} karts={drawn} rotation={rotation.deg} />;
  return (
    <div className="replay-map">
      <ServiceMap
        mapId="track-map"
        label={tf('mapLabel')}
        className="replay-service-map"
        zoom={15}
        center={all[0]}
        scene={scene}
        fit={fit}
        fitKey={fitKey}
        fitPadding={50}
        bearing={rotation.deg}
        onBearing={rotation.set}
        fallback={<KartDrawing clock={clock} karts={drawn} rotation={rotation.deg} />}
        above={(map) => <KartLayer map={map} karts={tracks} origin={origin} clock={clock} stroke={lineStroke} />}
      />
      {adjusting ? (
        <AdjustPanel
          laps={[]}
          targets={targets}
          colours={NO_COLOURS}
          lapLabels={NO_COLOURS}
          shifts={shifts.entries}
          pending={pending}
          rotation={rotation.deg}
          onPending={setPending}
          onSave={shifts.save}
          onClose={() => {
            setPending(new Map());
            setAdjusting(false);
          }}
        />
      ) : (
        <RotationPanel
          rotation={rotation.deg}
          onTurn={(by) => rotation.set(rotation.deg + by)}
          onSet={rotation.set}
          onReset={() => {
            rotation.reset();
            setResets((n) => n + 1);
          }}
          canAdjust={targets.length > 0}
          onAdjust={() => setAdjusting(true)}
        />
      )}
    </div>
  );
}

const NO_COLOURS: ReadonlyMap<string, string> = new Map();

function drawnShift(entry: ShiftEntry | undefined, pending: Shift | undefined): Shift {
  return entry ? addShift(entry.track, pending ?? entry.own) : NO_SHIFT;
}

function shiftedPoints<T extends { lat: number; lon: number }>(points: readonly T[], shift: Shift): T[] {
  return isZero(shift) ? (points as T[]) : points.map((p) => ({ ...p, lat: p.lat + shift.lat, lon: p.lon + shift.lon }));
}

function KartDrawing({ clock, karts, rotation = 0 }: { clock: ReplayClock; karts: Kart[]; rotation?: number }) {
  const tf = useT('desktop.fullSession');
  const t = useClock(clock, (s) => s.time);
  const W = 480;
  const H = 320;
  const projection = useMemo(() => {
    const all = karts.flatMap((k) => k.points);
    return fitProjection(all, all[0] ?? { lat: 0, lon: 0 }, W, H, 20, rotation);
  }, [karts, rotation]);
  return (
    <svg className="full-session-map" viewBox={`0 0 ${W} ${H}`} role="img" aria-label={tf('mapLabel')}>
      {karts.map((k) => (
        <polyline
          key={k.member.session_id}
          fill="none"
          stroke={k.colour}
          strokeOpacity={0.35}
          strokeWidth={1.5}
          points={k.points
            .map((p) => {
              const q = projection.project(p);
              return `${q.x.toFixed(1)},${q.y.toFixed(1)}`;
            })
            .join(' ')}
        />
      ))}
      {karts.map((k) => {
        const s = presentSample(k, t);
        if (!s) return null;
        const q = projection.project(s);
        return <circle key={k.member.session_id} cx={q.x} cy={q.y} r={5} fill={k.colour} data-kart={k.member.session_id} />;
      })}
    </svg>
  );
}
