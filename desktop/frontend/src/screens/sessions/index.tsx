// The Sessions page: the sessions stored on this computer, filtered, sorted, grouped and
// paged through the local API, with edits one by one or in bulk, archive and delete, and the
// choice of two sessions to compare.
import { ChevronDown, ChevronRight, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { useRouter } from '@/frame/router';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { cx } from '@/components/ui/cx';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { errorText } from '@/lib/backend/commands';
import { SessionChangedError, SessionNotFoundError } from '@/lib/backend/errors';
import { library } from '@/lib/backend/library';
import type { Driver, KartProfile, KnownTrack, Pagination, SessionFilterOptions, SessionListEntry, SessionVideoStatus } from '@/lib/backend/types';
import { currentFormats } from '@/lib/i18n/display-formats';
import { longDate } from '@/lib/dates/times';
import { trackLabel } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { readJson, readText, writeText } from '@/lib/storage';
import { BulkBar, type BulkRun } from './bulk-bar';
import { FiltersBar } from './filters-bar';
import { richText } from '@/components/rich-text';
import type { RowChange } from './row-editors';
import { SessionRow, type Mode, type RowContext } from './session-rows';
import {
  EMPTY_DRAFT,
  PAGE_SIZES,
  bulkRequests,
  chosenFields,
  comparePickable,
  driverSuggestions,
  groupRows,
  joinNames,
  listRequest,
  matchesSearch,
  monthHeading,
  pageSpan,
  viewFromQuery,
  viewToQuery,
  withFilters,
  type BulkDraft,
  type BulkField,
  type Group,
  type SessionsView,
} from './view';
import { readScroll, restoreScroll, storeScroll } from './scroll-memory';
import { headKey, useRowWindow, type RowWindow } from './windowing';
import { remPixels } from '@/lib/text-scale';
import { useLinkedStarts } from '@/components/video/linked-sessions';

const VIEW_KEY = 'velmora.sessions.view';
const COLLAPSED_KEY = 'velmora.sessions.collapsed';

type DeleteState = { row: SessionListEntry; phase: 'ask' | 'changed' | 'gone' | 'failed'; message?: string; busy?: boolean };

function readCollapsed(): Set<string> {
  const value = readJson(COLLAPSED_KEY, 'session');
  return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
}

// Keeps the row objects whose content did not change, so a quiet reload redraws only what did.
function keepUnchanged(before: readonly SessionListEntry[], after: SessionListEntry[]): SessionListEntry[] {
  const old = new Map(before.map((r) => [r.id, r]));
  return after.map((r) => {
    const o = old.get(r.id);
    return o && JSON.stringify(o) === JSON.stringify(r) ? o : r;
  });
}

function useContainerWidth(): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    observer.current?.disconnect();
    if (!el) return;
    observer.current = new ResizeObserver((entries) => setWidth(entries[0]?.contentRect.width ?? 0));
    observer.current.observe(el);
    setWidth(el.getBoundingClientRect().width);
  }, []);
  return [ref, width];
}

