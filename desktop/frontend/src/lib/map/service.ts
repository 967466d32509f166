// The web map service under every map: satellite tiles when the application holds a map key,
// the window is online and can draw with WebGL. Without any of these, or once the service has
// refused the key or the map could not start, every map draws its own outline instead, and
// stays so for the rest of the run. The switch happens in place and is announced once.
import { useSyncExternalStore } from 'react';
import { invoke } from '@/lib/backend/commands';

// The satellite tile service. Its host is the only one the page's policy admits for it.
export const TILE_HOST = 'https://api.maptiler.com';
export const TILE_URL = `${TILE_HOST}/tiles/satellite-v2/{z}/{x}/{y}.jpg`;
export const TILE_ATTRIBUTION = '© MapTiler © OpenStreetMap contributors';
export const TILE_MAX_ZOOM = 20;

export type Fallback = 'pending' | 'no-key' | 'offline' | 'unreachable' | 'no-webgl' | 'refused' | 'failed';
export type MapUse = { usable: true; key: string } | { usable: false; reason: Fallback };

export const REFUSED_NOTICE = 'The map service refused the map key. The maps draw their own outline until the app restarts.';
export const FAILED_NOTICE = 'The satellite map could not start in this window. The maps draw their own outline.';
export const OFFLINE_NOTICE = 'This computer is offline. The maps draw their own outline.';
export const UNREACHABLE_NOTICE = 'The map service cannot be reached. The maps draw their own outline.';

interface State {
  key: string | null | undefined; // undefined while the setting is being read
  online: boolean;
  started: boolean; // a map has drawn with the service once: later offline spells keep it
  tiled: boolean; // a tile of the service has arrived in this run
  unreachable: boolean; // the service's first tiles could not be fetched at all
  refused: boolean;
  failed: boolean;
}

const state: State = { key: undefined, online: true, started: false, tiled: false, unreachable: false, refused: false, failed: false };
let use: MapUse = { usable: false, reason: 'pending' };
let webgl: boolean | null = null;
let reading: Promise<void> | null = null;
let announced = false;
const listeners = new Set<() => void>();

function hasWebgl(): boolean {
  if (webgl === null) {
    try {
      const canvas = document.createElement('canvas');
      webgl = !!(canvas.getContext('webgl2') ?? canvas.getContext('webgl'));
    } catch {
      webgl = false;
    }
  }
  return webgl;
}

function decide(): MapUse {
  if (state.refused) return { usable: false, reason: 'refused' };
  if (state.failed) return { usable: false, reason: 'failed' };
  if (state.key === undefined) return { usable: false, reason: 'pending' };
  if (!state.key) return { usable: false, reason: 'no-key' };
  if (!state.online && !state.started) return { usable: false, reason: 'offline' };
  if (state.unreachable) return { usable: false, reason: 'unreachable' };
  if (!hasWebgl()) return { usable: false, reason: 'no-webgl' };
  return { usable: true, key: state.key };
}

function update(): void {
  const next = decide();
  const same = next.usable === use.usable && (next.usable ? next.key === (use as { key: string }).key : next.reason === (use as { reason: Fallback }).reason);
  if (same) return;
  use = next;
  // Only a map that could have drawn and then cannot is news; no key at all is the quiet default.
  if (!next.usable && next.reason !== 'no-key' && next.reason !== 'pending') {
    if (next.reason === 'refused') announce(REFUSED_NOTICE);
    else if (next.reason === 'failed' || next.reason === 'no-webgl') announce(FAILED_NOTICE);
    else if (next.reason === 'offline') announce(OFFLINE_NOTICE);
    else if (next.reason === 'unreachable') announce(UNREACHABLE_NOTICE);
  }
  for (const l of listeners) l();
}

// One line in the page for the first switch to the drawings; later switches stay quiet.
function announce(text: string): void {
  if (announced || typeof document === 'undefined') return;
  announced = true;
  const line = document.createElement('p');
  line.className = 'map-service-notice';
  line.setAttribute('role', 'status');
  line.textContent = text;
  document.body.appendChild(line);
  setTimeout(() => line.remove(), 10_000);
}

function start(): void {
  if (reading || typeof window === 'undefined') return;
  state.online = navigator.onLine !== false;
  window.addEventListener('online', () => {
    state.online = true;
    update();
  });
  window.addEventListener('offline', () => {
    state.online = false;
    update();
  });
  reading = invoke<{ key?: unknown }>('map_service').then(
    (answer) => {
      state.key = typeof answer?.key === 'string' ? answer.key.trim() : '';
      update();
    },
    () => {
      state.key = '';
      update();
    },
  );
}

function subscribe(listener: () => void): () => void {
  start();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function mapUse(): MapUse {
  return use;
}

// Whether the maps of this page may use the service now.
export function useMapService(): MapUse {
  return useSyncExternalStore(subscribe, mapUse, mapUse);
}

// The service answered that it does not accept the key: no map uses it again in this run.
export function reportRefusal(): void {
  state.refused = true;
  update();
}

// The map library or its drawing context could not start: the same, for this run.
export function reportFailure(): void {
  state.failed = true;
  update();
}

export function reportStarted(): void {
  state.started = true;
}

// A tile of the service has arrived: the service is reachable, and a later failed fetch is a
// passing fault of the network, not a reason to leave the imagery.
export function reportTile(): void {
  state.tiled = true;
}

// A tile could not be fetched at all (no answer of the service). Before any tile arrived this is
// an offline computer, whatever the window says about its network.
export function reportUnreachable(): void {
  if (state.tiled) return;
  state.unreachable = true;
  update();
}

// An answer of the tile service that refuses the key rather than a tile.
export function isRefusal(status: number | undefined): boolean {
  return status === 401 || status === 403;
}

export function tileUrl(key: string): string {
  return `${TILE_URL}?key=${encodeURIComponent(key)}`;
}

// The satellite tile at a zoom that holds a place, and where in it (px of 256) the place lies.
export function tileAt(lat: number, lon: number, zoom: number): { x: number; y: number; z: number; px: number; py: number } {
  const n = 2 ** zoom;
  const s = Math.sin((Math.max(-85.05112878, Math.min(85.05112878, lat)) * Math.PI) / 180);
  const fx = ((lon + 180) / 360) * n;
  const fy = (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * n;
  const x = Math.floor(fx);
  const y = Math.floor(fy);
  return { x, y, z: zoom, px: (fx - x) * 256, py: (fy - y) * 256 };
}

export function tileImage(key: string, x: number, y: number, z: number): string {
  return tileUrl(key).replace('{z}', String(z)).replace('{x}', String(x)).replace('{y}', String(y));
}
