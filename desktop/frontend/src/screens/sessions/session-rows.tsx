// The rows of the Sessions page: a table row or a two-line card, with the editors in edit mode.
import { Loader2, MoreHorizontal } from 'lucide-react';
import { memo, useState, type ComponentProps, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useRouter } from '@/frame/router';
import { LabelField } from '@/components/session-fields/label-field';
import { ClassSelect } from '@/components/session-fields/class-select';
import { SessionTypeSelect } from '@/components/session-fields/session-type-select';
import { SessionTypeTag } from '@/components/session-fields/session-type-tag';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { cx } from '@/components/ui/cx';
import { Menu } from '@/components/ui/menu';
import type { Driver, KartProfile, SessionListEntry, SessionVideoStatus } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatLapTime } from '@/lib/format/numbers';
import { classLabel, sessionDisplayName, sessionTimeRange, startDate, trackLabel, type SessionStart } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { DriverEditor, KartEditor, WeatherEditor, type RowChange } from './row-editors';

export type Mode = 'view' | 'edit' | 'compare';

export interface RowContext {
  mode: Mode;
  layout: 'table' | 'cards';
  selected: ReadonlySet<string>;
  picked: readonly string[];
  pickable(row: SessionListEntry): boolean;
  videos: ReadonlyMap<string, SessionVideoStatus>;
  // The starts of the sessions with a video, on the clock their videos' times are written in.
  starts: ReadonlyMap<string, SessionStart>;
  drivers: readonly Driver[];
  profiles: readonly KartProfile[];
  suggestions: readonly string[];
  showKart: boolean;
  onSelect(id: string, on: boolean): void;
  onPick(row: SessionListEntry): void;
  onChange(change: RowChange): void;
  onError(text: string): void;
  onArchive(row: SessionListEntry): void;
  onDelete(row: SessionListEntry): void;
  onOpen(row: SessionListEntry): void;
}

const startOf = (row: SessionListEntry, ctx: RowContext): SessionStart | null => ctx.starts.get(row.id) ?? null;

function TrackCell({ row }: { row: SessionListEntry }) {
  const t = useT('sessions.list');
  const label = trackLabel(row);
  const status =
    row.import_status === 'pending' ? (
      <span className="row-status">
        <Loader2 size={12} className="spin" aria-hidden />
        {t('parsing')}
      </span>
    ) : row.import_status === 'failed' ? (
      <span className="row-status row-status-failed" title={row.import_error ?? t('parseFailed')}>
        {t('failedImport')}
      </span>
    ) : null;
  const name = row.track_name ?? '';
  const missing = !row.track_id && row.import_status !== 'pending';
  return (
    <span className="cell-track">
      {missing ? (
        <span className="cell-track-missing">
          <span className="needs-track truncate">{t('needsTrack')}</span>
          {name !== '' && name.toLowerCase() !== 'unknown track' ? (
            // Under the marker: the track column is too narrow for both on one line. The
            // separator is still read out.
            <span className="muted truncate cell-track-imported" title={name}>
              <span className="sr-only">{' · '}</span>
              {t('importedAs', { name }).trimStart()}
            </span>
          ) : null}
        </span>
      ) : (
        <span className="truncate" title={label}>
          {label}
        </span>
      )}
      {row.data_source ? <span className="source-tag">{row.data_source}</span> : null}
      {status}
    </span>
  );
}

function DriverText({ row }: { row: SessionListEntry }) {
  if (row.driver_name) {
    return (
      <span className="cell-driver truncate" title={row.driver_name}>
        {row.driver_short_name ? <span className="driver-short">{row.driver_short_name}</span> : null}
        {row.driver_name}
      </span>
    );
  }
  const pilot = row.pilot && row.pilot.trim() !== '' ? row.pilot : null;
  return (
    <span className="cell-driver truncate" title={pilot ?? undefined}>
      {pilot ?? '—'}
    </span>
  );
}

function VideoCell({ row, ctx }: { row: SessionListEntry; ctx: RowContext }) {
  const t = useT('sessions.list.video');
  const router = useRouter();
  const v = ctx.videos.get(row.id);
  if (ctx.mode === 'compare') {
    const state = !v ? t('none') : v.kind === 'synced' ? t('synced') : t('needsAlignment');
    return (
      <span className="muted" title={t('tooltip', { state })}>
        {state}
      </span>
    );
  }
  let text: string;
  let target: string;
  const session = `/sessions/${encodeURIComponent(row.id)}`;
  const align = v ? `/recordings/${encodeURIComponent(v.recording_id)}/align?session=${encodeURIComponent(row.id)}` : '';
  if (!v) {
    text = t('add');
    target = `${session}?addVideo=1`;
  } else if (v.kind !== 'synced') {
    text = t('sync');
    target = v.on_disk ? align : session;
  } else {
    text = t('edit');
    target = v.on_disk && v.synced_count === 1 ? align : session;
  }
  return (
    <span className="cell-video">
      <Button
        variant="ghost"
        size="sm"
        onClick={(e) => {
          e.stopPropagation();
          router.navigate(target);
        }}
      >
        {text}
      </Button>
      {v && !v.on_disk ? <span className="muted cell-video-missing">{t('missing')}</span> : null}
    </span>
  );
}

