// The comparison's map: every visible lap's GPS trace in its colour, the track's sector
// boundaries, the segment on the first lap, and one marker per lap at the cursor, on the map
// service's satellite imagery; without the service, drawn as an outline of our own.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Maximize2, Minimize2, RotateCcw, RotateCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { Button } from '@/components/ui/button';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import { useT } from '@/lib/i18n/provider';
import { addShift, differs, isZero, listLabels, NO_SHIFT, stepShift, type Shift, type ShiftEntry } from '@/lib/map/gps-shifts';
import type { Range } from './chart-model';
import { useCursor, type CursorStore } from './cursor';
import { axisValue, nearestSample, type AlignBy, type CompareLap, type ComparePoint } from './model';
import { beginPath, pathPoint, pathText } from './plot-path';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { lineEnds, type LatLon } from '@/lib/map/geometry';
import type { MapLine, MapTag } from '@/lib/map/scene';
import { stroke, useLineSettings } from '@/lib/map/strokes';

const METRES_PER_DEGREE = 111_320;
const PADDING = 40;
const BOUNDARY_HALF_M = 12;
const ROTATION_SAVE_MS = 400;

export interface Boundary {
  lat: number;
  lon: number;
  heading: number | null;
}

export function readBoundaries(value: unknown): Boundary[] {
  const list = value && typeof value === 'object' ? (value as { boundaries?: unknown }).boundaries : null;
  if (!Array.isArray(list)) return [];
  return list.flatMap((b) => {
    if (!b || typeof b !== 'object') return [];
    const o = b as Record<string, unknown>;
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const lat = num(o.lat);
    const lon = num(o.lon);
    return lat === null || lon === null ? [] : [{ lat, lon, heading: num(o.heading) }];
  });
}

