// The one place where a recording's media address becomes what a <video> element loads.
import { transport } from '@/lib/backend/transport';

const MEDIA_PREFIX = 'media://localhost/';

// A chapter's media URL as the program gives it ("media://localhost/<encoded path>") turned
// into the source of a video element. Outside the web view the page reaches media through the
// shell's own address for the scheme.
export function videoSourceUrl(mediaUrl: string): string {
  if (!mediaUrl.startsWith(MEDIA_PREFIX)) return mediaUrl;
  const t = transport();
  if (t.kind === 'webview') return mediaUrl;
  return t.schemeUrl('media', decodeURIComponent(mediaUrl.slice(MEDIA_PREFIX.length)));
}
