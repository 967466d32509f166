// The weather icon of a description or of a weather code.
import { Cloud, CloudDrizzle, CloudFog, CloudLightning, CloudRain, CloudSnow, CloudSun, Cloudy, HelpCircle, Sun } from 'lucide-react';
import { weatherIconFor, weatherKind, type WeatherIcon as Icon } from '@/lib/format/weather';

const ICONS = { thunder: CloudLightning, snow: CloudSnow, drizzle: CloudDrizzle, rain: CloudRain, fog: CloudFog, overcast: Cloudy, partly: CloudSun, cloud: Cloud, clear: Sun } as const;

export function WeatherIcon({ description, code, size = 16 }: { description?: string | null; code?: number | null; size?: number }) {
  let icon: Icon = null;
  if (description !== undefined) icon = weatherIconFor(description);
  else {
    const kind = weatherKind(code);
    icon =
      kind === 'clear' ? 'clear' : kind === 'partly_cloudy' ? 'partly' : kind === 'overcast' ? 'overcast' : kind === 'fog' ? 'fog' : kind === 'drizzle' ? 'drizzle' : kind === 'rain' || kind === 'showers' ? 'rain' : kind === 'snow' || kind === 'snow_showers' ? 'snow' : kind === 'thunderstorm' ? 'thunder' : kind === 'cloudy' ? 'cloud' : null;
  }
  const C = icon ? ICONS[icon] : HelpCircle;
  return <C size={size} aria-hidden className="weather-icon" />;
}

// An arrow turned to where the wind blows.
export function WindArrow({ direction, size = 14 }: { direction: number; size?: number }) {
  const turn = (((direction + 180) % 360) + 360) % 360;
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden className="wind-arrow" style={{ transform: `rotate(${turn}deg)` }}>
      <path d="M8 1 L12 9 L8.8 8 L8.8 15 L7.2 15 L7.2 8 L4 9 Z" fill="currentColor" />
    </svg>
  );
}
