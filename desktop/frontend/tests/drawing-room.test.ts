// The room the lap's drawing takes beside the map's own controls.
import { describe, expect, it } from 'vitest';
import { fitInRoom, freeRoom, type Box } from '../src/lib/map/drawing-room';
import { offsetBy, type LatLon } from '../src/lib/map/geometry';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
// The badge with its legend in the top left corner, the adjustment at the top right, the fold
// button in the lower left, as the lap page's map shows them.
const BADGE = box(8, 8, 150, 44);
const ADJUST = box(380, 8, 472, 36);
const FOLD = box(8, 272, 36, 300);

describe('the room the drawing takes', () => {
  it.each([
    ['no controls: the whole box', 480, 320, [], 1.5, box(0, 0, 480, 320)],
    ['a wide track under a badge: below it', 480, 320, [BADGE], 2, box(0, 44, 480, 320)],
    ['a tall track beside the badge: right of it', 480, 320, [BADGE], 0.5, box(150, 0, 480, 320)],
    ['the badge and the adjustment: the band under both', 480, 320, [BADGE, ADJUST], 2, box(0, 44, 480, 320)],
    ['a tall track between the badge, the adjustment and the fold button', 480, 320, [BADGE, ADJUST, FOLD], 0.4, box(150, 0, 380, 320)],
    ['a control outside the box counts for nothing', 480, 320, [box(500, 0, 600, 40)], 1.5, box(0, 0, 480, 320)],
    ['controls that leave no room: the whole box', 100, 60, [box(0, 0, 100, 40), box(0, 40, 100, 60)], 1, box(0, 0, 100, 60)],
  ] as const)('%s', (_name, w, h, controls, shape, room) => {
    expect(freeRoom(w, h, controls, shape, 12)).toEqual(room);
  });

  it('fits the lap into its room and finds a click there back on the ground', () => {
    const at: LatLon = { lat: 45, lon: 9 };
    const loop = [0, 90, 180, 270].map((bearing) => offsetBy(at, bearing, 300));
    const room = box(150, 44, 480, 320);
    const p = fitInRoom(loop, loop[0]!, room, 12, 0);
    for (const q of loop.map(p.project)) {
      expect(q.x).toBeGreaterThanOrEqual(room.left + 12 - 1e-6);
      expect(q.x).toBeLessThanOrEqual(room.right - 12 + 1e-6);
      expect(q.y).toBeGreaterThanOrEqual(room.top + 12 - 1e-6);
      expect(q.y).toBeLessThanOrEqual(room.bottom - 12 + 1e-6);
    }
    const back = p.unproject(p.project(loop[1]!));
    expect(back.lat).toBeCloseTo(loop[1]!.lat, 9);
    expect(back.lon).toBeCloseTo(loop[1]!.lon, 9);
  });
});
