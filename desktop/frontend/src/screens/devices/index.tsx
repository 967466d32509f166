// The Devices screen: finds MyChron loggers on the Wi-Fi network the computer joined, lists a
// logger's sessions with the newest worth importing ticked, downloads the ticked ones one after
// the other, and asks who drove with a logger that has no driver yet. Every text that comes from
// a logger is shown as text.
import { Loader2, Radio, Square } from 'lucide-react';
import { useRef, useState } from 'react';
import { ChromeControls, ChromeTitle } from '@/frame/frame-context';
import type { ScreenProps } from '@/frame/screen-props';
import { Badge, type BadgeVariant } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { errorText, invoke, useEvent } from '@/lib/backend/commands';
import { library } from '@/lib/backend/library';
import { formatDate, todayIso } from '@/lib/dates/dates';
import { formatClock } from '@/lib/dates/times';
import { formatLapTime } from '@/lib/format/numbers';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { DriverPrompt } from '@/components/people/driver-prompt';
import {
  importedSerials,
  loggerDateIso,
  megabytes,
  preselect,
  progressFraction,
  readDevices,
  readSessions,
  skipReason,
  type Device,
  type DownloadReport,
  type LoggerSession,
  type Progress,
} from './model';

type RowKind = 'queued' | 'downloading' | 'importing' | 'imported' | 'duplicate' | 'stopped' | 'failed';
interface RowState {
  kind: RowKind;
  text: string;
}

const BADGE: Record<RowKind | 'idle', BadgeVariant> = {
  idle: 'outline',
  queued: 'outline',
  stopped: 'outline',
  downloading: 'secondary',
  importing: 'secondary',
  duplicate: 'secondary',
  imported: 'default',
  failed: 'destructive',
};

interface Prompts {
  serials: string[];
  reports: { serial: string; sessionId: string }[];
}