// The menu itself is made on first use: a menu in each of 500 rows costs a third of the
// time the page takes to draw them, for menus that are rarely opened.
function RowMenu({ row, ctx }: { row: SessionListEntry; ctx: RowContext }) {
  const t = useT('sessions.list');
  const [made, setMade] = useState(false);
  const [open, setOpen] = useState(false);
  const button = (more: ComponentProps<typeof Button>) => (
    <Button variant="ghost" size="icon" aria-label={t('sessionActions')} className="row-menu-button" {...more} onClick={(e) => e.stopPropagation()}>
      <MoreHorizontal size={15} aria-hidden />
    </Button>
  );
  if (!made) {
    const make = () => {
      setMade(true);
      setOpen(true);
    };
    return button({
      'aria-haspopup': 'menu',
      'aria-expanded': false,
      onPointerDown: (e) => {
        if (e.button !== 0 || e.ctrlKey) return;
        // This button leaves the page as the menu is made; focusing it now would take the
        // focus from the menu's first entry to nowhere.
        e.preventDefault();
        make();
      },
      onKeyDown: (e) => {
        if (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowDown') {
          e.preventDefault();
          make();
        }
      },
    });
  }
  return (
    <Menu
      label={t('sessionActions')}
      open={open}
      onOpenChange={setOpen}
      trigger={button({})}
      entries={[
        { id: 'archive', label: row.archived ? t('unarchive') : t('archive'), onSelect: () => ctx.onArchive(row) },
        { id: 'delete', label: t('delete'), destructive: true, onSelect: () => ctx.onDelete(row) },
      ]}
    />
  );
}

function stop(e: MouseEvent | KeyboardEvent) {
  e.stopPropagation();
}

function Editors({ row, ctx }: { row: SessionListEntry; ctx: RowContext }): Record<string, ReactNode> {
  return {
    driver: <DriverEditor row={row} drivers={ctx.drivers} suggestions={ctx.suggestions} onChange={ctx.onChange} onError={ctx.onError} />,
    type: (
      <SessionTypeSelect
        key={`${row.id}:${row.session_type ?? ''}`}
        sessionId={row.id}
        value={{ session_type: row.session_type ?? null }}
        onSaved={(v) => ctx.onChange({ id: row.id, patch: { session_type: v.session_type ?? undefined } })}
      />
    ),
    label: (
      <LabelField
        key={`${row.id}:${row.label ?? ''}`}
        mode="single"
        sessionId={row.id}
        label={row.label}
        onSaved={(label) => ctx.onChange({ id: row.id, patch: { label } })}
        onFailed={(sentence) => (sentence ? ctx.onError(sentence) : undefined)}
      />
    ),
    class: <ClassSelect key={`${row.id}:${row.class ?? ''}`} sessionId={row.id} value={row.class ?? null} onSaved={(v) => ctx.onChange({ id: row.id, patch: { class: v } })} />,
    weather: <WeatherEditor row={row} onChange={ctx.onChange} onError={ctx.onError} />,
    kart: <KartEditor row={row} profiles={ctx.profiles} onChange={ctx.onChange} onError={ctx.onError} />,
  };
}

