// One weather loader per session page, shared by the weather and track cells.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { SessionWeatherError } from '@/lib/backend/errors';
import { pagesApi } from '@/lib/backend/pages-api';
import { useCloudReach } from '@/lib/backend/status';
import { readText, removeKey, writeText } from '@/lib/storage';
import { WriteQueue, failureMarkKey, markedWithinHour, readRecord, stateFromCode, type SessionWeather, type WeatherState } from './model';

export interface WeatherLoader {
  state: WeatherState;
  record: SessionWeather | null;
  online: boolean;
  refreshing: boolean;
  offlineRefused: boolean;
  fetch(): void;
  write(fields: Record<string, unknown>): Promise<boolean>;
}

function codeOf(e: unknown): string | undefined {
  return e instanceof SessionWeatherError ? e.code : undefined;
}

export function useWeatherLoader(sessionId: string): WeatherLoader {
  const reach = useCloudReach();
  const online = reach === 'online';
  const [state, setState] = useState<WeatherState>('loading');
  const [record, setRecord] = useState<SessionWeather | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [offlineRefused, setOfflineRefused] = useState(false);
  const request = useRef(0);
  const running = useRef(false);
  const refused409 = useRef(false);
  const autoTried = useRef(false);
  const onlineRef = useRef(online);
  onlineRef.current = online;
  const recordRef = useRef<SessionWeather | null>(null);
  recordRef.current = record;

  const show = useCallback((r: SessionWeather) => {
    setRecord(r);
    setState('data');
  }, []);
  const mark = useCallback(() => writeText(failureMarkKey(sessionId), String(Date.now()), 'session'), [sessionId]);
  const unmark = useCallback(() => removeKey(failureMarkKey(sessionId), 'session'), [sessionId]);

  const load = useCallback(
    async (automatic: boolean, keepShown = false): Promise<void> => {
      const n = ++request.current;
      running.current = true;
      try {
        const r = readRecord(await pagesApi.sessionWeather(sessionId));
        if (n !== request.current) return;
        if (r) return show(r);
        if (refused409.current) return setState('afterSync');
        if (!onlineRef.current) return setState('offline');
        if (!automatic || autoTried.current || markedWithinHour(readText(failureMarkKey(sessionId), 'session'), Date.now())) return setState('none');
        autoTried.current = true;
        setState('loading');
        try {
          const retried = readRecord(await pagesApi.retryWeather(sessionId));
          if (n !== request.current) return;
          if (retried) {
            unmark();
            show(retried);
          } else {
            mark();
            setState('none');
          }
        } catch (e) {
          if (n !== request.current) return;
          if (e instanceof SessionWeatherError && e.status === 409) {
            refused409.current = true;
            running.current = false;
            return load(false);
          }
          const s = stateFromCode(codeOf(e));
          if (s === 'none') mark();
          setState(s);
        }
      } catch (e) {
        if (n !== request.current) return;
        if (keepShown && recordRef.current) return;
        setState(stateFromCode(codeOf(e)));
      } finally {
        if (n === request.current) running.current = false;
      }
    },
    [sessionId, show, mark, unmark],
  );

  // On entry, and again whenever the reachability changes while nothing runs.
  useEffect(() => {
    if (running.current && request.current > 0) return;
    void load(true);
  }, [load, reach]);

  const fetch = useCallback(() => {
    const n = ++request.current;
    setRefreshing(true);
    pagesApi.fetchWeather(sessionId).then(
      (answer) => {
        if (n !== request.current) return;
        const r = readRecord(answer);
        if (r) {
          unmark();
          show(r);
        } else if (!recordRef.current) setState('none');
      },
      (e: unknown) => {
        if (n !== request.current) return;
        const s = stateFromCode(codeOf(e));
        if (!recordRef.current) setState(s);
        else if (s === 'offline') setOfflineRefused(true);
      },
    ).finally(() => setRefreshing(false));
  }, [sessionId, show, unmark]);

  const queue = useMemo(
    () =>
      new WriteQueue(async (fields) => {
        try {
          const r = readRecord(await pagesApi.patchWeather(sessionId, fields));
          if (r && !queue.waiting) show(r);
          return true;
        } catch (e) {
          if (stateFromCode(codeOf(e)) === 'offline') setOfflineRefused(true);
          void load(false, true);
          return false;
        }
      }),
    [sessionId, show, load],
  );

  const write = useCallback((fields: Record<string, unknown>) => (recordRef.current ? queue.write(fields) : Promise.resolve(false)), [queue]);

  return { state, record, online, refreshing, offlineRefused, fetch, write };
}
