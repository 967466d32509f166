// The content security policy that the shell attaches to every HTML page it serves from the
// embedded files. This is its only source: the build writes it into the output as
// "content-security-policy.txt", the program embeds that text into its configuration record,
// and the local preview server sends it too.

export const MAP_IMAGE_HOSTS = ['https://*.googleapis.com', 'https://*.gstatic.com', 'https://*.google.com'];
export const MAP_API_HOSTS = ['https://*.googleapis.com', 'https://*.google.com'];
export const ORTHOPHOTO_HOST = 'https://www.ign.es';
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
      ["'self'", 'data:', 'blob:', 'media:', 'http://media.localhost', 'api:', 'http://api.localhost', ...MAP_IMAGE_HOSTS, ORTHOPHOTO_HOST],
    ],
    ['style-src', ["'self'", "'unsafe-inline'", FONT_STYLE_HOST]],
    ['font-src', ["'self'", 'data:', FONT_FILE_HOST]],
    ['connect-src', ["'self'", 'ipc:', 'http://ipc.localhost', 'api:', 'http://api.localhost', ...MAP_API_HOSTS]],
    ['worker-src', ["'self'", 'blob:']],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}
