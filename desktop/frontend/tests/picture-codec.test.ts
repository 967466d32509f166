import { describe, expect, it } from 'vitest';
import { readPictureCodec } from '../src/components/video/picture-codec';
import { CANNOT_OPEN, createLocalPlayer, openFailure, UndecodableVideo } from '../src/components/video/local-player';

const enc = new TextEncoder();

function u32(n: number): Uint8Array {
  return new Uint8Array([(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function box(type: string, ...payload: Uint8Array[]): Uint8Array {
  const body = concat(payload);
  return concat([u32(body.length + 8), enc.encode(type), body]);
}

const zeros = (n: number) => new Uint8Array(n);

// A track: its handler and, for video, one sample entry with its configuration box.
function trak(handler: string, entry: Uint8Array): Uint8Array {
  const hdlr = box('hdlr', zeros(8), enc.encode(handler), zeros(12));
  const stsd = box('stsd', zeros(4), u32(1), entry);
  return box('trak', box('mdia', hdlr, box('minf', box('stbl', stsd))));
}

function visual(type: string, config?: Uint8Array): Uint8Array {
  return box(type, zeros(78), ...(config ? [config] : []));
}

const avcC = (profile: number, flags: number, level: number) => box('avcC', new Uint8Array([1, profile, flags, level, 0xff]));
const hvcC = (profileByte: number, level: number) => {
  const b = zeros(23);
  b[0] = 1;
  b[1] = profileByte;
  b[12] = level;
  return box('hvcC', b);
};

// A camera-like file: ftyp, a picture data box of `mdatBytes` declared (never stored), then
// the index. The fetch serves byte ranges of that layout and records what was asked.
function cameraFile(moov: Uint8Array, mdatBytes = 200 * 1024 * 1024) {
  const ftyp = box('ftyp', enc.encode('isom'), zeros(4));
  const mdatHead = concat([u32(mdatBytes + 8), enc.encode('mdat')]);
  const moovAt = ftyp.length + mdatBytes + 8;
  const total = moovAt + moov.length;
  const byteAt = (i: number) =>
    i < ftyp.length ? ftyp[i]! : i < ftyp.length + 8 ? mdatHead[i - ftyp.length]! : i >= moovAt ? moov[i - moovAt]! : 0;
  const asked: [number, number][] = [];
  const fetchFn = async (_url: string, init: RequestInit) => {
    const m = /bytes=(\d+)-(\d+)/.exec(String((init.headers as Record<string, string>).Range));
    const from = Number(m![1]);
    const to = Math.min(Number(m![2]), total - 1);
    asked.push([from, to]);
    const bytes = new Uint8Array(to - from + 1);
    for (let i = 0; i < bytes.length; i++) bytes[i] = byteAt(from + i);
    return new Response(bytes, { status: 206 });
  };
  return { fetchFn, asked };
}

describe('the picture codec of a recording', () => {
  it.each([
    ['H.264 Constrained Baseline (a fast encoder, a phone)', visual('avc1', avcC(66, 0xc0, 30)), 'H.264', 'Constrained Baseline', 'avc1.42C01E'],
    ['H.264 Baseline without the constraint', visual('avc1', avcC(66, 0x00, 30)), 'H.264', 'Baseline', 'avc1.42001E'],
    ['H.264 Main', visual('avc1', avcC(77, 0x40, 31)), 'H.264', 'Main', 'avc1.4D401F'],
    ['H.264 High', visual('avc1', avcC(100, 0, 40)), 'H.264', 'High', 'avc1.640028'],
    ['H.265 Main', visual('hvc1', hvcC(0x01, 93)), 'H.265', 'Main', 'hvc1.1.4.L93.B0'],
    ['H.265 Main 10, high tier', visual('hev1', hvcC(0x22, 120)), 'H.265', 'Main 10', 'hev1.2.4.H120.B0'],
    ['AV1', visual('av01'), 'AV1', null, 'av01'],
    ['HAP (a QuickTime file of a video tool)', visual('Hap1'), 'HAP', null, 'Hap1'],
    ['HAP Alpha', visual('Hap5'), 'HAP Alpha', null, 'Hap5'],
    ['HAP Q', visual('HapY'), 'HAP Q', null, 'HapY'],
    ['HAP Q Alpha', visual('HapM'), 'HAP Q Alpha', null, 'HapM'],
    ['an unknown entry', visual('xyz1'), 'xyz1', null, 'xyz1'],
  ])('%s', async (_name, entry, name, profile, parameter) => {
    const { fetchFn } = cameraFile(box('moov', box('mvhd', zeros(100)), trak('vide', entry)));
    expect(await readPictureCodec('http://x/f.mp4', fetchFn)).toEqual({ name, profile, parameter });
  });

  it('finds the index after gigabytes of picture data without reading them, and skips the sound track', async () => {
    const moov = box('moov', trak('soun', box('mp4a', zeros(28))), trak('vide', visual('avc1', avcC(100, 0, 40))));
    const { fetchFn, asked } = cameraFile(moov, 3 * 1024 ** 3);
    expect((await readPictureCodec('http://x/f.mp4', fetchFn))?.profile).toBe('High');
    // The first read, the header after the picture data, the index: nothing of the data itself.
    expect(asked.length).toBe(3);
    expect(asked.every(([from, to]) => to - from < 64 * 1024)).toBe(true);
  });

  it('is unknown for a file that answers no range or holds no video track', async () => {
    expect(await readPictureCodec('http://x/f.mp4', async () => new Response(null, { status: 403 }))).toBeNull();
    const { fetchFn } = cameraFile(box('moov', trak('soun', box('mp4a', zeros(28)))));
    expect(await readPictureCodec('http://x/f.mp4', fetchFn)).toBeNull();
  });
});

describe('why the player could not open a recording', () => {
  const hevc = cameraFile(box('moov', trak('vide', visual('hvc1', hvcC(0x02, 150)))));
  const says = (answer: CanPlayTypeResult) => ({ canPlayType: () => answer });

  it('names the codec and profile the web view cannot decode', async () => {
    expect(await openFailure('http://x/f.mp4', says(''), hevc.fetchFn)).toBe(
      'This video cannot play on this computer: its picture is H.265 in the Main 10 profile, which the video player here cannot decode.',
    );
  });

  it('keeps the fixed sentence where the codec can be decoded or the file cannot be read', async () => {
    expect(await openFailure('http://x/f.mp4', says('maybe'), hevc.fetchFn)).toBe(CANNOT_OPEN);
    expect(await openFailure('http://x/f.mp4', says(''), async () => new Response(null, { status: 404 }))).toBe(CANNOT_OPEN);
  });
});

// An element that opens its file as the window's web view opens one it has no picture decoder
// for: metadata, time and sound, and a picture of no size.
function elementWithoutPicture(canPlay: CanPlayTypeResult) {
  const el = Object.assign(new EventTarget(), {
    src: '',
    currentTime: 0,
    paused: true,
    seeking: false,
    readyState: 0,
    videoWidth: 0,
    videoHeight: 0,
    error: null,
    style: {},
    setAttribute() {},
    removeAttribute() {},
    remove() {},
    pause() {},
    canPlayType: () => canPlay,
    load() {
      if (el.src === '') return;
      setTimeout(() => {
        el.readyState = 4;
        el.dispatchEvent(new Event('loadedmetadata'));
      }, 0);
    },
  });
  const doc = { createElement: () => el } as unknown as Document;
  return { appendChild: () => {}, ownerDocument: doc } as unknown as HTMLElement;
}

describe('a recording the web view opens without a picture', () => {
  const hap = cameraFile(box('moov', trak('vide', visual('Hap1'))));
  const chapters = [{ url: 'http://x/clip.mov', start_s: 0, duration_s: 5 }];

  it('fails to open with the sentence naming its codec', async () => {
    const opened = createLocalPlayer(elementWithoutPicture(''), chapters, { log: () => {}, fetch: hap.fetchFn });
    await expect(opened).rejects.toBeInstanceOf(UndecodableVideo);
    await expect(opened).rejects.toThrow('This video cannot play on this computer: its picture is HAP, which the video player here cannot decode.');
  });

  it('opens when the web view does not say it cannot decode the picture', async () => {
    const player = await createLocalPlayer(elementWithoutPicture('maybe'), chapters, { log: () => {}, fetch: hap.fetchFn });
    expect(player.getDuration()).toBe(5);
  });
});
