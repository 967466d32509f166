// The Cloud screen: signing in and out, the state of the uploads with a sync at once, and the
// account's sessions that are not on this computer, to download or hide. Every text that comes
// from the cloud is shown as text.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ChromeControls, ChromeTitle } from '@/frame/frame-context';
import type { ScreenProps } from '@/frame/screen-props';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Input } from '@/components/ui/input';
import { errorText, invoke, useEvent } from '@/lib/backend/commands';
import { useCloudReach } from '@/lib/backend/status';
import { formatDate } from '@/lib/dates/dates';
import { formatInstant, zonedParts } from '@/lib/dates/times';
import { transport } from '@/lib/backend/transport';
import { api } from '@/lib/backend/api-client';
import { people, PeopleError } from '@/lib/backend/people';
import { sessionDisplayName } from '@/lib/format/sessions';
import { formatLapTime } from '@/lib/format/numbers';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import {
  canDownload,
  cardRows,
  emptyReviewStore,
  EXPIRED_SENTENCE,
  factsArrived,
  factsState,
  newEpoch,
  readCandidates,
  readFacts,
  resolveMessage,
  reviewHeadline,
  reviewNotes,
  startReads,
  type ReviewCandidate,
  type ReviewStore,
  conflictAction,
  conflictSentence,
  isPeopleRecord,
  peopleTitle,
  readConflicts,
  referencedIds,
  type RefNames,
  whenKind,
  type Conflict,
  type SentenceTools,
  downloadSizes,
  listSummary,
  passwordProblem,
  progressArgs,
  progressFraction,
  readList,
  readOutcomes,
  readProgress,
  readStatus,
  readSyncReport,
  serverHost,
  serverRefusal,
  shownRows,
  statusWord,
  cloudSentence,
  type CloudList,
  type CloudRow,
  type CloudStatus,
  type DownloadProgress,
  type Outcome,
  type SyncReport,
} from './model';


function SignInForm({ status, onDone }: { status: CloudStatus; onDone(): void }) {
  const t = useT('desktop.cloudScreen');
  const [server, setServer] = useState(status.base_url);
  const [email, setEmail] = useState(status.email ?? '');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setServer(status.base_url);
    setEmail(status.email ?? '');
  }, [status.auth_state, status.base_url, status.email]);
  const submit = async () => {
    const refused = serverRefusal(server);
    if (refused) {
      setError(t(`server.${refused}`));
      setPassword('');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await invoke('cloud_sign_in', { baseUrl: server.trim(), email, password });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPassword('');
      setBusy(false);
      onDone();
    }
  };
  return (
    <form
      className="card cloud-card cloud-sign-in"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {status.auth_state === 'expired' ? <p className="cloud-attention">{t('expired')}</p> : null}
      <label className="cloud-field">
        <span>{t('server.label')}</span>
        <Input value={server} onChange={(e) => setServer(e.target.value)} autoComplete="url" spellCheck={false} />
      </label>
      <label className="cloud-field">
        <span>{t('email')}</span>
        <Input type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="username" />
      </label>
      <label className="cloud-field">
        <span>{t('password')}</span>
        <Input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
      </label>
      {error ? (
        <p className="screen-error selectable" role="alert">
          {cloudSentence(error)}
        </p>
      ) : null}
      <Button type="submit" disabled={busy}>
        {busy ? <Loader2 size={14} className="spin" aria-hidden /> : null}
        {t('signIn')}
      </Button>
    </form>
  );
}