// Plane metres around a latitude, turned by the rotation; y grows downwards.
// The points come as two columns, so that fitting ten laps makes no object per point.
export function makeProjector(lats: ArrayLike<number>, lons: ArrayLike<number>, width: number, height: number, rotationDeg: number) {
  const count = lats.length;
  if (count === 0) return null;
  let latSum = 0;
  for (let i = 0; i < count; i += 1) latSum += lats[i]!;
  const lat0 = latSum / count;
  const k = Math.cos((lat0 * Math.PI) / 180);
  const a = (rotationDeg * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const plane = (lat: number, lon: number) => {
    const e = lon * k * METRES_PER_DEGREE;
    const n = lat * METRES_PER_DEGREE;
    return { x: e * cos - n * sin, y: -(e * sin + n * cos) };
  };
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < count; i += 1) {
    const e = lons[i]! * k * METRES_PER_DEGREE;
    const n = lats[i]! * METRES_PER_DEGREE;
    const x = e * cos - n * sin;
    const y = -(e * sin + n * cos);
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  const spanX = Math.max(maxX - minX, 1e-9);
  const spanY = Math.max(maxY - minY, 1e-9);
  const pad = Math.min(PADDING, width / 4, height / 4);
  const scale = Math.min((width - 2 * pad) / spanX, (height - 2 * pad) / spanY);
  const offX = (width - spanX * scale) / 2;
  const offY = (height - spanY * scale) / 2;
  return {
    metresPerPixel: 1 / scale,
    at(lat: number, lon: number) {
      const q = plane(lat, lon);
      return { x: offX + (q.x - minX) * scale, y: offY + (q.y - minY) * scale };
    },
    // The path through GPS points, in pixels.
    path(points: readonly { gps_lat: number; gps_lon: number }[]): string {
      beginPath();
      for (let i = 0; i < points.length; i += 1) {
        const p = points[i]!;
        const e = p.gps_lon * k * METRES_PER_DEGREE;
        const n = p.gps_lat * METRES_PER_DEGREE;
        pathPoint(offX + (e * cos - n * sin - minX) * scale, offY + (-(e * sin + n * cos) - minY) * scale);
      }
      return pathText();
    },
  };
}

type GpsPoint = ComparePoint & { gps_lat: number; gps_lon: number };

function hasGps(p: ComparePoint): p is GpsPoint {
  return p.gps_lat !== null && p.gps_lon !== null && Number.isFinite(p.gps_lat) && Number.isFinite(p.gps_lon) && !(p.gps_lat === 0 && p.gps_lon === 0);
}

export interface CompareMapProps {
  trackId: string;
  laps: readonly CompareLap[];
  colours: ReadonlyMap<string, string>;
  alignBy: AlignBy;
  cursor: CursorStore;
  segment: Range | null;
  expanded: boolean;
  onExpanded(expanded: boolean): void;
  // Shown under the expanded map: the replay's transport bar.
  footer?: ReactNode;
  shifts: ReadonlyMap<string, ShiftEntry>;
  lapLabels: ReadonlyMap<string, string>;
  onSaveShift(sessionId: string, own: Shift): Promise<void>;
}

export function CompareMap(props: CompareMapProps) {
  const { trackId, laps, colours, alignBy, cursor, segment } = props;
  const t = useT('sessions.page.trackMap');
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 300, height: 300 });
  const [rotation, setRotation] = useState(0);
  const [storedRotation, setStoredRotation] = useState(0);
  const [boundaries, setBoundaries] = useState<Boundary[]>([]);

  useEffect(() => {
    let live = true;
    api.trackViewPrefs(trackId).then(
      (prefs) => {
        const r = typeof prefs?.rotation_deg === 'number' && Number.isFinite(prefs.rotation_deg) ? prefs.rotation_deg : 0;
        if (!live) return;
        const stored = ((Math.round(r) % 360) + 360) % 360;
        setStoredRotation(stored);
        setRotation(stored);
      },
      () => {},
    );
    api.trackSectors(trackId).then(
      (s) => live && setBoundaries(readBoundaries(s)),
      () => live && setBoundaries([]),
    );
    return () => {
      live = false;
    };
  }, [trackId]);

  // The drawing fits the panel again whenever the panel is resized.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ width: Math.max(120, el.clientWidth), height: Math.max(120, el.clientHeight) });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, [props.expanded]);

  const [adjusting, setAdjusting] = useState(false);
  const [pending, setPending] = useState<ReadonlyMap<string, Shift>>(new Map());
  const rotationSave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const turn = (by: number) => {
    const next = (((rotation + by) % 360) + 360) % 360;
    setRotation(next);
    clearTimeout(rotationSave.current);
    // Stored a moment after the last turn; a failed write changes nothing on screen.
    rotationSave.current = setTimeout(() => {
      setStoredRotation(next);
      void api.saveTrackViewPrefs(trackId, next).catch(() => {});
    }, ROTATION_SAVE_MS);
  };
  useEffect(() => () => clearTimeout(rotationSave.current), []);

  // Each recording is drawn at the track's shift plus its pending, else saved, own shift.
  const drawnShift = (sessionId: string): Shift => {
    const e = props.shifts.get(sessionId);
    if (!e) return NO_SHIFT;
    return addShift(e.track, pending.get(sessionId) ?? e.own);
  };
  const shiftKey = laps.map((l) => `${l.session_id}:${JSON.stringify(drawnShift(l.session_id))}`).join('|');
  const gps = useMemo(
    () =>
      laps.map((lap) => {
        const shift = drawnShift(lap.session_id);
        const points = lap.data.filter(hasGps);
        return { lap, points: isZero(shift) ? points : points.map((p) => ({ ...p, gps_lat: p.gps_lat + shift.lat, gps_lon: p.gps_lon + shift.lon })) };
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the shifts enter through their key
    [laps, shiftKey],
  );
  const trackShift = laps.length > 0 ? (props.shifts.get(laps[0].session_id)?.track ?? NO_SHIFT) : NO_SHIFT;
  // The fit follows the visible laps, their saved shifts and the panel's size; the arrows of
  // the adjust panel move a line within it without moving the view.
  const savedKey = laps.map((l) => `${l.session_id}:${JSON.stringify(props.shifts.get(l.session_id) ?? null)}`).join('|');
  const projector = useMemo(
    () => {
      const lats: number[] = [];
      const lons: number[] = [];
      for (const lap of laps) {
        const e = props.shifts.get(lap.session_id);
        const shift = e ? addShift(e.track, e.own) : NO_SHIFT;
        for (const p of lap.data)
          if (hasGps(p)) {
            lats.push(p.gps_lat + shift.lat);
            lons.push(p.gps_lon + shift.lon);
          }
      }
      return makeProjector(lats, lons, size.width, size.height, rotation);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the saved shifts enter through their key
    [laps, savedKey, size.width, size.height, rotation],
  );
  const traces = useMemo(
    () =>
      projector
        ? gps
            .filter((g) => g.points.length >= 2)
            .map((g) => ({ id: g.lap.lap_id, d: projector.path(g.points) }))
        : [],
    [gps, projector],
  );
  const boundaryLines = useMemo(() => {
    if (!projector) return [];
    return boundaries.map((b, i) => {
      const c = projector.at(b.lat + trackShift.lat, b.lon + trackShift.lon);
      // Perpendicular to the direction of travel; the heading is degrees from north.
      const heading = ((b.heading ?? 0) + 90 - rotation) * (Math.PI / 180);
      const half = BOUNDARY_HALF_M / projector.metresPerPixel;
      const dx = Math.sin(heading) * half;
      const dy = -Math.cos(heading) * half;
      return { key: i, x1: c.x - dx, y1: c.y - dy, x2: c.x + dx, y2: c.y + dy };
    });
  }, [boundaries, projector, rotation, trackShift.lat, trackShift.lon]);
  const segmentPath = useMemo(() => {
    if (!projector || !segment || gps.length === 0) return null;
    const first = gps[0];
    const inside = first.points.filter((p) => {
      const x = axisValue(p, alignBy);
      return x >= segment.start && x <= segment.end;
    });
    if (inside.length < 2) return null;
    return projector.path(inside);
  }, [projector, segment, gps, alignBy]);

  const noGps = gps.every((g) => g.points.length === 0);
  const settings = useLineSettings();
  // The same lines in positions, for the satellite map; updated in place when they change.
  const serviceLines = useMemo(() => {
    const lap = stroke('compareLap', settings);
    const lines: MapLine[] = gps
      .filter((g) => g.points.length >= 2)
      .map((g) => ({ points: g.points.map((p) => ({ lat: p.gps_lat, lon: p.gps_lon })), color: colours.get(g.lap.lap_id) ?? '#ffffff', width: lap.width, opacity: lap.opacity }));
    for (const b of boundaries) {
      const [a, c] = lineEnds({ lat: b.lat + trackShift.lat, lon: b.lon + trackShift.lon, heading_deg: b.heading ?? 0, width_m: 2 * BOUNDARY_HALF_M });
      lines.push({ points: [a, c], color: '#ffffff', width: 2, opacity: 0.8 });
    }
    if (segment && gps.length > 0) {
      const inside = gps[0].points.filter((p) => {
        const x = axisValue(p, alignBy);
        return x >= segment.start && x <= segment.end;
      });
      if (inside.length >= 2) lines.push({ points: inside.map((p) => ({ lat: p.gps_lat, lon: p.gps_lon })), color: '#fbbf24', width: 7, opacity: 0.8 });
    }
    return lines;
  }, [gps, colours, boundaries, trackShift.lat, trackShift.lon, segment, alignBy, settings]);
  const svgStroke = stroke('compareLapSvg', settings);
  const fitPoints = useMemo(() => gps.flatMap((g) => g.points.map((p) => ({ lat: p.gps_lat, lon: p.gps_lon }))), [gps]);
  const drawing =
    noGps || !projector ? null : (
      <svg width={size.width} height={size.height} viewBox={`0 0 ${size.width} ${size.height}`} role="img" aria-label="Selected lap GPS traces">
        {traces.map((t) => (
          <path key={t.id} d={t.d} fill="none" stroke={colours.get(t.id)} strokeWidth={svgStroke.width} strokeOpacity={svgStroke.opacity} strokeLinejoin="round" />
        ))}
        {boundaryLines.map((l) => (
          <line key={l.key} className="compare-map-boundary" x1={l.x1} y1={l.y1} x2={l.x2} y2={l.y2} stroke="#fff" strokeWidth={2} opacity={0.8} />
        ))}
        {segmentPath ? <path className="compare-map-segment" d={segmentPath} fill="none" stroke="#fbbf24" strokeWidth={7} opacity={0.8} strokeLinecap="round" /> : null}
        <MapMarkers cursor={cursor} gps={gps} alignBy={alignBy} colours={colours} at={projector.at} />
      </svg>
    );
  return (
    <div className={props.expanded ? 'compare-map compare-map-expanded' : 'compare-map'}>
      <div className="compare-map-bar">
        {props.expanded ? (
          <button type="button" className="btn btn-outline btn-size-sm" onClick={() => props.onExpanded(false)}>
            <Minimize2 size={14} aria-hidden /> Exit fullscreen
          </button>
        ) : (
          <button type="button" className="btn btn-outline btn-size-sm" onClick={() => props.onExpanded(true)}>
            <Maximize2 size={14} aria-hidden /> {t('expandMap')}
          </button>
        )}
      </div>
      {props.expanded ? <Readout laps={laps} colours={colours} alignBy={alignBy} cursor={cursor} /> : null}
      <div className="compare-map-box" ref={box}>
        {!drawing ? (
          <p className="compare-empty">No GPS data available</p>
        ) : (
          <CompareServiceMap
            lines={serviceLines}
            fit={fitPoints}
            fitKey={`${savedKey}|${laps.map((l) => l.lap_id).join(',')}`}
            rotation={rotation}
            onBearing={(deg) => turn(deg - rotation)}
            cursor={cursor}
            gps={gps}
            alignBy={alignBy}
            colours={colours}
            drawing={drawing}
          />
        )}
      </div>
      {noGps ? null : adjusting ? (
        <AdjustPanel
          laps={laps}
          colours={colours}
          lapLabels={props.lapLabels}
          shifts={props.shifts}
          pending={pending}
          rotation={rotation}
          onPending={setPending}
          onSave={props.onSaveShift}
          onClose={() => {
            setPending(new Map());
            setAdjusting(false);
          }}
        />
      ) : (
        <RotationPanel rotation={rotation} onTurn={turn} onSet={(d) => turn(d - rotation)} onReset={() => setRotation(storedRotation)} canAdjust={laps.some((l) => props.shifts.has(l.session_id))} onAdjust={() => setAdjusting(true)} />
      )}
      {props.expanded ? props.footer : null}
    </div>
  );
}

export function RotationPanel(props: { rotation: number; onTurn(by: number): void; onSet(deg: number): void; onReset(): void; canAdjust: boolean; onAdjust(): void }) {
  const t = useT('sessions.page.trackMap');
  const [turned, setTurned] = useState(false);
  return (
    <div className="compare-map-rotation" role="group" aria-label={t('rotateMap')}>
      <span className="tag">{t('rotateMap')}</span>
      <button type="button" className="icon-button" aria-label={t('rotateLeft')} title={t('rotateLeft')} onClick={() => (props.onTurn(15), setTurned(true))}>
        <RotateCcw size={14} aria-hidden />
      </button>
      <Knob label={t('knob')} value={props.rotation} onChange={props.onSet} />
      <button type="button" className="icon-button" aria-label={t('rotateRight')} title={t('rotateRight')} onClick={() => (props.onTurn(-15), setTurned(true))}>
        <RotateCw size={14} aria-hidden />
      </button>
      {turned ? <span className="mono">{t('degrees', { deg: props.rotation })}</span> : null}
      <span className="muted">{t('hint')}</span>
      <Button variant="ghost" size="sm" title={t('resetToTrackTip')} onClick={props.onReset}>
        {t('resetToTrack')}
      </Button>
      {props.canAdjust ? (
        <Button variant="outline" size="sm" title={t('adjustTraceTip')} onClick={props.onAdjust}>
          {t('adjustTrace')}
        </Button>
      ) : null}
    </div>
  );
}

const KNOB = 36;

// A round slider of whole degrees; dragging turns it by the angle swept around its centre.
function Knob({ label, value, onChange }: { label: string; value: number; onChange(deg: number): void }) {
  const drag = useRef<{ angle: number; start: number } | null>(null);
  const angleAt = (e: { clientX: number; clientY: number }, el: Element) => {
    const r = el.getBoundingClientRect();
    const dx = e.clientX - (r.left + r.width / 2);
    const dy = e.clientY - (r.top + r.height / 2);
    if (Math.hypot(dx, dy) < 6) return null;
    return (Math.atan2(dy, dx) * 180) / Math.PI;
  };
  const norm = (d: number) => ((Math.round(d) % 360) + 360) % 360;
  const keys: Record<string, number> = { ArrowRight: -1, ArrowDown: -1, ArrowLeft: 1, ArrowUp: 1, PageUp: 15, PageDown: -15 };
  return (
    <span
      className="compare-knob"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={359}
      aria-valuenow={value}
      aria-valuetext={`${value}°`}
      onKeyDown={(e) => {
        if (e.key === 'Home') onChange(0);
        else if (e.key === 'End') onChange(359);
        else if (e.key in keys) onChange(norm(value + keys[e.key]));
        else return;
        e.preventDefault();
      }}
      onPointerDown={(e) => {
        const a = angleAt(e, e.currentTarget);
        if (a === null) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { angle: a, start: value };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        const a = angleAt(e, e.currentTarget);
        if (a === null) return;
        // Screen angles grow clockwise; the map's rotation grows the other way.
        onChange(norm(d.start - (a - d.angle)));
      }}
      onPointerUp={() => (drag.current = null)}
    >
      <svg width={KNOB} height={KNOB} viewBox={`0 0 ${KNOB} ${KNOB}`} aria-hidden>
        <circle cx={KNOB / 2} cy={KNOB / 2} r={KNOB / 2 - 2} fill="none" stroke="currentColor" opacity={0.4} />
        <g transform={`rotate(${-value} ${KNOB / 2} ${KNOB / 2})`}>
          <text x={KNOB / 2} y={9} textAnchor="middle" fontSize={8} fill="currentColor">
            N
          </text>
          <line x1={KNOB / 2} y1={KNOB / 2} x2={KNOB / 2} y2={11} stroke="currentColor" />
        </g>
      </svg>
    </span>
  );
}

type Step = '1m' | '20cm';

export interface AdjustTarget {
  session: string;
  label: string;
  colours: string[];
  // The recorded latitude the arrows' metres are turned into degrees at.
  latitude: number;
}

export function AdjustPanel(props: {
  laps: readonly CompareLap[];
  // Given by a screen whose targets are not laps (the full-session replay's karts).
  targets?: readonly AdjustTarget[];
  colours: ReadonlyMap<string, string>;
  lapLabels: ReadonlyMap<string, string>;
  shifts: ReadonlyMap<string, ShiftEntry>;
  pending: ReadonlyMap<string, Shift>;
  rotation: number;
  onPending(p: ReadonlyMap<string, Shift>): void;
  onSave(sessionId: string, own: Shift): Promise<void>;
  onClose(): void;
}) {
  // The visible sessions whose shift has been read, in order of first appearance.
  const lapTargets = useMemo(() => {
    const out: AdjustTarget[] = [];
    for (const lap of props.laps) {
      if (!props.shifts.has(lap.session_id)) continue;
      let t = out.find((x) => x.session === lap.session_id);
      if (!t) {
        const first = lap.data.find(hasGps);
        t = { session: lap.session_id, label: lap.driver_short_name ?? '', colours: [], latitude: first?.gps_lat ?? 0 };
        out.push(t);
      }
      t.colours.push(props.colours.get(lap.lap_id) ?? '');
    }
    return out.map((t, i) => {
      const lapNames = props.laps.filter((l) => l.session_id === t.session).map((l) => props.lapLabels.get(l.lap_id) ?? '');
      const label = t.label ? [t.label, ...lapNames].filter(Boolean).join(' ') : `Driver ${i + 1}`;
      return { ...t, label };
    });
  }, [props.laps, props.shifts, props.colours, props.lapLabels]);
  const targets = props.targets ?? lapTargets;
  const [chosen, setChosen] = useState<string | null>(null);
  const [step, setStep] = useState<Step>('20cm');
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const target = targets.find((t) => t.session === chosen) ?? targets[0] ?? null;
  const own = (s: string) => props.pending.get(s) ?? props.shifts.get(s)?.own ?? NO_SHIFT;
  const metres = step === '1m' ? 1 : 0.2;
  const move = (dx: number, dy: number) => {
    if (!target) return;
    props.onPending(new Map(props.pending).set(target.session, addShift(own(target.session), stepShift(dx * metres, dy * metres, props.rotation, target.latitude))));
  };
  const changed = targets.filter((t) => props.pending.has(t.session) && differs(props.pending.get(t.session)!, props.shifts.get(t.session)?.own ?? NO_SHIFT));
  const save = async () => {
    if (changed.length === 0) {
      props.onClose();
      return;
    }
    setSaving(true);
    const results = await Promise.all(
      changed.map((t) =>
        props.onSave(t.session, props.pending.get(t.session)!).then(
          () => null,
          (e: unknown) => {
            console.warn('gps adjustment', e);
            return t;
          },
        ),
      ),
    );
    setSaving(false);
    const failures = results.filter((r): r is AdjustTarget => r !== null);
    if (failures.length === 0) {
      props.onClose();
      return;
    }
    // The sessions that failed stay pending.
    const still = new Map<string, Shift>();
    for (const f of failures) still.set(f.session, props.pending.get(f.session)!);
    props.onPending(still);
    setFailed(`The adjustment was not saved for ${listLabels(failures.map((f) => f.label))}.`);
  };
  const canReset = !!target && (!isZero(own(target.session)) || !isZero(props.shifts.get(target.session)?.own ?? NO_SHIFT));
  return (
    <div className="compare-adjust" role="group" aria-label="Adjust GPS">
      <strong>Adjust GPS</strong>
      <div className="compare-adjust-targets">
        {targets.map((t) => (
          <button key={t.session} type="button" className="chip" aria-pressed={t === target} disabled={saving} onClick={() => setChosen(t.session)}>
            {t.colours.map((c, i) => (
              <span key={i} className="dot" style={{ background: c }} />
            ))}
            {t.label}
          </button>
        ))}
      </div>
      <p>{`The arrows move the chosen driver's line by ${step === '1m' ? '1 m' : '20 cm'}.`}</p>
      <Segmented<Step>
        label="GPS adjustment step"
        size="sm"
        value={step}
        onChange={setStep}
        options={[
          { value: '1m', label: '1 m', disabled: saving },
          { value: '20cm', label: '20 cm', disabled: saving },
        ]}
      />
      <div className="compare-adjust-arrows">
        <button type="button" className="icon-button" aria-label="Move the line up" disabled={saving} onClick={() => move(0, 1)}>
          <ArrowUp size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Move the line down" disabled={saving} onClick={() => move(0, -1)}>
          <ArrowDown size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Move the line left" disabled={saving} onClick={() => move(-1, 0)}>
          <ArrowLeft size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Move the line right" disabled={saving} onClick={() => move(1, 0)}>
          <ArrowRight size={14} aria-hidden />
        </button>
      </div>
      {failed ? <p role="alert">{failed}</p> : null}
      <div className="compare-adjust-actions">
        <Button
          variant="ghost"
          size="sm"
          title="Return the chosen driver's line to the recorded GPS position"
          disabled={saving || !canReset}
          onClick={() => target && props.onPending(new Map(props.pending).set(target.session, NO_SHIFT))}
        >
          Reset
        </Button>
        <Button size="sm" disabled={saving || changed.length === 0} onClick={() => void save()}>
          Save
        </Button>
        <Button variant="outline" size="sm" disabled={saving} onClick={props.onClose}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

// "1:02.3" from seconds.
export function readoutTime(seconds: number): string {
  const tenths = Math.round(seconds * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${m}:${decimalPoint(s.toFixed(1).padStart(4, '0'))}`;
}

function numberOf(p: ComparePoint, ...keys: string[]): number | null {
  for (const k of keys) {
    const v = p.channels[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return null;
}

export function readoutLine(lap: CompareLap, p: ComparePoint | null): string[] {
  const dash = '-';
  if (!p) return [lap.driver_short_name ?? dash, dash, dash, dash, dash, dash];
  const speed = numberOf(p, 'gps_speed', 'speed');
  const rpm = numberOf(p, 'rpm');
  const water = numberOf(p, 'water_temp');
  const exhaust = numberOf(p, 'exhaust_temp', 'egt');
  return [
    lap.driver_short_name ?? dash,
    speed === null ? dash : `${decimalPoint(speed.toFixed(1))} km/h`,
    rpm === null ? dash : `${Math.round(rpm)} rpm`,
    water === null ? dash : `${Math.round(water)}C`,
    exhaust === null ? dash : `${Math.round(exhaust)}C`,
    Number.isFinite(p.elapsed_seconds) ? readoutTime(p.elapsed_seconds) : dash,
  ];
}

// The sample nearest to x among those with a position.
function nearestWithGps(points: readonly GpsPoint[], alignBy: AlignBy, x: number): GpsPoint | null {
  if (points.length === 0) return null;
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (axisValue(points[mid], alignBy) < x) lo = mid + 1;
    else hi = mid;
  }
  if (lo === 0) return points[0];
  if (lo >= points.length) return points[points.length - 1];
  return x - axisValue(points[lo - 1], alignBy) <= axisValue(points[lo], alignBy) - x ? points[lo - 1] : points[lo];
}

function MapMarkers(props: {
  cursor: CursorStore;
  gps: readonly { lap: CompareLap; points: GpsPoint[] }[];
  alignBy: AlignBy;
  colours: ReadonlyMap<string, string>;
  at(lat: number, lon: number): { x: number; y: number };
}) {
  const x = useCursor(props.cursor);
  if (x === null) return null;
  return (
    <>
      {props.gps.map(({ lap, points }) => {
        const p = nearestWithGps(points, props.alignBy, x);
        if (!p) return null;
        const q = props.at(p.gps_lat, p.gps_lon);
        return (
          <circle key={lap.lap_id} className="compare-marker" data-lap={lap.lap_id} cx={q.x} cy={q.y} r={5} fill={props.colours.get(lap.lap_id)} stroke="#000" strokeWidth={2}>
            <title>{lap.driver_short_name ?? ''}</title>
          </circle>
        );
      })}
    </>
  );
}

function Readout({ laps, colours, alignBy, cursor: store }: { laps: readonly CompareLap[]; colours: ReadonlyMap<string, string>; alignBy: AlignBy; cursor: CursorStore }) {
  const cursor = useCursor(store);
  return (
    <ul className="compare-readout">
      {laps.map((lap) => (
        <li key={lap.lap_id}>
          <span className="dot" style={{ background: colours.get(lap.lap_id) }} />
          {readoutLine(lap, cursor === null ? null : nearestSample(lap, alignBy, cursor)).map((part, i) => (
            <span key={i}>{part}</span>
          ))}
        </li>
      ))}
    </ul>
  );
}

// The satellite map of the comparison, with one dot per lap at the cursor; only the dots
// follow the cursor.
function CompareServiceMap(props: {
  lines: readonly MapLine[];
  fit: readonly LatLon[];
  fitKey: string;
  rotation: number;
  onBearing(deg: number): void;
  cursor: CursorStore;
  gps: readonly { lap: CompareLap; points: GpsPoint[] }[];
  alignBy: AlignBy;
  colours: ReadonlyMap<string, string>;
  drawing: ReactNode;
}) {
  const x = useCursor(props.cursor);
  const { gps, alignBy, colours } = props;
  // One marker per lap at the cursor: a disc of radius 7 in the lap's colour with a white rim,
  // titled with the driver's short name.
  const tags = useMemo<MapTag[]>(() => {
    if (x === null) return [];
    return gps.flatMap(({ lap, points }) => {
      const p = nearestWithGps(points, alignBy, x);
      return p ? [{ id: `lap-${lap.lap_id}`, lat: p.gps_lat, lon: p.gps_lon, text: '', className: 'compare-marker-tag', color: colours.get(lap.lap_id) ?? '#ffffff', title: lap.driver_short_name ?? '' }] : [];
    });
  }, [x, gps, alignBy, colours]);
  const scene = useMemo(() => ({ lines: props.lines, tags }), [props.lines, tags]);
  return (
    <ServiceMap
      mapId="compare-map"
      label="Selected lap GPS traces"
      className="compare-service-map"
      zoom={15}
      center={props.fit[0]}
      scene={scene}
      fit={props.fit}
      fitKey={props.fitKey}
      fitPadding={PADDING}
      bearing={props.rotation}
      onBearing={props.onBearing}
      fallback={props.drawing}
    />
  );
}