function SessionRowView({ row, ctx }: { row: SessionListEntry; ctx: RowContext }) {
  const t = useT('sessions.list');
  const edit = ctx.mode === 'edit';
  const compare = ctx.mode === 'compare';
  const picked = ctx.picked.includes(row.id);
  const dimmed = compare && !ctx.pickable(row);
  const editors = edit ? Editors({ row, ctx }) : null;
  const start = startOf(row, ctx);
  const date = (
    <>
      <span className="num">{formatDate((start && startDate(start)) || row.session_date)}</span>
      <span className="muted num cell-range">{sessionTimeRange(row, start)}</span>
    </>
  );
  const laps = row.import_status === 'pending' ? '—' : String(row.lap_count);
  const best = row.best_lap_time_ms ? formatLapTime(row.best_lap_time_ms) : '—';
  const className = cx(
    ctx.layout === 'table' ? 'session-row' : 'session-card',
    row.archived && 'row-archived',
    row.import_status === 'failed' && 'row-failed',
    dimmed && 'row-dimmed',
    picked && 'row-picked',
    ctx.selected.has(row.id) && 'row-selected',
  );
  const open = () => {
    if (compare) {
      if (ctx.pickable(row)) ctx.onPick(row);
      return;
    }
    if (!edit) ctx.onOpen(row);
  };
  const select = edit ? (
    <Checkbox checked={ctx.selected.has(row.id)} onCheckedChange={(v) => ctx.onSelect(row.id, v === true)} aria-label={t('selectSession', { name: sessionDisplayName(row, start) })} onClick={stop} />
  ) : compare ? (
    <Checkbox checked={picked} disabled={!ctx.pickable(row)} onCheckedChange={() => ctx.onPick(row)} aria-label={t('selectSession', { name: sessionDisplayName(row, start) })} onClick={stop} />
  ) : null;

  if (ctx.layout === 'cards') {
    return (
      <li className={className} data-session-id={row.id} onClick={open}>
        {select ? <span className="card-select">{select}</span> : null}
        <div className="card-lines">
          <div className="card-line">
            <span className="card-title truncate">
              <TrackCell row={row} />
            </span>
            <span className="num card-best">{best}</span>
          </div>
          <div className="card-line card-line-muted">
            {date}
            <span className="card-sep">·</span>
            <DriverText row={row} />
            <span className="card-sep">·</span>
            <span>{row.import_status === 'pending' ? t('parsingShort') : t('lapsCount', counted(row.lap_count))}</span>
            {!edit ? <SessionTypeTag type={row.session_type} /> : null}
            {row.label && !edit ? <span className="label-chip">{row.label}</span> : null}
          </div>
          {editors ? (
            <div className="card-editors" onClick={stop}>
              {editors.driver}
              {editors.type}
              {editors.label}
              {editors.class}
              {editors.weather}
              {ctx.showKart ? editors.kart : null}
            </div>
          ) : null}
        </div>
        {!edit ? (
          <div className="card-actions" onClick={stop}>
            <VideoCell row={row} ctx={ctx} />
            {!compare ? <RowMenu row={row} ctx={ctx} /> : null}
          </div>
        ) : null}
      </li>
    );
  }

  return (
    <tr role="row" className={className} data-session-id={row.id} onClick={open}>
      {select ? <td role="cell" className="col-select">{select}</td> : null}
      <td role="cell" className="col-date">{date}</td>
      <td role="cell" className="col-track">
        <TrackCell row={row} />
      </td>
      <td role="cell" className="col-driver" onClick={edit ? stop : undefined}>
        {editors ? editors.driver : <DriverText row={row} />}
      </td>
      <td role="cell" className="col-type" onClick={edit ? stop : undefined}>
        {editors ? editors.type : <SessionTypeTag type={row.session_type} />}
      </td>
      <td role="cell" className="col-label" onClick={edit ? stop : undefined}>
        {editors ? editors.label : <span className="truncate">{row.label ?? ''}</span>}
      </td>
      <td role="cell" className="col-class" onClick={edit ? stop : undefined}>
        {editors ? editors.class : classLabel(row.class)}
      </td>
      <td role="cell" className="col-weather" onClick={edit ? stop : undefined}>
        {editors ? editors.weather : row.weather ? (row.weather === 'dry' ? t('dry') : row.weather === 'wet' ? t('wet') : row.weather) : '—'}
      </td>
      {edit && ctx.showKart ? (
        <td role="cell" className="col-kart" onClick={stop}>
          {editors!.kart}
        </td>
      ) : null}
      <td role="cell" className="col-laps num">{laps}</td>
      <td role="cell" className="col-best num">{best}</td>
      {!edit ? (
        <td role="cell" className="col-video" onClick={stop}>
          <VideoCell row={row} ctx={ctx} />
        </td>
      ) : null}
      {!edit && !compare ? (
        <td role="cell" className="col-actions" onClick={stop}>
          <RowMenu row={row} ctx={ctx} />
        </td>
      ) : null}
    </tr>
  );
}

// What one row shows of the context. The context's actions reach the page's latest state
// whatever render made them (the page keeps them stable), so a row whose data is unchanged
// need not render again when another part of the page changes: a page of 500 rows would
// otherwise be drawn anew for every answer and every tick.
function sameRow(a: { row: SessionListEntry; ctx: RowContext }, b: { row: SessionListEntry; ctx: RowContext }): boolean {
  const id = b.row.id;
  return (
    a.row === b.row &&
    a.ctx.mode === b.ctx.mode &&
    a.ctx.layout === b.ctx.layout &&
    a.ctx.selected.has(id) === b.ctx.selected.has(id) &&
    a.ctx.picked.join(',') === b.ctx.picked.join(',') &&
    a.ctx.videos.get(id) === b.ctx.videos.get(id) &&
    a.ctx.starts.get(id) === b.ctx.starts.get(id) &&
    a.ctx.drivers === b.ctx.drivers &&
    a.ctx.profiles === b.ctx.profiles &&
    a.ctx.suggestions === b.ctx.suggestions &&
    a.ctx.showKart === b.ctx.showKart
  );
}

export const SessionRow = memo(SessionRowView, sameRow);
