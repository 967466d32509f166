// The columns of the library's recordings table for the width it has: every column at its own
// width while they fit, then the least needed ones give way, one at a time.

export interface RecordingColumns {
  camera: boolean;
  files: boolean;
  // "Attach to a session" as a button of its own; without it the entry moves into the menu.
  attachInline: boolean;
  size: boolean;
  length: boolean;
  // Whether "Linked to" keeps its least width (it takes the rest either way).
  linkedMin: boolean;
}

// Widths in rem, but for the picture's, which is in pixels whatever the text's scale.
const PICTURE_PX = 112;
const REM = { recorded: 12, length: 4, size: 4.5, camera: 7, linked: 10, files: 10.5, actions: 13.5, actionsNarrow: 1.75, gap: 0.75, pad: 0.75 };

// The order in which the columns give way.
const GIVE_WAY: readonly (keyof RecordingColumns)[] = ['camera', 'files', 'attachInline', 'size', 'length', 'linkedMin'];

// The width the columns take, in pixels, at `rem` pixels a rem.
export function neededWidth(c: RecordingColumns, rem: number): number {
  const widths = [
    PICTURE_PX,
    REM.recorded * rem,
    c.length ? REM.length * rem : null,
    c.size ? REM.size * rem : null,
    c.camera ? REM.camera * rem : null,
    c.linkedMin ? REM.linked * rem : 0,
    c.files ? REM.files * rem : null,
    (c.attachInline ? REM.actions : REM.actionsNarrow) * rem,
  ].filter((w): w is number => w !== null);
  return 2 * REM.pad * rem + widths.reduce((a, b) => a + b, 0) + (widths.length - 1) * REM.gap * rem;
}

// `filesNeeded`: some recording's files are gone or out of reach; else the Files column is left
// out from the start. `cameraNeeded`: some recording names its camera; else the Camera column,
// which would stand empty, gives its width to the links.
export function recordingColumns(width: number, rem: number, filesNeeded: boolean, cameraNeeded = true): RecordingColumns {
  const c: RecordingColumns = { camera: cameraNeeded, files: filesNeeded, attachInline: true, size: true, length: true, linkedMin: true };
  for (const column of GIVE_WAY) {
    if (neededWidth(c, rem) <= width) break;
    c[column] = false;
  }
  return c;
}

// The grid's columns, in the table's order. Once every other column has given way, the date
// wraps rather than push the menu out of the table.
export function columnTemplate(c: RecordingColumns): string {
  return [
    `${PICTURE_PX}px`,
    c.linkedMin ? `${REM.recorded}rem` : `minmax(0, ${REM.recorded}rem)`,
    c.length ? `${REM.length}rem` : null,
    c.size ? `${REM.size}rem` : null,
    c.camera ? `${REM.camera}rem` : null,
    c.linkedMin ? `minmax(${REM.linked}rem, 1fr)` : 'minmax(0, 1fr)',
    c.files ? `${REM.files}rem` : null,
    `${c.attachInline ? REM.actions : REM.actionsNarrow}rem`,
  ]
    .filter(Boolean)
    .join(' ');
}

export const TABLE_GAP_REM = REM.gap;
export const TABLE_PAD_REM = REM.pad;
