// The content security policy that the shell attaches to every HTML page it serves from the
// embedded files. This is its only source: the build writes it into the output as
// "content-security-policy.txt", the program embeds that text into its configuration record,
// and the local preview server sends it too.

// The satellite tile service and the orthophoto service. The map library fetches tiles as data
// and decodes them itself, so each host stands in connect-src as well as img-src.
export const MAP_TILE_HOST = 'https://api.maptiler.com';
export const ORTHOPHOTO_HOST = new URL(orthophotoSettings().endpoint).origin;
export const FONT_STYLE_HOST = 'https://fonts.googleapis.com';
export const FONT_FILE_HOST = 'https://fonts.gstatic.com';

// Directives in their fixed order; the map library is bundled, so script-src names no remote
// host at all.
export function contentSecurityPolicy(extraScriptSources: readonly string[] = []): string {
  const directives: Array<[string, string[]]> = [
    ['default-src', ["'self'"]],
    ['script-src', ["'self'", ...extraScriptSources]],
    ['media-src', ["'self'", 'media:', 'http://media.localhost']],
    [
      'img-src',
      ["'self'", 'data:', 'blob:', 'media:', 'http://media.localhost', 'api:', 'http://api.localhost', MAP_TILE_HOST, ORTHOPHOTO_HOST],
    ],
    ['style-src', ["'self'", "'unsafe-inline'", FONT_STYLE_HOST]],
    ['font-src', ["'self'", 'data:', FONT_FILE_HOST]],
    ['connect-src', ["'self'", 'ipc:', 'http://ipc.localhost', 'api:', 'http://api.localhost', MAP_TILE_HOST, ORTHOPHOTO_HOST]],
    ['worker-src', ["'self'", 'blob:']],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}

// The orthophoto layer's WMTS endpoint and attribution are settings of the build
// (VELMORA_ORTHOPHOTO_WMTS, VELMORA_ORTHOPHOTO_ATTRIBUTION); the national service by default.
// The endpoint must be a plain https address, which is what the policy names.
export function orthophotoSettings(env: Record<string, string | undefined> = process.env): { endpoint: string; attribution: string } {
  const endpoint = env.VELMORA_ORTHOPHOTO_WMTS?.trim() || 'https://www.ign.es/wmts/pnoa-ma';
  const url = new URL(endpoint);
  if (url.protocol !== 'https:' || url.search !== '' || url.hash !== '') throw new Error(`VELMORA_ORTHOPHOTO_WMTS must be an https address without a query: ${endpoint}`);
  const attribution = env.VELMORA_ORTHOPHOTO_ATTRIBUTION?.trim() || 'PNOA © Instituto Geográfico Nacional de España';
  return { endpoint, attribution };
}
