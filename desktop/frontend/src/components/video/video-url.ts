// Where a <video> element finds a media file. The web view hands video URLs to its media
// framework, which cannot read the program's "media" scheme, so the program serves the same
// files on a loopback port whose base URL (with its token) it writes into every page it serves.
// The base is never logged: it carries the token.

import { transport } from '@/lib/backend/transport';

const MEDIA_PREFIX = 'media://localhost/';

let cached: string | null | undefined;

// The base URL ("http://127.0.0.1:<port>/<token>/"), none when the page carries none.
export function videoBase(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): string | null {
  if (cached !== undefined) return cached;
  const meta = doc?.querySelector<HTMLMetaElement>('meta[name="velmora-video-base"]');
  const content = meta?.content ?? '';
  cached = /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/.test(content) ? content : null;
  return cached;
}

// For tests: forget the base read so far.
export function resetVideoBase(value?: string | null): void {
  cached = value;
}

// A media URL as a URL the video element can play; any other URL is kept as it is. Without a
// port (a page served without one) the page's own address for the scheme stands in.
export function playableUrl(url: string, base: string | null = videoBase()): string {
  if (!url.startsWith(MEDIA_PREFIX)) return url;
  if (base) return base + url.slice(MEDIA_PREFIX.length);
  if (typeof window === 'undefined') return url;
  const t = transport();
  if (t.kind !== 'http') return url;
  return t.schemeUrl('media', decodeURIComponent(url.slice(MEDIA_PREFIX.length)));
}

// A URL safe for a log line: the token of the video port and any query are left out.
export function loggableUrl(url: string): string {
  const noQuery = url.split(/[?#]/)[0] ?? '';
  return noQuery.replace(/^(http:\/\/127\.0\.0\.1:\d+\/)[0-9a-f]{32}\//, '$1…/');
}

// A media URL of a picture as an <img> loads it: the web view reads the media scheme itself;
// a page served over loopback HTTP (the browser tests) reads the same file from its server.
export function pictureUrl(url: string): string {
  if (!url.startsWith(MEDIA_PREFIX)) return url;
  const t = transport();
  if (t.kind !== 'http') return url;
  const [path, query] = url.slice(MEDIA_PREFIX.length).split('?');
  const served = t.schemeUrl('media', decodeURIComponent(path ?? ''));
  return query ? `${served}&${query}` : served;
}
