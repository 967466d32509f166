// The one sentence a two-lap row shows under its heading, the first that applies: its lap could
// not be read; a lap without a video says nothing here (its body says it); the video could not
// be opened (naming the codec when this computer cannot decode it); Play did not start.
export interface RowFacts {
  lapUnreadable: boolean;
  // The lap was read and has no video that can be played.
  withoutVideo: boolean;
  playerError: string | null;
  undecodable: boolean;
  playFailure: string | null;
}

export function rowMessage(f: RowFacts, t: (key: 'lapUnreadable' | 'videoUnreadable') => string): string | null {
  if (f.lapUnreadable) return t('lapUnreadable');
  if (f.withoutVideo) return null;
  if (f.playerError !== null) return f.undecodable ? f.playerError : t('videoUnreadable');
  return f.playFailure;
}
