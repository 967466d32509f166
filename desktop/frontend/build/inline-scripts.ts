// Finds the inline scripts of a built HTML page and gives their digests in CSP source form, so
// the shell can add them to script-src when it serves that page. Also refuses any script that
// would load from another host: every script of the front end ships inside the program.
import { createHash } from 'node:crypto';

const SCRIPT = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
const SRC = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i;

export interface PageScripts {
  digests: string[];
  remoteSources: string[];
}

export function scanPage(html: string): PageScripts {
  const digests: string[] = [];
  const remoteSources: string[] = [];
  for (const match of html.matchAll(SCRIPT)) {
    const attrs = match[1] ?? '';
    const body = match[2] ?? '';
    const src = SRC.exec(attrs);
    if (src) {
      const url = src[1] ?? src[2] ?? src[3] ?? '';
      if (/^[a-z][a-z0-9+.-]*:/i.test(url) || url.startsWith('//')) remoteSources.push(url);
      continue;
    }
    if (body.length === 0) continue;
    digests.push(`'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`);
  }
  return { digests, remoteSources };
}
