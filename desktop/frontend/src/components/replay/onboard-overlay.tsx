// The timing box and the gauges drawn over an on-board video.
import { memo, useState } from 'react';
import { fixed, formatLapTime } from '@/lib/format/numbers';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { litBars, overlayParts, overlayScale, shortDriverName, type SectorCell } from '@/lib/replay/onboard';
import { readText, writeText } from '@/lib/storage';
import { useT } from '@/lib/i18n/provider';

const CORNER_KEY = 'velmora.onboardOverlay.corner';

export interface OverlayGauges {
  speed: number | null;
  speedScale: number;
  rpm: number | null;
  rpmScale: number;
  latG: number | null;
  lonG: number | null;
  hasLatG: boolean;
  water: number | null;
  cht: number | null;
  egt: number | null;
}

export interface OverlayInputs {
  driver: string | null;
  lapLabel: string;
  racing: boolean;
  runningMs: number | null;
  reference: { timeMs: number; label: string; driver: string | null } | null;
  cells: SectorCell[];
  gauges: OverlayGauges;
}

const COLOURS: Record<SectorCell['colour'], string> = { purple: '#a855f7', green: '#22c55e', yellow: '#eab308', grey: '#6b7280' };

export function runningText(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return '-';
  const tenths = Math.floor(ms / 100);
  if (tenths === 0) return decimalPoint('0.0');
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return decimalPoint(m > 0 ? `${m}:${s.toFixed(1).padStart(4, '0')}` : s.toFixed(1));
}

export function diffText(time: number, best: number): string {
  const d = Math.round(time - best);
  return `${d < 0 ? '-' : '+'}${decimalPoint((Math.abs(d) / 1000).toFixed(3))}`;
}

const dash = (v: number | null, decimals: number) => (v === null || !Number.isFinite(v) ? '-' : decimalPoint(fixed(v, decimals)));

// The running time shows tenths: inputs that differ only within one tenth draw the same box.
const shownTenths = (ms: number | null) => (ms === null || !Number.isFinite(ms) ? '-' : Math.floor(ms / 100));

function sameGauges(a: OverlayGauges, b: OverlayGauges): boolean {
  return (Object.keys(a) as (keyof OverlayGauges)[]).every((k) => Object.is(a[k], b[k]));
}

function sameCells(a: readonly SectorCell[], b: readonly SectorCell[]): boolean {
  return a.length === b.length && a.every((c, i) => c.index === b[i]!.index && c.timeMs === b[i]!.timeMs && c.colour === b[i]!.colour && c.bestMs === b[i]!.bestMs);
}

function sameReference(a: OverlayInputs['reference'], b: OverlayInputs['reference']): boolean {
  if (a === null || b === null) return a === b;
  return a.timeMs === b.timeMs && a.label === b.label && a.driver === b.driver;
}

type OverlayProps = { inputs: OverlayInputs; width: number; height: number };

// The replay hands new inputs on every frame; the overlay redraws only when what it shows changes.
function sameOverlay(p: OverlayProps, q: OverlayProps): boolean {
  const a = p.inputs;
  const b = q.inputs;
  return (
    p.width === q.width &&
    p.height === q.height &&
    (a === b ||
      (a.driver === b.driver &&
        a.lapLabel === b.lapLabel &&
        a.racing === b.racing &&
        shownTenths(a.runningMs) === shownTenths(b.runningMs) &&
        sameReference(a.reference, b.reference) &&
        sameCells(a.cells, b.cells) &&
        sameGauges(a.gauges, b.gauges)))
  );
}