export default function SessionsPageContent() {
  const t = useT('sessions.list');
  const router = useRouter();
  const query = router.location.query;
  const view = useMemo(() => viewFromQuery(query), [query]);
  const viewKey = viewToQuery(view);

  // An empty address brings back the last view of this window.
  const restored = useRef(false);
  useLayoutEffect(() => {
    if (restored.current) return;
    restored.current = true;
    if (query === '') {
      const last = readText(VIEW_KEY, 'session');
      if (last) router.navigate(last === '' ? '/sessions' : `/sessions?${last}`, { replace: true });
    }
  }, [query, router]);

  const setView = useCallback(
    (next: SessionsView) => {
      const q = viewToQuery(next);
      writeText(VIEW_KEY, q, 'session');
      router.navigate(q === '' ? '/sessions' : `/sessions?${q}`, { replace: true });
    },
    [router],
  );

  const [rows, setRows] = useState<SessionListEntry[] | null>(null);
  const [pagination, setPagination] = useState<Pagination | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [options, setOptions] = useState<SessionFilterOptions | null>(null);
  const [trashTotal, setTrashTotal] = useState(0);
  const [videos, setVideos] = useState<Map<string, SessionVideoStatus>>(new Map());
  const starts = useLinkedStarts();
  const videosSettled = useRef(false);
  const [collapsed, setCollapsed] = useState<Set<string>>(readCollapsed);
  const [mode, setMode] = useState<Mode>('view');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [picked, setPicked] = useState<SessionListEntry[]>([]);
  const [draft, setDraft] = useState<BulkDraft>(EMPTY_DRAFT);
  const [failedFields, setFailedFields] = useState<BulkField[]>([]);
  const [bulkMessage, setBulkMessage] = useState<string | null>(null);
  const [run, setRun] = useState<BulkRun | null>(null);
  const stopRequested = useRef(false);
  const [tracks, setTracks] = useState<KnownTrack[]>([]);
  const [drivers, setDrivers] = useState<Driver[]>([]);
  const [profiles, setProfiles] = useState<KartProfile[]>([]);
  const [pilots, setPilots] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<DeleteState | null>(null);
  const [leaving, setLeaving] = useState(false);
  const request = useRef(0);
  const rowsRef = useRef<SessionListEntry[] | null>(null);
  rowsRef.current = rows;
  const [measure, width] = useContainerWidth();
  const scroller = useRef<HTMLElement | null>(null);
  // One ref for the life of the screen: a new one each render would measure the whole list
  // again (a forced layout of every row) on every state change.
  const screenRef = useCallback(
    (el: HTMLElement | null) => {
      measure(el);
      scroller.current = (el?.closest('.page') as HTMLElement | null) ?? null;
    },
    [measure],
  );

  const load = useCallback(
    (quiet = false) => {
      const id = ++request.current;
      if (!quiet) setLoading(true);
      return api.listSessions(listRequest(view)).then(
        (page) => {
          if (id !== request.current) return;
          const next = Array.isArray(page?.sessions) ? page.sessions : [];
          setRows(quiet && rowsRef.current ? keepUnchanged(rowsRef.current, next) : next);
          setPagination(page?.pagination ?? null);
          setLoadError(null);
          setLoading(false);
        },
        (e: unknown) => {
          if (id !== request.current) return;
          setLoadError(e instanceof Error ? e.message : errorText(e));
          setLoading(false);
        },
      );
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the request follows the view's address text
    [viewKey.replace(/(^|&)q=[^&]*/, '')],
  );

  useEffect(() => {
    void load();
  }, [load]);

  const readTrash = useCallback(() => {
    api.trashTotal().then(setTrashTotal, () => setTrashTotal(0));
  }, []);

  useEffect(() => {
    api.sessionFilters().then(setOptions, () => setOptions(null));
    readTrash();
    library.sessionVideoStatuses().then(
      (list) => {
        videosSettled.current = true;
        setVideos(new Map((Array.isArray(list) ? list : []).map((v) => [v.session_id, v])));
      },
      () => {
        videosSettled.current = true;
        setVideos(new Map());
      },
    );
  }, [readTrash]);

  // Scroll memory: the offset of this view is kept when the page is left or hidden.
  useEffect(() => {
    const page = scroller.current;
    const save = () => {
      if (page) storeScroll(viewKey, page);
    };
    const onHide = () => {
      if (document.visibilityState === 'hidden') save();
    };
    document.addEventListener('visibilitychange', onHide);
    return () => {
      document.removeEventListener('visibilitychange', onHide);
      save();
    };
  }, [viewKey]);
  const scrollRestored = useRef(false);
  const stopRestoring = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    if (scrollRestored.current || !rows || !scroller.current) return;
    scrollRestored.current = true;
    const memory = readScroll(viewKey);
    if (memory) stopRestoring.current = restoreScroll(scroller.current, memory, () => videosSettled.current);
  }, [rows, viewKey]);
  useEffect(() => () => stopRestoring.current?.(), []);

  const shown = useMemo(() => (rows ?? []).filter((r) => matchesSearch(r, view.search)), [rows, view.search]);
  const groups = useMemo(() => groupRows(shown, view.filters.sort_by, view.filters.group_by), [shown, view.filters.sort_by, view.filters.group_by]);
  const grouped = groups.length > 0 && groups[0]!.kind !== 'all';

  const toggleGroup = (key: string, collapse?: boolean) => {
    setCollapsed((c) => {
      const n = new Set(c);
      if (collapse ?? !n.has(key)) n.add(key);
      else n.delete(key);
      writeText(COLLAPSED_KEY, JSON.stringify([...n]), 'session');
      return n;
    });
  };
  const setAllCollapsed = (collapse: boolean) => {
    const n = collapse ? new Set(groups.map((g) => g.key)) : new Set<string>();
    writeText(COLLAPSED_KEY, JSON.stringify([...n]), 'session');
    setCollapsed(n);
  };
  const allCollapsed = grouped && groups.every((g) => collapsed.has(g.key));

  const enterEdit = () => {
    setMode('edit');
    setPicked([]);
    api.knownTracks().then(setTracks, () => setTracks([]));
    api.sessionFilters().then((o) => setPilots(o?.pilots ?? []), () => setPilots([]));
    api.listDrivers({ fresh: true }).then(setDrivers, () => setDrivers([]));
    api.kartProfiles().then(setProfiles, () => setProfiles([]));
  };
  const leaveEdit = useCallback(() => {
    setMode('view');
    setSelected(new Set());
    setDraft(EMPTY_DRAFT);
    setFailedFields([]);
    setBulkMessage(null);
    setLeaving(false);
  }, []);
  const askLeaveEdit = useCallback(() => {
    if (run) return;
    if (selected.size > 0 && chosenFields(draft).length > 0) setLeaving(true);
    else leaveEdit();
  }, [draft, leaveEdit, run, selected.size]);

  // Escape outside text fields and dialogs leaves edit mode.
  useEffect(() => {
    if (mode !== 'edit') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.closest('input, textarea, select, [contenteditable="true"]') || target.closest('[role="dialog"], [role="listbox"], [role="menu"]'))) return;
      if (document.querySelector('[role="dialog"]')) return;
      askLeaveEdit();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mode, askLeaveEdit]);

  const fieldName = (f: BulkField) => t(`bulk.fields.${f}`);

  const apply = async (): Promise<boolean> => {
    const fields = chosenFields(draft);
    const chosen = shown.filter((r) => selected.has(r.id));
    if (fields.length === 0 || chosen.length === 0) return true;
    stopRequested.current = false;
    const failed: BulkField[] = [];
    let firstError: string | null = null;
    const applied: BulkField[] = [];
    for (let i = 0; i < fields.length; i++) {
      const field = fields[i]!;
      if (stopRequested.current) break;
      setRun({ step: i + 1, steps: fields.length });
      const requests = bulkRequests(field, draft, chosen, drivers);
      let fieldError: string | null = null;
      for (const r of requests) {
        try {
          if (r.kind === 'bulk') await api.bulkAssign(r.route, r.ids, r.body);
          else await api.updateSession(r.id, { racer: '' });
        } catch (e) {
          fieldError ??= e instanceof Error ? e.message : errorText(e);
        }
      }
      if (fieldError) {
        failed.push(field);
        firstError ??= fieldError;
      } else applied.push(field);
    }
    setRun(null);
    const next = { ...draft };
    for (const f of applied) {
      if (f === 'driver') next.driver = { kind: 'keep' };
      else if (f === 'label') next.label = null;
      else next[f] = EMPTY_DRAFT[f];
    }
    setDraft(next);
    setFailedFields(failed);
    const notApplied = chosenFields(next).filter((f) => !failed.includes(f));
    if (failed.length > 0) {
      setBulkMessage(`${t('bulk.notSaved', { count: failed.length, fields: joinNames(failed.map(fieldName), t('bulk.and')) })} ${firstError ?? ''}`.trim());
    } else setBulkMessage(null);
    void load(true);
    const all = failed.length === 0 && notApplied.length === 0;
    if (all) setSelected(new Set());
    return all;
  };

  const discard = () => {
    const next = { ...draft };
    for (const f of failedFields) {
      if (f === 'driver') next.driver = { kind: 'keep' };
      else if (f === 'label') next.label = null;
      else next[f] = EMPTY_DRAFT[f];
    }
    setDraft(next);
    setFailedFields([]);
    setBulkMessage(null);
  };

  const onRowChange = useCallback((change: RowChange) => {
    setRows((rs) => (rs ? rs.map((r) => (r.id === change.id ? { ...r, ...change.patch } : r)) : rs));
    setNotice(null);
  }, []);

  const archive = async (row: SessionListEntry) => {
    try {
      await api.setArchived(row.id, !row.archived);
      setNotice(null);
      void load(true);
    } catch (e) {
      // The row keeps its place and its state on screen; the refusal goes to the log only.
      console.warn(`The session was not ${row.archived ? 'unarchived' : 'archived'}: ${e instanceof Error ? e.message : errorText(e)}`);
    }
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    const row = deleting.row;
    setDeleting({ ...deleting, busy: true });
    try {
      await api.deleteSession(row.id, row.sync_revision ?? null);
      setDeleting(null);
      void load(true);
      readTrash();
    } catch (e) {
      if (e instanceof SessionChangedError) setDeleting({ row, phase: 'changed', message: e.message });
      else if (e instanceof SessionNotFoundError) setDeleting({ row, phase: 'gone' });
      else {
        // The route's own sentence when it gave one (a build without the write answers so).
        const sentence = e instanceof Error && e.message !== 'Failed to delete session' ? e.message : null;
        setDeleting({ row, phase: 'failed', ...(sentence ? { message: sentence } : {}) });
      }
    }
  };

  const reloadForDelete = async () => {
    if (!deleting) return;
    const row = deleting.row;
    await load(true);
    const fresh = rowsRef.current?.find((r) => r.id === row.id);
    if (fresh) {
      setDeleting({ row: fresh, phase: 'ask' });
      return;
    }
    try {
      const detail = await api.getSession<SessionListEntry>(row.id);
      if (detail.archived && !view.archived) setDeleting({ row, phase: 'gone' });
      else setDeleting({ row: { ...row, sync_revision: detail.sync_revision ?? row.sync_revision }, phase: 'ask' });
    } catch {
      setDeleting({ row, phase: 'gone' });
    }
  };

  const fieldCount = chosenFields(draft).length;
  const current: RowContext = {
    mode,
    layout: 'table',
    selected,
    picked: picked.map((p) => p.id),
    pickable: (row) => comparePickable(row, picked),
    videos,
    starts,
    drivers,
    profiles,
    suggestions: useMemo(() => driverSuggestions(drivers, pilots), [drivers, pilots]),
    showKart: profiles.length > 0,
    onSelect: (id, on) =>
      setSelected((s) => {
        const n = new Set(s);
        if (on) n.add(id);
        else n.delete(id);
        return n;
      }),
    onPick: (row) => setPicked((p) => (p.some((x) => x.id === row.id) ? p.filter((x) => x.id !== row.id) : comparePickable(row, p) ? [...p, row] : p)),
    onChange: onRowChange,
    onError: (text) => setNotice(t('actionFailed', { error: text })),
    onArchive: (row) => void archive(row),
    onDelete: (row) => setDeleting({ row, phase: 'ask' }),
    onOpen: (row) => {
      if (scroller.current) storeScroll(viewKey, scroller.current);
      router.navigate(`/sessions/${encodeURIComponent(row.id)}`);
    },
  };
  // The actions handed to the rows stay the same across renders and act on the latest state,
  // so that unchanged rows are not drawn again.
  const latest = useRef(current);
  latest.current = current;
  const [actions] = useState(() => ({
    pickable: (row: SessionListEntry) => latest.current.pickable(row),
    onSelect: (id: string, on: boolean) => latest.current.onSelect(id, on),
    onPick: (row: SessionListEntry) => latest.current.onPick(row),
    onChange: (change: RowChange) => latest.current.onChange(change),
    onError: (text: string) => latest.current.onError(text),
    onArchive: (row: SessionListEntry) => latest.current.onArchive(row),
    onDelete: (row: SessionListEntry) => latest.current.onDelete(row),
    onOpen: (row: SessionListEntry) => latest.current.onOpen(row),
  }));
  const ctx: RowContext = { ...current, ...actions };
  const videoShown = mode !== 'edit';
  const threshold =
    (mode === 'edit' ? (ctx.showKart ? 89.75 : 81) : videoShown && window.innerWidth >= 1440 ? 70.5 : 60.5) * remPixels();
  ctx.layout = width > 0 && width < threshold ? 'cards' : 'table';

  const groupTitle = (g: Group) =>
    g.kind === 'day' ? longDate(g.key) : g.kind === 'month' ? monthHeading(g.key, currentFormats().dateFormat) : trackLabel(g.rows[0] ?? { track_name: g.key });

  const span = pagination ? pageSpan(pagination.page, pagination.per_page, pagination.total) : null;

  return (
    <div
      className="screen sessions-screen"
      ref={screenRef}
    >
      <ChromeTitle>{t('title')}</ChromeTitle>
      <div className="screen-head">
        <h2 className="screen-heading">{t('title')}</h2>
        <div className="screen-actions">
          {mode === 'edit' ? (
            <>
              <Button variant="outline" onClick={leaveEdit} disabled={run !== null}>
                {t('cancel')}
              </Button>
              <Button onClick={askLeaveEdit} disabled={run !== null}>
                {t('done')}
              </Button>
            </>
          ) : mode === 'compare' ? (
            <Button variant="outline" onClick={() => (setMode('view'), setPicked([]))}>
              {t('compare.cancel')}
            </Button>
          ) : (
            <>
              <Button variant="outline" onClick={() => setMode('compare')} disabled={!rows || rows.length === 0}>
                {t('compare.button')}
              </Button>
              <Button variant="outline" onClick={enterEdit} disabled={!rows || rows.length === 0}>
                {t('edit')}
              </Button>
            </>
          )}
        </div>
      </div>

      <FiltersBar view={view} options={options} onView={setView} />
      <div className="sessions-subline">
        <p className="muted">
          {richText(t, 'intro', {
            library: <Link to="/library">{t('introLibrary')}</Link>,
            cloud: <Link to="/cloud">{t('introCloud')}</Link>,
          })}
        </p>
        <div className="sessions-toggles">
          <label className="check-line">
            <Checkbox checked={view.archived} onCheckedChange={(v) => setView({ ...withFilters(view, (f) => f), archived: v === true })} />
            {t('showArchived')}
          </label>
          {trashTotal > 0 ? <Link to="/trash">{t('trash', counted(trashTotal))}</Link> : null}
          <label className="check-line">
            <Checkbox checked={view.filters.unassigned} onCheckedChange={(v) => setView(withFilters(view, (f) => ({ ...f, unassigned: v === true })))} />
            {t('unassignedOnly')}
          </label>
          {grouped ? (
            <Button variant="ghost" size="sm" onClick={() => setAllCollapsed(!allCollapsed)}>
              {allCollapsed ? t('expandAll') : t('collapseAll')}
            </Button>
          ) : null}
        </div>
      </div>
      {mode === 'compare' ? <p className="hint-line">{t('compare.hint')}</p> : null}
      {notice ? (
        <p className="notice screen-notice selectable" role="alert">
          {notice}
        </p>
      ) : null}

      {loading && !rows ? (
        <div className="screen-loading" role="progressbar" aria-label={t('title')}>
          <Loader2 size={18} className="spin" aria-hidden />
        </div>
      ) : loadError ? (
        <div className="screen-error-block" role="alert">
          <p>{loadError}</p>
          <Button variant="outline" size="sm" onClick={() => void load()}>
            {t('retry')}
          </Button>
        </div>
      ) : rows && rows.length === 0 ? (
        <p className="empty-state">{t('empty')}</p>
      ) : rows && shown.length === 0 ? (
        <p className="empty-state">{t('noMatch')}</p>
      ) : rows ? (
        <SessionGroups groups={groups} grouped={grouped} collapsed={collapsed} onToggle={toggleGroup} title={groupTitle} ctx={ctx} scroller={scroller.current} />
      ) : null}

      {span && pagination && rows && rows.length > 0 ? (
        <div className="paging">
          <span className="muted num">{t('paging.showing', { first: span.first, last: span.last, total: span.total })}</span>
          <span className="paging-controls">
            <Select
              label={t('paging.perPage')}
              value={String(view.filters.per_page)}
              options={PAGE_SIZES.map((n) => ({ value: String(n), label: String(n) }))}
              onChange={(v) => setView(withFilters(view, (f) => ({ ...f, per_page: Number(v) })))}
              className="select-compact"
            />
            <Button variant="outline" size="sm" disabled={pagination.page <= 1} onClick={() => setView({ ...view, filters: { ...view.filters, page: pagination.page - 1 } })}>
              {t('paging.previous')}
            </Button>
            <span className="num">{t('paging.pageOf', { page: pagination.page, pages: Math.max(1, pagination.total_pages) })}</span>
            <Button
              variant="outline"
              size="sm"
              disabled={pagination.page >= pagination.total_pages}
              onClick={() => setView({ ...view, filters: { ...view.filters, page: pagination.page + 1 } })}
            >
              {t('paging.next')}
            </Button>
          </span>
        </div>
      ) : null}

      {mode === 'edit' && selected.size > 0 ? (
        <BulkBar
          count={selected.size}
          draft={draft}
          tracks={tracks}
          profiles={profiles}
          run={run}
          failed={failedFields.length > 0}
          message={bulkMessage}
          onDraft={(d) => {
            setDraft(d);
            setBulkMessage(null);
          }}
          onApply={() => void apply()}
          onStop={() => {
            stopRequested.current = true;
          }}
          onDiscard={discard}
          onClear={() => setSelected(new Set())}
        />
      ) : null}

      {mode === 'compare' && picked.length > 0 ? (
        <div className="surface surface-floating bar compare-bar" role="region" aria-label={t('compare.selected', counted(picked.length))}>
          <span>{t('compare.selected', counted(picked.length))}</span>
          <span className="muted truncate">{trackLabel(picked[0]!)}</span>
          <Button variant="ghost" size="sm" onClick={() => setPicked([])}>
            {t('compare.clear')}
          </Button>
          <Button
            size="sm"
            disabled={picked.length !== 2}
            onClick={() =>
              router.navigate(`/compare?track_id=${encodeURIComponent(picked[0]!.track_id ?? '')}&laps=${picked.map((p) => encodeURIComponent(p.best_lap_id ?? '')).join(',')}`)
            }
          >
            {t('compare.go', counted(picked.length))}
          </Button>
        </div>
      ) : null}

      {deleting ? (
        <DeleteDialog state={deleting} onClose={() => setDeleting(null)} onConfirm={() => void confirmDelete()} onReload={() => void reloadForDelete()} />
      ) : null}

      {leaving ? (
        <Dialog open onOpenChange={(open) => (!open ? setLeaving(false) : undefined)}>
          <DialogContent
            title={t('bulk.leaveText', {
              fields: joinNames(chosenFields(draft).map(fieldName), t('bulk.and')),
              fieldCount,
              sessionCount: selected.size,
              countText: String(selected.size),
            })}
          >
            <div className="dialog-actions">
              <Button variant="outline" onClick={() => setLeaving(false)}>
                {t('bulk.back')}
              </Button>
              <Button variant="outline" onClick={leaveEdit}>
                {t('bulk.leave')}
              </Button>
              <Button
                onClick={() => {
                  setLeaving(false);
                  void apply().then((all) => {
                    if (all) leaveEdit();
                  });
                }}
              >
                {t('bulk.applyLeave')}
              </Button>
            </div>
          </DialogContent>
        </Dialog>
      ) : null}
    </div>
  );
}