function ChoosePassword({ onChanged, onSynced }: { onChanged(): void; onSynced(): void }) {
  const t = useT('desktop.cloudScreen');
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    const problem = passwordProblem(first, second);
    if (problem) {
      setError(t(`newPassword.${problem}`));
      return;
    }
    setBusy(true);
    setError(null);
    let saved = false;
    try {
      await invoke('set_initial_password', { newPassword: first });
      saved = true;
    } catch (e) {
      const text = errorText(e);
      setError(text.trim() === '' ? t('newPassword.notSaved') : text);
    } finally {
      setFirst('');
      setSecond('');
      setBusy(false);
      onChanged();
    }
    if (saved) {
      const after = () => {
        onSynced();
        onChanged();
      };
      void invoke('sync_now').then(after, after);
    }
  };
  const signOut = async () => {
    try {
      await invoke('cloud_sign_out');
    } catch (e) {
      setError(errorText(e));
    }
    onChanged();
  };
  return (
    <form
      className="card cloud-card"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h2 className="cloud-heading">{t('newPassword.title')}</h2>
      <p>{t('newPassword.text')}</p>
      <label className="cloud-field">
        <span>{t('newPassword.first')}</span>
        <Input type="password" value={first} onChange={(e) => setFirst(e.target.value)} autoComplete="new-password" />
      </label>
      <label className="cloud-field">
        <span>{t('newPassword.second')}</span>
        <Input type="password" value={second} onChange={(e) => setSecond(e.target.value)} autoComplete="new-password" />
      </label>
      <p className="muted">{t('newPassword.hint')}</p>
      {error ? (
        <p className="screen-error selectable" role="alert">
          {cloudSentence(error)}
        </p>
      ) : null}
      <div className="cloud-actions">
        <Button type="submit" disabled={busy}>
          {t('newPassword.save')}
        </Button>
        <Button type="button" variant="link" onClick={() => void signOut()}>
          {t('signOut')}
        </Button>
      </div>
    </form>
  );
}

function syncSentence(t: ReturnType<typeof useT>, r: SyncReport): string {
  if (r.passRunningSince) return t('sync.running', { when: formatInstant(r.passRunningSince) });
  let s = `${t('sync.counts', { ...counted(r.uploaded), duplicateText: String(r.duplicate), review: r.needsReview, reviewText: String(r.needsReview), failedText: String(r.failed) })}.`;
  if (r.overTime) s += ` ${t('sync.overTime')}`;
  else if (r.stalled) s += ` ${t('sync.stalled')}`;
  else if (r.offline) s += ` ${t('sync.offline')}${t('sync.backOnline')}`;
  else if (r.stopped) s += t('sync.stopped');
  if (r.pushRefused) s += ` ${t('sync.pushRefused')}`;
  if (r.pullRefused) s += ` ${t('sync.pullRefused')}`;
  if (r.unauthorized) s += ` ${t('expired')}`;
  return s;
}

