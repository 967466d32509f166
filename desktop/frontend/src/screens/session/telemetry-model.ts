// The clock time of day of a point of the session chart.

// "HH:MM[:SS]" plus the elapsed seconds, wrapped at 24 h, as "HH:MM:SS".
export function clockAt(start: string, elapsedS: number): string {
  const [h, m, s] = start.split(':').map(Number) as [number, number, number | undefined];
  const total = (((h * 3600 + m * 60 + (s ?? 0) + Math.floor(elapsedS)) % 86400) + 86400) % 86400;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)}`;
}