function SessionGroups({
  groups,
  grouped,
  collapsed,
  onToggle,
  title,
  ctx,
  scroller,
}: {
  groups: Group[];
  grouped: boolean;
  collapsed: ReadonlySet<string>;
  onToggle(key: string): void;
  title(g: Group): string;
  ctx: RowContext;
  // The element that scrolls the list: only the rows in its view are drawn.
  scroller: HTMLElement | null;
}) {
  const t = useT('sessions.list');
  const edit = ctx.mode === 'edit';
  const select = edit || ctx.mode === 'compare';
  const columns = (
    <tr role="row">
      {select ? <th role="columnheader" className="col-select">{edit ? <span className="sr-only">{t('columns.select')}</span> : null}</th> : null}
      <th role="columnheader" className="col-date">{t('columns.date')}</th>
      <th role="columnheader" className="col-track">{t('columns.track')}</th>
      <th role="columnheader" className="col-driver">{t('columns.driver')}</th>
      <th role="columnheader" className="col-type">{t('columns.type')}</th>
      <th role="columnheader" className="col-label">{t('columns.label')}</th>
      <th role="columnheader" className="col-class">{t('columns.class')}</th>
      <th role="columnheader" className="col-weather">{t('columns.weather')}</th>
      {edit && ctx.showKart ? <th role="columnheader" className="col-kart">{t('columns.kart')}</th> : null}
      <th role="columnheader" className="col-laps">{t('columns.laps')}</th>
      <th role="columnheader" className="col-best">{t('columns.best')}</th>
      {!edit ? <th role="columnheader" className="col-video">{t('columns.video')}</th> : null}
      {!edit && ctx.mode !== 'compare' ? (
        <th role="columnheader" className="col-actions">
          <span className="sr-only">{t('sessionActions')}</span>
        </th>
      ) : null}
    </tr>
  );
  const header = (g: Group) => {
    const isCollapsed = collapsed.has(g.key);
    const ids = g.rows.map((r) => r.id);
    const count = ids.filter((id) => ctx.selected.has(id)).length;
    const state = count === 0 ? false : count === ids.length ? true : 'indeterminate';
    return (
      <div className="group-head">
        {edit ? (
          <Checkbox
            checked={state}
            aria-label={t('selectGroup', { name: title(g) })}
            onCheckedChange={() => {
              for (const id of ids) ctx.onSelect(id, state !== true);
            }}
          />
        ) : null}
        <button type="button" className="group-toggle" aria-expanded={!isCollapsed} onClick={() => onToggle(g.key)}>
          {isCollapsed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
          <span className="group-title">{title(g)}</span>
          <span className="muted">{t('groupCount', counted(g.rows.length))}</span>
        </button>
      </div>
    );
  };

  // The items in order (each group's header when grouped, then its rows unless folded); only
  // the slice in view is drawn, the space of the others stands before and after it.
  const items = useMemo(() => {
    const list: { g: Group; row: SessionListEntry | null }[] = [];
    for (const g of groups) {
      if (grouped) list.push({ g, row: null });
      if (!(grouped && collapsed.has(g.key))) for (const row of g.rows) list.push({ g, row });
    }
    return list;
  }, [groups, grouped, collapsed]);
  const keys = useMemo(() => items.map((i) => (i.row ? i.row.id : headKey(i.g.key))), [items]);
  const listRef = useRef<HTMLElement | null>(null);
  const cards = ctx.layout === 'cards';
  const placed = useRowWindow(keys, listRef, scroller, cards ? 64 : 37);
  const drawn: { g: Group; head: boolean; rows: SessionListEntry[] }[] = [];
  for (let i = placed.start; i < placed.end; i++) {
    const item = items[i]!;
    let last = drawn[drawn.length - 1];
    if (!last || last.g !== item.g) {
      last = { g: item.g, head: false, rows: [] };
      drawn.push(last);
    }
    if (item.row) last.rows.push(item.row);
    else last.head = true;
  }

  if (cards) {
    return (
      <div className="session-cards" ref={(el) => void (listRef.current = el)} style={{ paddingTop: placed.before, paddingBottom: placed.after }}>
        {placed.before > 0 ? <Landing placed={placed} side="before" count={keys.length} /> : null}
        {drawn.map(({ g, head, rows }) => (
          <section key={g.key} className="session-group">
            {head ? <div data-window-head={g.key}>{header(g)}</div> : null}
            {grouped && collapsed.has(g.key) ? null : (
              <ul className="card-list" role="list">
                {rows.map((row) => (
                  <SessionRow key={row.id} row={row} ctx={ctx} />
                ))}
              </ul>
            )}
          </section>
        ))}
        {placed.after > 0 ? <Landing placed={placed} side="after" count={keys.length} /> : null}
      </div>
    );
  }

  const span = 9 + (select ? 1 : 0) + (edit && ctx.showKart ? 1 : 0) + (edit ? 0 : 1) + (!edit && ctx.mode !== 'compare' ? 1 : 0);
  const space = (height: number, key: 'before' | 'after') =>
    height > 0 ? (
      <tbody key={key} role="rowgroup">
        <tr role="row" className="rows-space" style={{ height }}>
          <td role="cell" colSpan={span} style={{ padding: 0, border: 0 }}>
            <Landing placed={placed} side={key} count={keys.length} />
          </td>
        </tr>
      </tbody>
    ) : null;
  return (
    // The roles are written out: the rows are laid out as flex boxes, not as table rows (see
    // the styles), and an engine may take a table's roles from its layout.
    <table role="table" className={cx('sessions-table', edit && 'sessions-table-edit')} ref={(el) => void (listRef.current = el)}>
      <thead role="rowgroup">{columns}</thead>
      {space(placed.before, 'before')}
      {drawn.map(({ g, head, rows }) => (
        <tbody key={g.key} role="rowgroup">
          {head ? (
            <tr role="row" className="group-row" data-window-head={g.key}>
              <td role="cell" colSpan={span}>{header(g)}</td>
            </tr>
          ) : null}
          {rows.map((row) => (
            <SessionRow key={row.id} row={row} ctx={ctx} />
          ))}
        </tbody>
      ))}
      {space(placed.after, 'after')}
    </table>
  );
}

// A stop of the Tab order in the space of the rows that are not drawn, so the keyboard goes
// on where it would with every row drawn: Tab from the last drawn row to the next row, Shift+Tab
// from below the list to its last row, and the same the other way round. It hands the focus
// on at once.
function Landing({ placed, side, count }: { placed: RowWindow; side: 'before' | 'after'; count: number }) {
  return (
    <span
      tabIndex={0}
      className="sr-only"
      onFocus={(e) => {
        const from = e.relatedTarget as Node | null;
        const forward = !from || (from.compareDocumentPosition(e.currentTarget) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
        if (side === 'before') placed.reach(forward ? 0 : placed.start - 1, !forward);
        else placed.reach(forward ? placed.end : count - 1, !forward);
      }}
    />
  );
}

function DeleteDialog({ state, onClose, onConfirm, onReload }: { state: DeleteState; onClose(): void; onConfirm(): void; onReload(): void }) {
  const t = useT('sessions.list.deleteDialog');
  return (
    <Dialog open onOpenChange={(open) => (!open ? onClose() : undefined)}>
      <DialogContent title={t('title')} description={state.phase === 'gone' ? t('gone') : t('text')}>
        {state.phase === 'changed' ? (
          <p className="dialog-error" role="alert">
            {state.message ?? t('changed')}
          </p>
        ) : null}
        {state.phase === 'failed' ? (
          <p className="dialog-error" role="alert">
            {state.message ?? t('failed')}
          </p>
        ) : null}
        <div className="dialog-actions">
          {state.phase === 'gone' ? (
            <Button variant="outline" onClick={onClose}>
              {t('close')}
            </Button>
          ) : (
            <>
              <Button variant="outline" onClick={onClose}>
                {t('cancel')}
              </Button>
              {state.phase === 'changed' ? (
                <Button onClick={onReload}>{t('reload')}</Button>
              ) : (
                <Button variant="destructive" onClick={onConfirm} disabled={state.busy}>
                  {t('confirm')}
                </Button>
              )}
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