function SignedIn({ status, onChanged, onSynced }: { status: CloudStatus; onChanged(): void; onSynced(): void }) {
  const t = useT('desktop.cloudScreen');
  const [syncing, setSyncing] = useState(false);
  // The sentence of the last sync; `running` when it found another one under way.
  const [result, setResult] = useState<{ text: string; running: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const when = (v: string | null) => (v ? formatInstant(v) : t('never'));
  // The word that a sync runs gives way once the status no longer shows one.
  useEffect(() => {
    if (status.pass_running_since === null) setResult((r) => (r?.running ? null : r));
  }, [status]);
  const c = status.counts;
  const parts = [t('counts.waiting', { n: String(c.pending) }), t('counts.inCloud', { n: String(c.uploaded + c.duplicate) }), t('counts.check', counted(c.needs_review))];
  if (c.failed > 0) parts.push(t('counts.failed', { n: String(c.failed) }));
  const sync = async () => {
    setSyncing(true);
    setError(null);
    try {
      const report = readSyncReport(await invoke('sync_now'));
      setResult({ text: syncSentence(t, report), running: report.passRunningSince !== null });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSyncing(false);
      onSynced();
      onChanged();
    }
  };
  const signOut = async () => {
    setError(null);
    try {
      await invoke('cloud_sign_out');
    } catch (e) {
      setError(errorText(e));
    }
    onChanged();
  };
  return (
    <div className="card cloud-card cloud-account">
      <p className="selectable">{t('signedInAs', { email: status.email ?? '', host: serverHost(status.base_url) })}</p>
      <p className="muted">{t('lastSync', { when: when(status.last_sync_at) })}</p>
      {status.pass_running_since && !result?.running ? <p className="muted cloud-running">{t('running', { when: when(status.pass_running_since) })}</p> : null}
      <p className="muted">{t('tracksRead', { when: when(status.tracks_synced_at) })}</p>
      <p className="cloud-counts">{`${parts.join(', ')}.`}</p>
      {result ? (
        <p className="cloud-sync-result selectable" aria-live="polite">
          {result.text}
        </p>
      ) : null}
      {error ? (
        <p className="screen-error selectable" role="alert">
          {cloudSentence(error)}
        </p>
      ) : null}
      <div className="cloud-actions">
        <Button onClick={() => void sync()} disabled={syncing}>
          {syncing ? <Loader2 size={14} className="spin" aria-hidden /> : null}
          {t('syncNow')}
        </Button>
        <Button variant="outline" onClick={() => void signOut()}>
          {t('signOut')}
        </Button>
      </div>
    </div>
  );
}

function ReviewCard({ candidate, store, onStatus }: { candidate: ReviewCandidate; store: ReviewStore; onStatus(): void }) {
  const t = useT('desktop.cloudScreen');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const state = factsState(store, candidate);
  const rows = cardRows(candidate, state, { instant: (iso) => formatInstant(iso, 'UTC', { seconds: true }), lapTime: (ms) => formatLapTime(ms) });
  const onMac = transport().platform === 'macos';
  const decide = async (decision: 'keep_both' | 'same_session') => {
    setBusy(true);
    let answer: unknown;
    try {
      answer = await invoke('resolve_review', { sessionId: candidate.session_id, decision });
    } catch (e) {
      answer = { error: errorText(e) };
    } finally {
      setBusy(false);
    }
    setMessage(resolveMessage(t, answer));
    onStatus();
  };
  const shown = (c: (typeof rows)[number]['here']) => (c.kind === 'text' ? c.text : c.kind === 'loading' ? t('review.loading') : '-');
  return (
    <li className="card cloud-card cloud-review" data-session-id={candidate.session_id}>
      <p className="cloud-review-title selectable">{sessionDisplayName(candidate)}</p>
      <p className="selectable">{reviewHeadline(t, candidate, (iso) => formatDate(iso))}</p>
      <table className="cloud-review-table">
        <thead>
          <tr>
            <th />
            <th>{t(onMac ? 'review.thisMac' : 'review.thisComputer')}</th>
            <th>{t('review.inCloud')}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.key}>
              <th scope="row">{t(`review.row.${r.key}`)}</th>
              <td className="selectable">{shown(r.here)}</td>
              <td className="selectable">{shown(r.cloud)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted">{t('review.clockNote')}</p>
      {reviewNotes(state).map((n) =>
        n.key === 'error' ? (
          <p key="error" className="screen-error selectable" role="alert">
            {cloudSentence(n.text)}
          </p>
        ) : (
          <p key={n.key} className="muted">
            {t(`review.${n.key}`)}
          </p>
        ),
      )}
      {message ? (
        <p className="selectable" aria-live="polite">
          {message}
        </p>
      ) : null}
      <div className="cloud-actions">
        <Button variant="outline" disabled={busy} onClick={() => void decide('keep_both')}>
          {t('review.keepBoth')}
        </Button>
        <Button disabled={busy} onClick={() => void decide('same_session')}>
          {t('review.same')}
        </Button>
      </div>
    </li>
  );
}

// The sessions the cloud took for one it may already hold, with the cloud's copy beside each.
function Review({ status, epoch, onStatus }: { status: CloudStatus; epoch: number; onStatus(): void }) {
  const [candidates, setCandidates] = useState<ReviewCandidate[]>([]);
  const [store, setStore] = useState<ReviewStore>(emptyReviewStore);
  const storeRef = useRef(store);
  storeRef.current = store;
  const readNo = useRef(0);
  const active = status.auth_state === 'signed_in' && !status.password_change_required;

  // A sync or a change of sign-in starts a new epoch: facts read before it may be stale.
  useEffect(() => {
    setStore((s) => newEpoch(s));
  }, [epoch, active]);

  useEffect(() => {
    const no = ++readNo.current;
    if (!active) {
      setCandidates([]);
      return;
    }
    invoke('review_candidates').then(
      (answer) => {
        if (no === readNo.current) setCandidates(readCandidates(answer));
      },
      () => {
        if (no === readNo.current) setCandidates([]);
      },
    );
  }, [active, status, epoch]);

  useEffect(() => {
    if (!active) return;
    const { store: next, ids } = startReads(storeRef.current, candidates);
    if (ids.length === 0) return;
    setStore(next);
    const at = next.epoch;
    for (const id of ids) {
      invoke('review_cloud_session', { existingSessionId: id }).then(
        (answer) => setStore((s) => factsArrived(s, at, id, { facts: readFacts(answer) })),
        (e: unknown) => {
          const error = errorText(e);
          setStore((s) => factsArrived(s, at, id, { error }));
          if (error === EXPIRED_SENTENCE) onStatus();
        },
      );
    }
  }, [active, candidates, store.epoch, onStatus]);

  if (!active || candidates.length === 0) return null;
  return (
    <ul className="cloud-review-list">
      {candidates.map((c) => (
        <ReviewCard key={c.session_id} candidate={c} store={store} onStatus={onStatus} />
      ))}
    </ul>
  );
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

function sentenceTools(onMac: boolean, names: RefNames): SentenceTools {
  return {
    onMac,
    names,
    formatDay: (iso) => formatDate(iso),
    when: (time) => {
      const kind = whenKind(time, Date.now());
      if (kind === null) return '';
      if (kind === 'date') return formatInstant(time);
      const p = zonedParts(time);
      if (!p) return '';
      return `${WEEKDAYS[new Date(`${p.date}T00:00:00Z`).getUTCDay()]} ${p.hm}`;
    },
  };
}

function ConflictCard({ conflict, names, onDone }: { conflict: Conflict; names: RefNames; onDone(error: string | null): void }) {
  const t = useT('desktop.cloudScreen');
  const [busy, setBusy] = useState(false);
  const tools = sentenceTools(transport().platform === 'macos', names);
  const title = isPeopleRecord(conflict) ? peopleTitle(t, conflict, tools.formatDay) : sessionDisplayName(conflict);
  const action = conflictAction(t, conflict, names, tools.formatDay);
  const run = async (command: 'dismiss_conflict' | 'restore_conflict') => {
    setBusy(true);
    let error: string | null = null;
    try {
      await invoke(command, { id: conflict.id });
    } catch (e) {
      error = errorText(e);
    } finally {
      setBusy(false);
    }
    onDone(error);
  };
  return (
    <li className="card cloud-card cloud-conflict" data-conflict-id={conflict.id}>
      <p className="cloud-conflict-title selectable">{title}</p>
      <p className="selectable">{conflictSentence(t, conflict, tools)}</p>
      <div className="cloud-actions">
        {action.kind === 'dismiss' ? (
          <Button variant="outline" size="sm" disabled={busy} onClick={() => void run('dismiss_conflict')}>
            {t('conflicts.dismiss')}
          </Button>
        ) : action.kind === 'chooseLap' ? (
          <a className="link" href={action.href}>
            {t('conflicts.chooseLap')}
          </a>
        ) : (
          <Button variant="outline" size="sm" disabled={busy || conflict.restoring} onClick={() => void run('restore_conflict')}>
            {action.value !== null ? t('conflicts.restoreValue', { value: action.value }) : t('conflicts.restore')}
          </Button>
        )}
      </div>
    </li>
  );
}

// Edits made here and elsewhere that met during a sync; read again after every sync.
function Conflicts({ epoch }: { epoch: number }) {
  const t = useT('desktop.cloudScreen');
  const [list, setList] = useState<Conflict[]>([]);
  const [error, setError] = useState<string | null>(null);
  const readNo = useRef(0);
  const read = useCallback(() => {
    const no = ++readNo.current;
    invoke('sync_conflicts').then(
      (answer) => {
        if (no === readNo.current) setList(readConflicts(answer));
      },
      () => {
        if (no === readNo.current) setList([]);
      },
    );
  }, []);
  useEffect(() => read(), [read, epoch]);
  const [names, setNames] = useState<RefNames>({});
  useEffect(() => {
    const { drivers, karts, tracks } = referencedIds(list);
    let live = true;
    const found: Record<string, string | null> = {};
    const driverReads = drivers.map((id) =>
      people.driver(id).then(
        (d) => {
          found[id] = d.name;
        },
        (e: unknown) => {
          if (e instanceof PeopleError && e.status === 404) found[id] = null;
        },
      ),
    );
    const kartRead =
      karts.length === 0
        ? Promise.resolve()
        : people.kartProfiles().then(
            (rows) => {
              for (const id of karts) found[id] = rows.find((r) => r.id === id)?.name ?? null;
            },
            () => {},
          );
    const trackRead =
      tracks.length === 0
        ? Promise.resolve()
        : api.jsonWithCode<Array<{ id?: unknown; name?: unknown }>>('/tracks/known', 'Failed to load tracks').then(
            (rows) => {
              for (const id of tracks) {
                const row = Array.isArray(rows) ? rows.find((r) => r.id === id) : undefined;
                if (row && typeof row.name === 'string') found[id] = row.name;
              }
            },
            () => {},
          );
    void Promise.all([...driverReads, kartRead, trackRead]).then(() => {
      if (live) setNames(found);
    });
    return () => {
      live = false;
    };
  }, [list]);
  if (list.length === 0 && !error) return null;
  return (
    <section className="cloud-conflicts">
      {list.length > 0 ? <h2 className="cloud-heading">{t('conflicts.heading')}</h2> : null}
      {error ? (
        <p className="screen-error selectable" role="alert">
          {cloudSentence(error)}
        </p>
      ) : null}
      <ul className="cloud-conflict-list">
        {list.map((c) => (
          <ConflictCard
            key={c.id}
            conflict={c}
            names={names}
            onDone={(e) => {
              setError(e);
              read();
            }}
          />
        ))}
      </ul>
    </section>
  );
}

function rowLabel(row: CloudRow): string {
  const title = sessionDisplayName(row);
  const head = row.driver && row.driver.trim() !== '' ? `${row.driver}, ${title}` : title;
  return head;
}

function CloudSessions({ onStatus }: { onStatus(): void }) {
  const t = useT('desktop.cloudScreen');
  const [list, setList] = useState<CloudList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [track, setTrack] = useState('');
  const [query, setQuery] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [outcomes, setOutcomes] = useState<Record<string, Outcome>>({});
  const [unchecked, setUnchecked] = useState<Set<string>>(new Set());
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [changing, setChanging] = useState(false);
  const [info, setInfo] = useState<Set<string>>(new Set());
  const readNo = useRef(0);
  const showRef = useRef<HTMLButtonElement | null>(null);
  const focusAfter = useRef<{ target: 'show' | string; from: Element | null } | null>(null);

  const read = useCallback(
    async (q: string | null) => {
      const no = ++readNo.current;
      setReading(true);
      try {
        const answer = await invoke('cloud_sessions_not_here', { trackQuery: q });
        if (no !== readNo.current) return;
        setList(readList(answer));
        setError(null);
      } catch (e) {
        if (no !== readNo.current) return;
        const text = errorText(e);
        setError(text);
        if (text === EXPIRED_SENTENCE) onStatus();
      } finally {
        if (no === readNo.current) setReading(false);
      }
    },
    [onStatus],
  );

  useEffect(() => {
    void read(null);
  }, [read]);

  useEvent<unknown>('cloud-download-progress', (p) => {
    const read = readProgress(p);
    if (read) setProgress(read);
  });

  useEffect(() => {
    const f = focusAfter.current;
    if (!f || !list) return;
    focusAfter.current = null;
    if (document.activeElement !== f.from && document.activeElement !== document.body && f.from !== null) return;
    if (f.target === 'show') showRef.current?.focus();
    else document.querySelector<HTMLButtonElement>(`[data-hide="${CSS.escape(f.target)}"]`)?.focus();
  }, [list]);

  const rows = list ? shownRows(list, outcomes) : [];
  const checked = rows.filter((r) => canDownload(r, outcomes[r.cloud_id]) && outcomes[r.cloud_id]?.outcome !== 'already_here' && !unchecked.has(r.cloud_id));
  const anyDownloadable = rows.some((r) => canDownload(r, outcomes[r.cloud_id]));
  const busy = reading || downloading || changing;

  const download = async () => {
    if (!list) return;
    const ids = checked.map((r) => r.cloud_id);
    readNo.current += 1;
    setReading(false);
    setDownloading(true);
    setMessage(null);
    setError(null);
    try {
      const answer = readOutcomes(await invoke('download_cloud_sessions', { ids, sizes: downloadSizes(list.sessions, ids) }));
      setOutcomes((all) => ({ ...all, ...answer.outcomes }));
      setMessage(answer.message);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setProgress(null);
      setDownloading(false);
      onStatus();
    }
  };

  const hide = async (row: CloudRow) => {
    setChanging(true);
    const from = document.activeElement;
    try {
      await invoke('hide_cloud_session', { cloudId: row.cloud_id });
      setList((l) => (l ? { ...l, sessions: l.sessions.map((r) => (r.cloud_id === row.cloud_id ? { ...r, hidden: true } : r)) } : l));
      focusAfter.current = { target: 'show', from };
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChanging(false);
    }
    await read(query);
  };

  const show = async () => {
    if (!list) return;
    const ids = list.sessions.filter((r) => r.hidden).map((r) => r.cloud_id);
    setChanging(true);
    const from = document.activeElement;
    try {
      await invoke('show_hidden_cloud_sessions', { cloudIds: ids });
      if (ids[0]) focusAfter.current = { target: ids[0], from };
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChanging(false);
    }
    await read(query);
  };

  const summary = list ? listSummary(list, outcomes, query) : null;
  const purge = list?.trash_purge_enabled;
  return (
    <section className="cloud-sessions">
      <h2 className="cloud-heading">{t('sessions.heading')}</h2>
      <form
        className="cloud-track-form"
        onSubmit={(e) => {
          e.preventDefault();
          const q = track.trim() === '' ? null : track.trim();
          setQuery(q);
          void read(q);
        }}
      >
        <label className="cloud-field">
          <span>{t('sessions.trackName')}</span>
          <Input value={track} onChange={(e) => setTrack(e.target.value)} />
        </label>
        <Button type="submit" variant="outline" disabled={busy}>
          {t('sessions.refresh')}
        </Button>
      </form>
      {error ? (
        <p className="screen-error selectable" role="alert">
          {cloudSentence(error)}
        </p>
      ) : null}
      {summary ? (
        summary.kind === 'allHidden' ? (
          <p>
            {t('sessions.allHidden', counted(summary.hidden))}{' '}
            <Button ref={showRef} variant="link" size="sm" disabled={busy} onClick={() => void show()}>
              {summary.hidden === 1 ? t('sessions.showIt') : t('sessions.showThem')}
            </Button>
          </p>
        ) : (
          <p>{t('sessions.notHere', counted(summary.n))}</p>
        )
      ) : null}
      {list && !list.complete ? <p className="muted">{t('sessions.incomplete')}</p> : null}
      {list?.list_capped ? <p className="muted">{t('sessions.capped')}</p> : null}
      {anyDownloadable ? (
        <div className="cloud-actions">
          <Button disabled={busy || checked.length === 0} onClick={() => void download()}>
            {t('sessions.download', counted(checked.length))}
          </Button>
          {downloading ? (
            <Button variant="outline" size="sm" onClick={() => void invoke('cancel_cloud_download').catch(() => {})}>
              {t('sessions.cancel')}
            </Button>
          ) : null}
        </div>
      ) : null}
      {downloading && progress ? (
        <div className="cloud-progress" aria-live="polite">
          <span>{(() => {
            const a = progressArgs(progress);
            return a.all !== null ? t('sessions.progressOf', { ...a, all: a.all }) : t('sessions.progress', a);
          })()}</span>
          <div className="usage-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progressFraction(progress) * 100)}>
            <span className="usage-bar-fill" style={{ width: `${progressFraction(progress) * 100}%` }} />
          </div>
        </div>
      ) : null}
      {message ? <p className="selectable">{message}</p> : null}
      <ul className="cloud-rows">
        {rows.map((row) => {
          const outcome = outcomes[row.cloud_id];
          const label = `${rowLabel(row)} · ${t('sessions.laps', counted(row.lap_count))} · ${formatLapTime(row.best_lap_ms)}`;
          const open = info.has(row.cloud_id);
          if (!canDownload(row, outcome)) {
            return (
              <li key={row.cloud_id} className="cloud-row" data-cloud-id={row.cloud_id}>
                <span className="selectable">{label}</span>
                <span className="muted">{t('sessions.cannot')}</span>
                <Button
                  variant="link"
                  size="sm"
                  onClick={() =>
                    setInfo((s) => {
                      const n = new Set(s);
                      if (open) n.delete(row.cloud_id);
                      else n.add(row.cloud_id);
                      return n;
                    })
                  }
                >
                  {open ? t('sessions.lessInfo') : t('sessions.moreInfo')}
                </Button>
                <Button variant="outline" size="sm" data-hide={row.cloud_id} disabled={busy} onClick={() => void hide(row)}>
                  {t('sessions.hide')}
                </Button>
                {open ? (
                  <div className="cloud-info muted">
                    <p>{t('sessions.info1')}</p>
                    <p>{t('sessions.info2')}</p>
                    <p>{t('sessions.info3')}</p>
                    <p>{purge === true ? t('sessions.deletePurge') : purge === false ? t('sessions.deleteKeep') : t('sessions.delete')}</p>
                  </div>
                ) : null}
              </li>
            );
          }
          const enabled = outcome?.outcome !== 'already_here';
          return (
            <li key={row.cloud_id} className="cloud-row" data-cloud-id={row.cloud_id}>
              <Checkbox
                checked={enabled && !unchecked.has(row.cloud_id)}
                disabled={!enabled || busy}
                aria-label={label}
                onCheckedChange={(on) =>
                  setUnchecked((s) => {
                    const n = new Set(s);
                    if (on === true) n.delete(row.cloud_id);
                    else n.add(row.cloud_id);
                    return n;
                  })
                }
              />
              <span className="selectable">{label}</span>
              <Button variant="outline" size="sm" data-hide={row.cloud_id} disabled={busy} onClick={() => void hide(row)}>
                {t('sessions.hide')}
              </Button>
              {outcome && outcome.outcome !== 'imported' && outcome.message ? <p className="cloud-row-message muted selectable">{outcome.message}</p> : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export default function CloudScreen(_: ScreenProps) {
  const t = useT('desktop.cloudScreen');
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const readNo = useRef(0);
  const refresh = useCallback(() => {
    const no = ++readNo.current;
    invoke('cloud_status').then(
      (answer) => {
        if (no !== readNo.current) return;
        setStatus(readStatus(answer));
        setError(null);
      },
      (e: unknown) => {
        if (no === readNo.current) setError(t('statusFailed', { error: cloudSentence(errorText(e)) }));
      },
    );
  }, [t]);
  useEffect(() => refresh(), [refresh]);
  const [syncEpoch, setSyncEpoch] = useState(0);
  const synced = useCallback(() => setSyncEpoch((n) => n + 1), []);
  // A sync the screen shows as under way brings it up to date when it ends.
  const running = useRef(false);
  running.current = status?.pass_running_since != null;
  useEvent('sync-pass-ended', () => {
    if (running.current) synced();
    refresh();
  });
  // Signing in again after an expiry starts the sync result and the review texts afresh.
  const [freshNo, setFreshNo] = useState(0);
  const lastAuth = useRef<CloudStatus['auth_state'] | null>(null);
  useEffect(() => {
    const now = status?.auth_state ?? null;
    if (lastAuth.current === 'expired' && now === 'signed_in') setFreshNo((n) => n + 1);
    lastAuth.current = now;
  }, [status?.auth_state]);
  const reach = useCloudReach();
  const word = status ? statusWord(status, reach) : null;
  return (
    <div className="screen cloud-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      {word ? (
        <ChromeControls>
          <span className={`cloud-dot cloud-dot-${word.tone}`} aria-hidden />
          <span className="chrome-count">{t(`word.${word.key}`, { n: String(word.n ?? 0) })}</span>
        </ChromeControls>
      ) : null}
      {error ? (
        <p className="screen-error selectable" role="alert">
          {error}
        </p>
      ) : null}
      {status && status.auth_state !== 'signed_in' ? <SignInForm status={status} onDone={refresh} /> : null}
      {status && status.auth_state === 'signed_in' && status.password_change_required ? <ChoosePassword onChanged={refresh} onSynced={synced} /> : null}
      {status && status.auth_state === 'signed_in' && !status.password_change_required ? <SignedIn key={`signed-in-${freshNo}`} status={status} onChanged={refresh} onSynced={synced} /> : null}
      {status ? <Review key={`review-${freshNo}`} status={status} epoch={syncEpoch} onStatus={refresh} /> : null}
      {status ? <Conflicts epoch={syncEpoch} /> : null}
      {status && !status.password_change_required ? (
        status.auth_state === 'signed_in' ? (
          <CloudSessions onStatus={refresh} />
        ) : (
          <section className="cloud-sessions">
            <h2 className="cloud-heading">{t('sessions.heading')}</h2>
            <p className="muted">{t('sessions.signedOut')}</p>
          </section>
        )
      ) : null}
    </div>
  );
}
