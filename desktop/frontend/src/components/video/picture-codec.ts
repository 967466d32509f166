// Why a recording that the video element refused cannot play here: the codec and profile of
// its picture, read from the file's own sample description, and whether this web view says
// it can decode that. Cameras write their index (the "moov" box) after the picture data, so
// the reader walks the top-level boxes by their sizes with a few range requests and reads the
// index alone, never the picture data.

export interface PictureCodec {
  // "H.264", "H.265", "AV1", … or the sample entry's four letters.
  name: string;
  // "High", "Main 10", … ; none where the file does not say or the codec has none.
  profile: string | null;
  // The codecs parameter of a MIME type ("avc1.64001F"), for canPlayType.
  parameter: string;
}

// The most of an index the reader fetches: a long camera recording's is a few MiB.
const INDEX_CAP = 32 * 1024 * 1024;
const FIRST_READ = 64 * 1024;
const TOP_BOXES = 64;

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

interface Box {
  type: string;
  start: number; // of the payload, in `bytes`
  end: number;
}

function fourcc(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);
}

function u32(bytes: Uint8Array, at: number): number {
  return ((bytes[at]! << 24) >>> 0) + (bytes[at + 1]! << 16) + (bytes[at + 2]! << 8) + bytes[at + 3]!;
}

// The box header at `at`: its type, header length and whole size; none when cut short.
function header(bytes: Uint8Array, at: number): { type: string; head: number; size: number } | null {
  if (at + 8 > bytes.length) return null;
  let size = u32(bytes, at);
  let head = 8;
  if (size === 1) {
    if (at + 16 > bytes.length) return null;
    size = u32(bytes, at + 8) * 2 ** 32 + u32(bytes, at + 12);
    head = 16;
  }
  return { type: fourcc(bytes, at + 4), head, size };
}

// The child boxes of bytes[from, to); a box that runs past `to` ends the list.
function children(bytes: Uint8Array, from: number, to: number): Box[] {
  const out: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    const h = header(bytes, at);
    if (!h || h.size < h.head || at + h.size > to) break;
    out.push({ type: h.type, start: at + h.head, end: at + h.size });
    at += h.size;
  }
  return out;
}

function child(bytes: Uint8Array, box: Box, type: string): Box | undefined {
  return children(bytes, box.start, box.end).find((b) => b.type === type);
}

const AVC_PROFILES: Record<number, string> = {
  66: 'Baseline',
  77: 'Main',
  88: 'Extended',
  100: 'High',
  110: 'High 10',
  122: 'High 4:2:2',
  244: 'High 4:4:4 Predictive',
};
const HEVC_PROFILES: Record<number, string> = { 1: 'Main', 2: 'Main 10', 3: 'Main Still Picture', 4: 'Range Extensions' };
const OTHER_NAMES: Record<string, string> = {
  av01: 'AV1',
  vp09: 'VP9',
  vp08: 'VP8',
  mp4v: 'MPEG-4 Part 2',
  apch: 'Apple ProRes',
  apcn: 'Apple ProRes',
  apcs: 'Apple ProRes',
  apco: 'Apple ProRes',
  ap4h: 'Apple ProRes',
  Hap1: 'HAP',
  Hap5: 'HAP Alpha',
  HapA: 'HAP Alpha-Only',
  HapY: 'HAP Q',
  HapM: 'HAP Q Alpha',
};

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

// A visual sample entry's 78 bytes of fixed fields come before its own boxes.
const VISUAL_ENTRY_FIELDS = 78;

