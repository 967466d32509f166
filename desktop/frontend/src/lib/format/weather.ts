// Temperatures, wind and weather codes as the session and weather screens show them.
import { roundHalfAway } from './numbers';

export function formatTemperature(celsius: number | null | undefined): string {
  if (celsius === null || celsius === undefined || !Number.isFinite(celsius)) return '-';
  return `${roundHalfAway(celsius) || 0} °C`;
}

const POINTS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'] as const;
export type CompassPoint = (typeof POINTS)[number];

function fold(degrees: number): number {
  return ((degrees % 360) + 360) % 360;
}

export function windPoint(direction: number | null | undefined): CompassPoint | null {
  if (direction === null || direction === undefined || !Number.isFinite(direction)) return null;
  return POINTS[Math.round(fold(direction) / 45) % 8]!;
}

// The arrow points where the wind goes.
export function windArrowDegrees(direction: number): number {
  return fold(direction + 180);
}

export type WeatherKind =
  | 'clear'
  | 'partly_cloudy'
  | 'overcast'
  | 'fog'
  | 'drizzle'
  | 'rain'
  | 'snow'
  | 'showers'
  | 'snow_showers'
  | 'thunderstorm'
  | 'cloudy'
  | 'unknown';

// The WMO weather code groups.
export function weatherKind(code: number | null | undefined): WeatherKind {
  if (code === null || code === undefined || !Number.isFinite(code)) return 'unknown';
  if (code === 0) return 'clear';
  if (code === 1 || code === 2) return 'partly_cloudy';
  if (code === 3) return 'overcast';
  if (code === 45 || code === 48) return 'fog';
  if (code >= 51 && code <= 57) return 'drizzle';
  if (code >= 61 && code <= 67) return 'rain';
  if (code >= 71 && code <= 77) return 'snow';
  if (code >= 80 && code <= 82) return 'showers';
  if (code === 85 || code === 86) return 'snow_showers';
  if (code >= 95) return 'thunderstorm';
  return 'cloudy';
}

export type WeatherIcon = 'thunder' | 'snow' | 'drizzle' | 'rain' | 'fog' | 'overcast' | 'partly' | 'cloud' | 'clear' | null;

const ICON_WORDS: readonly [WeatherIcon, readonly string[]][] = [
  ['thunder', ['thunder', 'storm']],
  ['snow', ['snow']],
  ['drizzle', ['drizzle']],
  ['rain', ['rain']],
  ['fog', ['fog', 'mist']],
  ['overcast', ['overcast']],
  ['partly', ['partly']],
  ['cloud', ['cloud']],
  ['clear', ['clear', 'sun']],
];

// The icon of a description: the first group in this order whose word the text holds.
export function weatherIconFor(description: string | null | undefined): WeatherIcon {
  const text = (description ?? '').toLowerCase();
  for (const [icon, words] of ICON_WORDS) if (words.some((w) => text.includes(w))) return icon;
  return null;
}

export const WEATHER_CREDITS = [
  { name: 'Open-Meteo', url: 'https://open-meteo.com/' },
  { name: 'GeoNames', url: 'https://www.geonames.org/' },
] as const;
