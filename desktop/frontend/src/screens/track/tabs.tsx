// The read-only tabs of the track page: Overview, Sectors, Corners, Records and Start-Finish.
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Select } from '@/components/ui/select';
import { useRouter } from '@/frame/router';
import { formatDate } from '@/lib/dates/dates';
import { coordinatesText, decimalPoint } from '@/lib/format/locale-numbers';
import { useT } from '@/lib/i18n/provider';
import { headingGap, headingVerdict, sectorColour, traceHeadingAt } from '@/lib/map/geometry';
import { websiteLink } from '@/lib/tracks/model';
import { useState } from 'react';
import { readBoundaries, startFinishOf, type Corner } from '@/lib/map/track-layers';
import type { Load } from './index';
import type { CorrectionTarget, SectorDefinition, TrackFacts, TrackInfoAnswer, TracePoint } from './reads';

const NONE = '--';

function text(value: unknown): string {
  return typeof value === 'string' && value.trim() !== '' ? value : NONE;
}

export function OverviewTab({ facts }: { facts: TrackFacts }) {
  const t = useT('tracks.trackInfo');
  const source = facts.source && facts.source !== 'gps' ? (facts.source === 'osm' ? 'OSM' : 'CUSTOM') : null;
  const length = typeof facts.track_length_m === 'number' && Number.isFinite(facts.track_length_m) ? `${Math.round(facts.track_length_m)} m` : NONE;
  const computed = typeof facts.track_length_computed_m === 'number' && Number.isFinite(facts.track_length_computed_m) ? facts.track_length_computed_m : null;
  const site = websiteLink(facts.website);
  const country = typeof facts.country === 'string' && facts.country !== '' ? (facts.country_code ? `${facts.country} (${facts.country_code})` : facts.country) : NONE;
  const rows: [string, React.ReactNode][] = [
    [t('officialName'), text(facts.name)],
    [t('country'), country],
    [t('shortName'), text(facts.short_name)],
    [t('length'), length],
    [t('racingLine'), computed !== null ? `~${Math.round(computed)} m ${t('computed')}` : NONE],
    [t('fiaGrade'), text(facts.fia_grade)],
    [t('sanctioningBody'), text(facts.sanctioning_body)],
    // The address is shown as text: this window never leaves the application.
    [t('website'), site ? <span className="selectable">{site.text}</span> : NONE],
  ];
  return (
    <section className="card track-section" aria-labelledby="track-info-title">
      <h2 className="track-section-title" id="track-info-title">
        {t('title')}
        {source ? <Badge variant="outline">{source}</Badge> : null}
      </h2>
      <dl className="track-facts">
        {rows.map(([label, value]) => (
          <div key={label} className="track-fact">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <p className="hint-line">
        Personal name, notes, links, computed length and additional official metadata are unavailable on this computer. Open the web app to view or edit them.
      </p>
    </section>
  );
}

function WebAppOnly({ tabName }: { tabName: string }) {
  return <p className="muted track-web-only">{`${tabName} are available in the web app. These cloud facts are not cached on this computer.`}</p>;
}

export function RecordsTab({ tabName }: { tabName: string }) {
  return <WebAppOnly tabName={tabName} />;
}

const SOURCE_BADGE: Record<string, string> = { auto: 'Auto', xrk: 'XRK', custom: 'Custom', manual: 'Custom' };

export function SectorsTab({ load, tabName }: { load: Load<SectorDefinition | null>; tabName: string }) {
  const t = useT('tracks');
  if (load.state === 'loading') return null;
  const def = load.state === 'ready' ? load.value : null;
  const boundaries = def ? readBoundaries(def) : [];
  if (!def || boundaries.length === 0) return <WebAppOnly tabName={tabName} />;
  const count = boundaries.length + 1;
  const names = Array.from({ length: count }, (_, i) => {
    const n = def.sector_names?.[i];
    return typeof n === 'string' && n.trim() !== '' ? n : `S${i + 1}`;
  });
  const badge = SOURCE_BADGE[def.source ?? ''];
  return (
    <section className="card track-section" aria-label={tabName}>
      <p className="hint-line">{t('sectorsNote')}</p>
      <dl className="track-facts">
        <div className="track-fact">
          <dt>Source</dt>
          <dd>{badge ? <Badge variant="secondary">{badge}</Badge> : NONE}</dd>
        </div>
        <div className="track-fact">
          <dt>Sectors</dt>
          <dd className="num">{typeof def.sector_count === 'number' ? def.sector_count : count}</dd>
        </div>
      </dl>
      <h3 className="track-subheading">Sector Names</h3>
      <ul className="track-list">
        {names.map((name, i) => (
          <li key={i}>
            <span className="track-sector-tag" style={{ color: sectorColour(i + 1) }}>{`S${i + 1}`}</span> {name}
          </li>
        ))}
      </ul>
      <h3 className="track-subheading">{`Boundaries (${boundaries.length})`}</h3>
      <ul className="track-list num">
        {boundaries.map((b, i) => (
          <li key={i}>
            {`S${i + 1}`} / {`S${i + 2}`} <span className="muted">{`${coordinatesText(b.lat, b.lon, 5)} · ${Math.round(b.heading)}°`}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function CornersTab({ load }: { load: Load<Corner[]> }) {
  return (
    <section className="card track-section">
      <p className="hint-line">Corners are edited in the web app.</p>
      {load.state === 'error' ? (
        <p className="screen-error" role="alert">
          The corners of this track could not be read.
        </p>
      ) : null}
      {load.state === 'ready' ? (
        load.value.length === 0 ? (
          <p className="empty-state">No corners for this track on this computer.</p>
        ) : (
          <table className="track-table" aria-label="Corners of this track">
            <thead>
              <tr>
                <th>#</th>
                <th>Name</th>
                <th>Type</th>
                <th>Source</th>
              </tr>
            </thead>
            <tbody>
              {load.value.map((c) => (
                <tr key={c.corner_number}>
                  <td className="num">{`T${c.corner_number}`}</td>
                  <td>{c.name && c.name.trim() !== '' ? c.name : `Corner ${c.corner_number}`}</td>
                  <td>{c.corner_type ?? ''}</td>
                  <td>{c.source ?? ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )
      ) : null}
    </section>
  );
}

const LINE_SOURCE: Record<string, string> = { admin: 'Drawn by an admin', device: 'Adopted from the devices' };

export function drivingSentence(lineHeading: number, driving: number): string {
  const verdict = headingVerdict(lineHeading, driving);
  if (verdict === 'aligned') return 'Points the way the karts drive.';
  if (verdict === 'opposed') return 'Points against the driving. A backwards line finds no laps.';
  return `Off the driving by ${Math.round(headingGap(lineHeading, driving))} deg.`;
}

export function targetLabel(t: CorrectionTarget): string {
  const title = t.session_name && t.session_name.trim() !== '' ? t.session_name : t.session_date ? formatDate(t.session_date) : 'Session';
  return [
    title,
    t.pilot && t.pilot.trim() !== '' ? t.pilot : 'Driver unknown',
    t.camera_model && t.camera_model.trim() !== '' ? t.camera_model : 'Camera',
    t.recording_label && t.recording_label.trim() !== '' ? t.recording_label : 'Onboard video',
    t.alignment_confirmed ? 'Video timing confirmed' : 'Video timing will be checked',
  ].join(' · ');
}

export function correctionAddress(t: CorrectionTarget): string {
  return `/recordings/${encodeURIComponent(t.recording_id)}/align?session=${encodeURIComponent(t.session_id)}&correction=true`;
}

export function StartFinishTab({ info, trace }: { info: TrackInfoAnswer; trace: readonly TracePoint[] }) {
  const router = useRouter();
  const line = startFinishOf(info.track);
  const driving = line ? traceHeadingAt(trace, line) : null;
  const targets = info.correction_targets ?? [];
  const [chosen, setChosen] = useState(0);
  const target = targets[Math.min(chosen, targets.length - 1)];
  return (
    <section className="card track-section" aria-labelledby="sf-title">
      <h2 className="track-section-title" id="sf-title">
        Start/finish line
        <Badge variant="secondary">{LINE_SOURCE[info.track.start_finish_source ?? ''] ?? 'None'}</Badge>
      </h2>
      {!line ? (
        <p className="muted">No start/finish line. Laps are cut where each device put its own.</p>
      ) : (
        <dl className="track-facts">
          <div className="track-fact">
            <dt>Point</dt>
            <dd className="num">{coordinatesText(line.lat, line.lon, 6)}</dd>
          </div>
          <div className="track-fact">
            <dt>Direction</dt>
            <dd className="num">{`${decimalPoint(line.heading_deg.toFixed(1))} deg`}</dd>
          </div>
          <div className="track-fact">
            <dt>Width</dt>
            <dd className="num">{`${Math.round(line.width_m)} m`}</dd>
          </div>
          {driving !== null ? (
            <div className="track-fact">
              <dt>Karts drive</dt>
              <dd className="num">
                {`${Math.round(driving)} deg here`} <span className="track-verdict">{drivingSentence(line.heading_deg, driving)}</span>
              </dd>
            </div>
          ) : null}
        </dl>
      )}
      <h3 className="track-subheading">Correct start/finish line</h3>
      <p className="hint-line">Use onboard video to measure the painted line. The guide checks the sync before you can send a proposal.</p>
      {targets.length === 0 ? (
        <p className="muted">Import or attach video to a session at this track in the Library, then return here.</p>
      ) : (
        <div className="track-correction">
          {targets.length > 1 ? (
            <Select
              label="Session and recording"
              value={String(Math.min(chosen, targets.length - 1))}
              options={targets.map((tg, i) => ({ value: String(i), label: targetLabel(tg) }))}
              onChange={(v) => setChosen(Number(v))}
            />
          ) : null}
          <Button onClick={() => target && router.navigate(correctionAddress(target))}>Correct start/finish line</Button>
        </div>
      )}
    </section>
  );
}