function fromSampleEntry(bytes: Uint8Array, entry: Box): PictureCodec {
  const boxes = children(bytes, entry.start + VISUAL_ENTRY_FIELDS, entry.end);
  const type = entry.type;
  if (type === 'avc1' || type === 'avc3') {
    const avcc = boxes.find((b) => b.type === 'avcC');
    if (avcc && avcc.end - avcc.start >= 4) {
      const idc = bytes[avcc.start + 1]!;
      const flags = bytes[avcc.start + 2]!;
      const level = bytes[avcc.start + 3]!;
      // Baseline with its second constraint flag set is the constrained form phones and fast
      // encoders write.
      let profile = AVC_PROFILES[idc] ?? `profile ${idc}`;
      if (idc === 66 && (flags & 0x40) !== 0) profile = 'Constrained Baseline';
      return { name: 'H.264', profile, parameter: `${type}.${hex2(idc)}${hex2(flags)}${hex2(level)}` };
    }
    return { name: 'H.264', profile: null, parameter: type };
  }
  if (type === 'hvc1' || type === 'hev1') {
    const hvcc = boxes.find((b) => b.type === 'hvcC');
    if (hvcc && hvcc.end - hvcc.start >= 13) {
      const byte = bytes[hvcc.start + 1]!;
      const idc = byte & 0x1f;
      const tier = byte & 0x20 ? 'H' : 'L';
      const level = bytes[hvcc.start + 12]!;
      return {
        name: 'H.265',
        profile: HEVC_PROFILES[idc] ?? `profile ${idc}`,
        parameter: `${type}.${idc}.4.${tier}${level}.B0`,
      };
    }
    return { name: 'H.265', profile: null, parameter: type };
  }
  return { name: OTHER_NAMES[type] ?? type, profile: null, parameter: type };
}

// The picture codec of an index (the payload of a "moov" box in `bytes`): its first track
// whose handler is "vide".
export function codecOfIndex(bytes: Uint8Array, moov: Box): PictureCodec | null {
  for (const trak of children(bytes, moov.start, moov.end).filter((b) => b.type === 'trak')) {
    const mdia = child(bytes, trak, 'mdia');
    if (!mdia) continue;
    const hdlr = child(bytes, mdia, 'hdlr');
    if (!hdlr || hdlr.end - hdlr.start < 12 || fourcc(bytes, hdlr.start + 8) !== 'vide') continue;
    const minf = child(bytes, mdia, 'minf');
    const stbl = minf && child(bytes, minf, 'stbl');
    const stsd = stbl && child(bytes, stbl, 'stsd');
    if (!stsd) continue;
    // version and flags, then the count of entries
    const entries = children(bytes, stsd.start + 8, stsd.end);
    if (entries[0]) return fromSampleEntry(bytes, entries[0]);
  }
  return null;
}

async function range(fetchFn: Fetch, url: string, from: number, length: number): Promise<Uint8Array | null> {
  const response = await fetchFn(url, { headers: { Range: `bytes=${from}-${from + length - 1}` } });
  if (response.status !== 206 && !(response.status === 200 && from === 0)) return null;
  const bytes = new Uint8Array(await response.arrayBuffer());
  return bytes.length > length ? bytes.subarray(0, length) : bytes;
}

// The picture codec of the file at `url` (a URL the video element plays); none when the file
// cannot be read or holds no video track this reader understands.
export async function readPictureCodec(url: string, fetchFn: Fetch = (u, i) => fetch(u, i)): Promise<PictureCodec | null> {
  try {
    let at = 0;
    let chunk = await range(fetchFn, url, 0, FIRST_READ);
    let chunkAt = 0;
    for (let n = 0; chunk && n < TOP_BOXES; n++) {
      let h = header(chunk, at - chunkAt);
      if (!h) {
        chunk = await range(fetchFn, url, at, 16);
        chunkAt = at;
        h = chunk && header(chunk, 0);
        if (!h) return null;
      }
      if (h.size < h.head) return null;
      if (h.type === 'moov') {
        if (h.size > INDEX_CAP) return null;
        let index = chunk!;
        let offset = at - chunkAt;
        if (offset + h.size > index.length) {
          const whole = await range(fetchFn, url, at, h.size);
          if (!whole || whole.length < h.size) return null;
          index = whole;
          offset = 0;
        }
        return codecOfIndex(index, { type: 'moov', start: offset + h.head, end: offset + h.size });
      }
      at += h.size;
    }
    return null;
  } catch {
    return null;
  }
}

// Whether the web view says outright that it cannot decode `codec` in an MP4 file (a QuickTime
// file's sample entries are the same).
export function cannotDecode(codec: PictureCodec, video: Pick<HTMLMediaElement, 'canPlayType'>): boolean {
  return video.canPlayType(`video/mp4; codecs="${codec.parameter}"`) === '';
}