export const OnboardOverlay = memo(function OnboardOverlay({ inputs, width, height }: OverlayProps) {
  const t = useT('desktop.onboard');
  const [corner, setCorner] = useState<'left' | 'right'>(() => (readText(CORNER_KEY) === 'right' ? 'right' : 'left'));
  const scale = overlayScale(width);
  const { box, gauges, gCircle, temperatures } = overlayParts(width, height);
  const g = inputs.gauges;
  const speedFrac = g.speed === null ? 0 : Math.min(1, Math.max(0, g.speed / g.speedScale));
  const lit = litBars(g.rpm, g.rpmScale);
  const clampG = (v: number | null) => Math.max(-2.5, Math.min(2.5, v ?? 0)) * 10;
  return (
    <div className="onboard-overlay" aria-label={t('region')}>
      {box ? (
        <div className={`onboard-box onboard-${corner}`} style={{ width: 224, transform: `scale(${scale})` }}>
          <div className="onboard-head">
            <strong>{shortDriverName(inputs.driver)}</strong>
            <span>{inputs.lapLabel}</span>
            <button
              type="button"
              className="icon-button"
              aria-label={t('moveBox')}
              onClick={() => {
                const next = corner === 'left' ? 'right' : 'left';
                setCorner(next);
                writeText(CORNER_KEY, next);
              }}
            >
              ⇄
            </button>
          </div>
          <div className="onboard-time mono">{runningText(inputs.runningMs)}</div>
          {inputs.racing && inputs.reference ? (
            <div className="onboard-ref">
              <span className="mono">{formatLapTime(inputs.reference.timeMs)}</span>{' '}
              <span className="muted">{inputs.reference.driver && inputs.reference.driver !== inputs.driver ? t('bestOf', { driver: inputs.reference.driver, lap: inputs.reference.label }) : t('best', { lap: inputs.reference.label })}</span>
            </div>
          ) : null}
          <div className="onboard-sectors">
            {inputs.cells.map((c) => (
              <div key={c.index} className="onboard-sector" style={{ borderColor: COLOURS[c.colour] }} data-colour={c.colour}>
                <span>{c.timeMs === null ? `S${c.index}` : `S${c.index} ${formatLapTime(c.timeMs)}`}</span>
                <span className="muted small">{c.timeMs === null ? (c.bestMs === null ? '' : formatLapTime(c.bestMs)) : c.bestMs === null ? '' : diffText(c.timeMs, c.bestMs)}</span>
              </div>
            ))}
          </div>
        </div>
      ) : null}
      {gauges ? (
        <div className={`onboard-gauges onboard-${corner === 'left' ? 'right' : 'left'}`} style={{ transform: `scale(${scale})` }}>
          <svg width="90" height="56" viewBox="0 0 90 56" aria-label={t('speedGauge')}>
            <path d="M5 50 A40 40 0 0 1 85 50" fill="none" stroke="rgba(255,255,255,0.2)" strokeWidth="6" />
            <path d="M5 50 A40 40 0 0 1 85 50" fill="none" stroke="#22c55e" strokeWidth="6" pathLength={100} strokeDasharray={`${speedFrac * 100} 100`} />
            <text x="45" y="44" textAnchor="middle" fontSize="16" fill="currentColor">
              {g.speed === null ? '-' : Math.round(g.speed)}
            </text>
            <text x="45" y="55" textAnchor="middle" fontSize="7" fill="currentColor">
              KM/H
            </text>
          </svg>
          <div className="onboard-rpm" aria-label={t('rpmGauge')}>
            <div className="onboard-bars">
              {Array.from({ length: 12 }, (_, i) => (
                <span key={i} style={{ height: 12 + 2.3 * i, background: i < lit ? (i < 6 ? '#22c55e' : i < 9 ? '#eab308' : '#ef4444') : 'rgba(255,255,255,0.15)' }} />
              ))}
            </div>
            <span className="mono">{g.rpm === null ? '-' : Math.round(g.rpm)}</span> <span className="small">RPM</span>
          </div>
          {gCircle && g.hasLatG ? (
            <div className="onboard-g">
              <svg width="60" height="60" viewBox="-30 -30 60 60" aria-label={t('gCircle')}>
                <circle r="25" fill="none" stroke="rgba(255,255,255,0.3)" />
                <circle cx={clampG(g.latG)} cy={-clampG(g.lonG)} r="3" fill="#f97316" />
              </svg>
              <span className="small">LAT G {dash(g.latG, 1)}</span>
            </div>
          ) : null}
          {temperatures ? (
            <div className="onboard-temps small">
              <span>{t('water', { value: dash(g.water, 1) })}</span>
              <span>CHT {dash(g.cht, 1)} °C</span>
              <span>EGT {dash(g.egt, 0)} °C</span>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}, sameOverlay);
