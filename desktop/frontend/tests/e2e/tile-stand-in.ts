// A stand-in of the satellite tile service and of the orthophoto WMTS endpoint on 127.0.0.1,
// for the browser tests only: it answers every tile with a small plain picture of one colour,
// and a key it does not know the way the service does, with 403 "Invalid key". The page still
// asks the real hosts (which its policy names); the browser context hands those requests here.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { deflateSync } from 'node:zlib';
import type { BrowserContext } from 'playwright-core';

export const GOOD_KEY = 'standin-key_0123456789.abc';
export const TILE_RGB = [24, 96, 200] as const;
export const ORTHO_RGB = [200, 40, 200] as const;

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

// A PNG of one colour, `size` pixels square.
export function plainPng(size: number, [r, g, b]: readonly [number, number, number]): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

export interface TileStandIn {
  readonly origin: string;
  // Every tile request seen, as path and query.
  readonly asked: string[];
  // When set, the service refuses every key, as it does a revoked one.
  refuseAll: boolean;
  // Hands the page's requests to the real hosts over to the stand-in.
  attach(context: BrowserContext): Promise<void>;
  stop(): Promise<void>;
}

export async function startTileStandIn(): Promise<TileStandIn> {
  const tile = plainPng(256, TILE_RGB);
  const ortho = plainPng(128, ORTHO_RGB);
  const asked: string[] = [];
  const state = { refuseAll: false };
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    asked.push(`${url.pathname}${url.search}`);
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (url.pathname.startsWith('/tiles/satellite-v2/')) {
      if (state.refuseAll || url.searchParams.get('key') !== GOOD_KEY) {
        res.writeHead(403, { ...cors, 'Content-Type': 'text/plain' }).end('Invalid key');
        return;
      }
      res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }).end(tile);
      return;
    }
    if (url.pathname.startsWith('/wmts/') && url.searchParams.get('REQUEST') === 'GetTile') {
      res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }).end(ortho);
      return;
    }
    res.writeHead(404, cors).end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    asked,
    get refuseAll() {
      return state.refuseAll;
    },
    set refuseAll(v: boolean) {
      state.refuseAll = v;
    },
    async attach(context) {
      for (const host of ['https://api.maptiler.com/**', 'https://www.ign.es/**']) {
        await context.route(host, async (route) => {
          const u = new URL(route.request().url());
          try {
            const answer = await fetch(`${origin}${u.pathname}${u.search}`);
            await route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: Buffer.from(await answer.arrayBuffer()) });
          } catch {
            await route.abort();
          }
        });
      }
    },
    stop: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

// Counts, in a PNG screenshot, the pixels close to a colour; decoded by the page itself.
export async function pixelsNear(context: BrowserContext, png: Buffer, colours: readonly (readonly [number, number, number])[], tolerance = 24): Promise<{ total: number; near: number[] }> {
  const page = await context.newPage();
  try {
    await page.setContent('<canvas></canvas>');
    return await page.evaluate(
      async ({ data, colours, tolerance }) => {
        const img = new Image();
        img.src = `data:image/png;base64,${data}`;
        await img.decode();
        const canvas = document.querySelector('canvas')!;
        canvas.width = img.width;
        canvas.height = img.height;
        const g = canvas.getContext('2d')!;
        g.drawImage(img, 0, 0);
        const px = g.getImageData(0, 0, img.width, img.height).data;
        const near = colours.map(() => 0);
        for (let i = 0; i < px.length; i += 4) {
          colours.forEach((c, k) => {
            if (Math.abs(px[i]! - c[0]) <= tolerance && Math.abs(px[i + 1]! - c[1]) <= tolerance && Math.abs(px[i + 2]! - c[2]) <= tolerance) near[k]!++;
          });
        }
        return { total: px.length / 4, near };
      },
      { data: png.toString('base64'), colours: colours.map((c) => [...c]), tolerance },
    );
  } finally {
    await page.close();
  }
}
