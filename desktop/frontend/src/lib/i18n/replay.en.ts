// English texts of the replay's video panel (under `desktop.replayPanel`).
import type { MessageTree } from './catalogue';

export const replayDesktopEn: MessageTree = {
  replayPanel: {
    region: 'Race video',
    title: 'Race video',
    synced: 'SYNC {error}s',
    rateCapped: 'video cannot follow at {speed}x',
    outOfRange: 'video outside this window',
    suspended: 'sync paused - configuring',
    unsynced: 'add moments to sync',
    resize: 'Resize video panel',
    unmuteLabel: 'Unmute video',
    muteLabel: 'Mute video',
    unmute: 'Unmute',
    mute: 'Mute',
    diagnostics: 'Toggle sync diagnostics',
    splitLabel: 'Split mode',
    split: 'Split',
    floatLabel: 'Float mode',
    float: 'Float',
    settings: 'Video settings',
  },
};
