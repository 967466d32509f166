// The shared formats of the video screens; their sizes are written by the import table's rule
// (lib/video-import/model).

// "h:mm:ss" from one hour, else "m:ss".
export function lengthText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// "{n} sync point" / "{n} sync points", with ", not saved" when unconfirmed.
export function syncPointsText(n: number, confirmed: boolean): string {
  return `${n} ${n === 1 ? 'sync point' : 'sync points'}${confirmed ? '' : ', not saved'}`;
}

// "{date}, {start}-{end}" in the time zone of the recording's first linked session, with that
// zone's short name.
export function recordingTimeText(startUtc: string, lengthS: number, zone: string | null, locale = 'en-GB'): string | null {
  const start = Date.parse(startUtc);
  if (Number.isNaN(start)) return null;
  const end = start + Math.max(0, lengthS) * 1000;
  const opts: Intl.DateTimeFormatOptions = zone ? { timeZone: zone } : {};
  try {
    const date = new Intl.DateTimeFormat(locale, { ...opts, day: 'numeric', month: 'short', year: 'numeric' }).format(start);
    const time = (t: number, name: boolean) =>
      new Intl.DateTimeFormat(locale, { ...opts, hour: '2-digit', minute: '2-digit', hourCycle: 'h23', ...(name ? { timeZoneName: 'short' } : {}) }).format(t);
    return `${date}, ${time(start, false)}-${time(end, true)}`;
  } catch {
    return null;
  }
}
