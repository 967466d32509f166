import { describe, expect, it } from 'vitest';
import { columnTemplate, neededWidth, recordingColumns, type RecordingColumns } from '../src/screens/library/recordings-layout';

const ALL: RecordingColumns = { camera: true, files: true, attachInline: true, size: true, length: true, linkedMin: true };

describe('the recordings table columns', () => {
  it('need the columns, their gaps and the padding', () => {
    // 112 px of picture; 12 + 4 + 4.5 + 7 + 10 + 10.5 + 13.5 rem of columns, 7 gaps and 2 pads of 0.75 rem.
    expect(neededWidth(ALL, 16)).toBe(112 + (61.5 + 7 * 0.75 + 1.5) * 16);
    expect(neededWidth({ ...ALL, files: false }, 16)).toBe(112 + (51 + 6 * 0.75 + 1.5) * 16);
    // The picture stays 112 px whatever the text's scale.
    expect(neededWidth(ALL, 20) - neededWidth(ALL, 16)).toBe((61.5 + 7 * 0.75 + 1.5) * 4);
  });

  it('give way one at a time, in their order, only as far as the width needs', () => {
    const all = neededWidth(ALL, 16);
    const steps: [string, Partial<RecordingColumns>][] = [
      ['everything fits', {}],
      ['the camera goes first', { camera: false }],
      ['then the files', { camera: false, files: false }],
      ['then the attach button', { camera: false, files: false, attachInline: false }],
      ['then the size', { camera: false, files: false, attachInline: false, size: false }],
      ['then the length', { camera: false, files: false, attachInline: false, size: false, length: false }],
      ['finally the least width of the links', { camera: false, files: false, attachInline: false, size: false, length: false, linkedMin: false }],
    ];
    let width = all;
    for (const [name, off] of steps) {
      const expected = { ...ALL, ...off };
      expect(recordingColumns(width, 16, true), name).toEqual(expected);
      // One pixel short of this layout gives way to the next one.
      width = neededWidth(expected, 16) - 1;
    }
    // However narrow, nothing more gives way.
    expect(recordingColumns(10, 16, true)).toEqual({ ...ALL, camera: false, files: false, attachInline: false, size: false, length: false, linkedMin: false });
  });

  it('leave the files column out from the start when every file is there', () => {
    const fits = neededWidth({ ...ALL, files: false }, 16);
    expect(recordingColumns(fits, 16, false)).toEqual({ ...ALL, files: false });
    // The camera is then the first to give way.
    expect(recordingColumns(fits - 1, 16, false)).toEqual({ ...ALL, files: false, camera: false });
  });

  it('leave the camera column out from the start when no recording names its camera', () => {
    const fits = neededWidth({ ...ALL, camera: false, files: false }, 16);
    expect(recordingColumns(fits, 16, false, false)).toEqual({ ...ALL, camera: false, files: false });
    // The attach button is then the first to give way.
    expect(recordingColumns(fits - 1, 16, false, false)).toEqual({ ...ALL, camera: false, files: false, attachInline: false });
  });

  it('lay the grid out in the table order', () => {
    expect(columnTemplate(ALL)).toBe('112px 12rem 4rem 4.5rem 7rem minmax(10rem, 1fr) 10.5rem 13.5rem');
    expect(columnTemplate({ ...ALL, camera: false, files: false, attachInline: false, size: false, length: false, linkedMin: false })).toBe('112px minmax(0, 12rem) minmax(0, 1fr) 1.75rem');
  });
});