export default function DevicesScreen(_: ScreenProps) {
  const t = useT('shell.devices');
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ip, setIp] = useState<string | null>(null);
  const [sessions, setSessions] = useState<LoggerSession[] | null>(null);
  const [listing, setListing] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [more, setMore] = useState(0);
  const [states, setStates] = useState<Record<string, RowState>>({});
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [running, setRunning] = useState<{ index: number; total: number; filename: string } | null>(null);
  const [prompts, setPrompts] = useState<Prompts | null>(null);
  const stop = useRef(false);

  useEvent<Progress>('device-download-progress', (p) => {
    if (!p || typeof p !== 'object' || typeof p.path !== 'string') return;
    setProgress((all) => ({ ...all, [p.path]: p }));
  });

  const setRow = (path: string, state: RowState | null) =>
    setStates((all) => {
      const next = { ...all };
      if (state) next[path] = state;
      else delete next[path];
      return next;
    });

  const find = async () => {
    setSearching(true);
    setDevices(null);
    setSessions(null);
    setIp(null);
    setSelected(new Set());
    setStates({});
    setError(null);
    try {
      setDevices(readDevices(await invoke('discover_devices', { timeoutMs: 8000 })));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSearching(false);
    }
  };

  const list = async (device: Device) => {
    setListing(true);
    setIp(device.ip);
    setSessions(null);
    setSelected(new Set());
    setStates({});
    setError(null);
    try {
      const rows = readSessions(await invoke('list_device_sessions', { ip: device.ip, timeoutMs: 5000 }));
      const pick = preselect(rows);
      setSessions(rows);
      setSelected(pick.selected);
      setMore(pick.more);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setListing(false);
    }
  };

  const download = async () => {
    if (!sessions || !ip) return;
    const chosen = sessions.filter((s) => selected.has(s.path));
    if (chosen.length === 0) return;
    stop.current = false;
    setError(null);
    setProgress({});
    setStates((all) => {
      const next = { ...all };
      for (const s of chosen) next[s.path] = { kind: 'queued', text: t('state.queued') };
      return next;
    });
    const reports: DownloadReport[] = [];
    for (let i = 0; i < chosen.length; i++) {
      const s = chosen[i]!;
      if (stop.current) {
        for (const rest of chosen.slice(i)) setRow(rest.path, null);
        break;
      }
      setRunning({ index: i + 1, total: chosen.length, filename: s.filename });
      setRow(s.path, { kind: 'downloading', text: t('state.downloading') });
      try {
        const report = await invoke<DownloadReport>('download_and_import', {
          ip,
          path: s.path,
          filename: s.filename,
          sizeBytes: s.size_bytes,
          timeoutMs: 15000,
          driverName: null,
        });
        reports.push(report);
        if (report.outcome === 'imported') setRow(s.path, { kind: 'imported', text: t('state.imported', counted(report.lap_count ?? 0)) });
        else if (report.outcome === 'duplicate') setRow(s.path, { kind: 'duplicate', text: t('state.duplicate') });
        else setRow(s.path, { kind: 'failed', text: t('state.failed', { error: report.error || t('state.unknownError') }) });
      } catch (e) {
        if (stop.current) {
          setRow(s.path, { kind: 'stopped', text: t('state.stopped') });
          for (const rest of chosen.slice(i + 1)) setRow(rest.path, null);
          break;
        }
        setRow(s.path, { kind: 'failed', text: t('state.failed', { error: errorText(e) }) });
      }
    }
    setRunning(null);
    await askForDrivers(reports);
  };

  const askForDrivers = async (reports: DownloadReport[]) => {
    const today = todayIso();
    const ask: string[] = [];
    for (const serial of importedSerials(reports)) {
      try {
        const assignment = await library.deviceAssignment(serial, today);
        if (!assignment) ask.push(serial);
      } catch {
        // A logger whose assignment cannot be read is not asked about.
      }
    }
    if (ask.length === 0) return;
    const imported = reports
      .filter((r) => r.outcome === 'imported' && r.device_id && r.session_id)
      .map((r) => ({ serial: r.device_id!, sessionId: r.session_id! }));
    setPrompts({ serials: ask, reports: imported });
  };

  const stopDownload = () => {
    stop.current = true;
    invoke('cancel_download').catch((e) => setError(errorText(e)));
  };

  const nextPrompt = () => setPrompts((q) => (q && q.serials.length > 1 ? { ...q, serials: q.serials.slice(1) } : null));
  const savePrompt = async (name: string) => {
    if (!prompts) return;
    const serial = prompts.serials[0]!;
    try {
      await library.setDeviceAssignment(serial, name, todayIso());
      for (const r of prompts.reports) if (r.serial === serial) await library.setSessionPilot(r.sessionId, name);
    } catch (e) {
      setError(errorText(e));
    }
    nextPrompt();
  };

  const toggle = (path: string, on: boolean) =>
    setSelected((all) => {
      const next = new Set(all);
      if (on) next.add(path);
      else next.delete(path);
      return next;
    });

  const stateOf = (s: LoggerSession): { kind: RowKind | 'idle'; text: string } => {
    const own = states[s.path];
    if (own?.kind === 'downloading') {
      const p = progress[s.path];
      if (p?.phase === 'importing') return { kind: 'importing', text: t('state.importing') };
      if (p && p.expected > 0) return { kind: 'downloading', text: t('state.downloadingOf', { received: megabytes(p.received), expected: megabytes(p.expected) }) };
    }
    if (own) return own;
    const reason = skipReason(s);
    return { kind: 'idle', text: reason ? t(`skip.${reason}`) : '' };
  };

  const busy = listing || running !== null;
  return (
    <div className="screen devices-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      {devices ? (
        <ChromeControls>
          <span className="chrome-count">{devices.length === 0 ? t('count.none') : t('count.some', counted(devices.length))}</span>
        </ChromeControls>
      ) : null}
      <div className="screen-head">
        <Button onClick={() => void find()} disabled={searching || running !== null}>
          {searching ? <Loader2 size={14} className="spin" aria-hidden /> : <Radio size={14} aria-hidden />}
          {searching ? t('searching') : t('find')}
        </Button>
      </div>
      {error ? (
        <p className="screen-error selectable" role="alert">
          {error}
        </p>
      ) : null}
      {devices && devices.length === 0 ? <p className="muted">{t('noneAnswered')}</p> : null}
      {devices && devices.length > 0 ? (
        <div className="device-cards">
          {devices.map((d) => (
            <div key={d.ip} className={`card device-card${ip === d.ip ? ' device-card-open' : ''}`}>
              <div className="device-card-text">
                <span className="device-card-title">{t('card', { ip: d.ip })}</span>
                {d.network_name ? <span className="muted selectable">{d.network_name}</span> : null}
              </div>
              <Button variant="outline" size="sm" disabled={busy} onClick={() => void list(d)}>
                {listing && ip === d.ip ? <Loader2 size={14} className="spin" aria-hidden /> : null}
                {t('list')}
              </Button>
            </div>
          ))}
        </div>
      ) : null}
      {sessions && sessions.length === 0 ? <p className="muted">{t('noSessions')}</p> : null}
      {sessions && sessions.length > 0 ? (
        <>
          {more > 0 ? <p className="muted">{t('preselected', { k: String(Math.min(5, selected.size)), ...counted(more) })}</p> : null}
          <div className="device-actions">
            <Button disabled={busy || selected.size === 0} onClick={() => void download()}>
              {t('download', counted(selected.size))}
            </Button>
            {running ? (
              <>
                <span className="device-running" aria-live="polite">
                  {t('running', { index: String(running.index), total: String(running.total), filename: running.filename })}
                </span>
                <Button variant="outline" size="sm" onClick={stopDownload}>
                  <Square size={12} aria-hidden />
                  {t('stop')}
                </Button>
              </>
            ) : null}
          </div>
          <div className="device-table-wrap">
            <table className="device-table">
              <thead>
                <tr>
                  <th scope="col">
                    <span className="sr-only">{t('column.select')}</span>
                  </th>
                  <th scope="col">{t('column.file')}</th>
                  <th scope="col">{t('column.date')}</th>
                  <th scope="col">{t('column.time')}</th>
                  <th scope="col" className="num">
                    {t('column.laps')}
                  </th>
                  <th scope="col" className="num">
                    {t('column.best')}
                  </th>
                  <th scope="col" className="num">
                    {t('column.size')}
                  </th>
                  <th scope="col">{t('column.state')}</th>
                </tr>
              </thead>
              <tbody>
                {sessions.map((s) => {
                  const state = stateOf(s);
                  const fraction = states[s.path]?.kind === 'downloading' ? progressFraction(progress[s.path]) : null;
                  const iso = loggerDateIso(s.date);
                  return (
                    <tr key={s.path} data-path={s.path}>
                      <td>
                        <Checkbox
                          checked={selected.has(s.path)}
                          disabled={running !== null}
                          aria-label={t('selectRow', { filename: s.filename })}
                          onCheckedChange={(on) => toggle(s.path, on === true)}
                        />
                      </td>
                      <td className="mono selectable device-file">{s.filename}</td>
                      <td className="mono" data-label={t('column.date')}>
                        {iso ? formatDate(iso) : s.date}
                      </td>
                      <td className="mono" data-label={t('column.time')}>
                        {formatClock(s.time)}
                      </td>
                      <td className="mono num" data-label={t('column.laps')}>
                        {s.lap_count ?? '--'}
                      </td>
                      <td className="mono num" data-label={t('column.best')}>
                        {formatLapTime(s.best_lap_ms)}
                      </td>
                      <td className="mono num" data-label={t('column.size')}>
                        {t('size', { mb: megabytes(s.size_bytes) })}
                      </td>
                      <td className="device-state-cell">
                        <div className="device-state">
                          {state.text ? <Badge variant={BADGE[state.kind]}>{state.text}</Badge> : null}
                          {fraction !== null ? (
                            <div className="usage-bar device-bar" role="progressbar" aria-label={s.filename} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
                              <span className="usage-bar-fill usage-bar-move" style={{ width: `${fraction * 100}%` }} />
                            </div>
                          ) : null}
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        </>
      ) : null}
      {prompts ? (
        <DriverPrompt key={prompts.serials[0]} serial={prompts.serials[0]!} label={t('promptLabel')} onSave={savePrompt} onSkip={nextPrompt} />
      ) : null}
    </div>
  );
}
