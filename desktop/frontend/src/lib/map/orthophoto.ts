// The national orthophoto laid over the two-lap workspace's satellite map when the application
// was started with a map imagery year. The WMTS endpoint and its attribution are settings of
// the build; the request's keys and values are fixed.
import { useEffect, useState } from 'react';
import { invoke } from '@/lib/backend/commands';
import type { MapOverlay } from './scene';

declare const __VELMORA_ORTHOPHOTO__: { endpoint: string; attribution: string } | undefined;

const DEFAULTS = { endpoint: 'https://www.ign.es/wmts/pnoa-ma', attribution: 'PNOA © Instituto Geográfico Nacional de España' };

function settings(): { endpoint: string; attribution: string } {
  return typeof __VELMORA_ORTHOPHOTO__ === 'object' && __VELMORA_ORTHOPHOTO__ ? __VELMORA_ORTHOPHOTO__ : DEFAULTS;
}

// The GetTile address of one tile, in the map library's tile-template form.
export function orthophotoTiles(endpoint = settings().endpoint): string {
  const query = [
    ['SERVICE', 'WMTS'],
    ['REQUEST', 'GetTile'],
    ['VERSION', '1.0.0'],
    ['LAYER', 'OI.OrthoimageCoverage'],
    ['STYLE', 'default'],
    ['TILEMATRIXSET', 'GoogleMapsCompatible'],
    ['TILEMATRIX', '{z}'],
    ['TILEROW', '{y}'],
    ['TILECOL', '{x}'],
    ['FORMAT', 'image/jpeg'],
  ]
    .map(([k, v]) => `${k}=${v}`)
    .join('&');
  return `${endpoint}?${query}`;
}

// Accepted only as an integer from 1000 to 9999.
export function imageryYear(answer: unknown): number | null {
  const y = answer && typeof answer === 'object' ? (answer as { pnoa_year?: unknown }).pnoa_year : null;
  return typeof y === 'number' && Number.isInteger(y) && y >= 1000 && y <= 9999 ? y : null;
}

export function orthophotoOverlay(year: number): MapOverlay {
  return { tiles: orthophotoTiles(), tileSize: 128, maxzoom: 19, attribution: `${settings().attribution} ${year} · CC-BY 4.0` };
}

let asked: Promise<number | null> | null = null;

// The year the application was started with, or null (also when the command fails); undefined
// until it has answered.
export function useImageryYear(): number | null | undefined {
  const [year, setYear] = useState<number | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    asked ??= invoke('map_imagery').then(imageryYear, () => null);
    void asked.then((y) => live && setYear(y));
    return () => {
      live = false;
    };
  }, []);
  return year;
}
