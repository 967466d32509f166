import { describe, expect, it } from 'vitest';
import { Catalogue, consoleFailureSink, counted } from '../src/lib/i18n/catalogue';
import {
  LAP_PALETTE,
  deltaAt,
  defaultChannels,
  lapColour,
  lapsFromQuery,
  maxX,
  nearestDelta,
  nearestIndex,
  nearestSample,
  referenceOf,
  signedSeconds,
  type CompareLap,
  type CompareTelemetry,
} from '../src/screens/compare/model';

function lap(id: string, samples: [number, number][]): CompareLap {
  return {
    lap_id: id,
    session_id: 's',
    session_date: '2024-05-01',
    session_name: 'n',
    lap_number: 1,
    lap_time_ms: 60000,
    driver_name: null,
    driver_short_name: null,
    data: samples.map(([d, t]) => ({ distance_meters: d, elapsed_seconds: t, channels: {}, gps_lat: null, gps_lon: null })),
  };
}

describe('lap colours and the query', () => {
  it('colours laps by their place in the answer, ten colours round', () => {
    expect(lapColour(0)).toBe('#3b82f6');
    expect(lapColour(9)).toBe('#84cc16');
    expect(lapColour(10)).toBe(LAP_PALETTE[0]);
  });
  it('reads lap ids in order, without blanks or repeats, at most ten', () => {
    expect(lapsFromQuery('a, b,,a,c')).toEqual(['a', 'b', 'c']);
    expect(lapsFromQuery(null)).toEqual([]);
    expect(lapsFromQuery(Array.from({ length: 12 }, (_, i) => `l${i}`).join(','))).toHaveLength(10);
  });
  it('falls back to the first lap when the reference is removed', () => {
    expect(referenceOf(['a', 'b'], 'b')).toBe('b');
    expect(referenceOf(['a', 'c'], 'b')).toBe('a');
    expect(referenceOf([], 'b')).toBeNull();
  });
});

describe('delta at a place', () => {
  const points = [
    { position: 0, delta_seconds: 0 },
    { position: 10, delta_seconds: 1 },
    { position: 20, delta_seconds: -1 },
  ];
  it('interpolates inside and holds the ends outside', () => {
    expect(deltaAt(points, 5)).toBeCloseTo(0.5);
    expect(deltaAt(points, 15)).toBeCloseTo(0);
    expect(deltaAt(points, -3)).toBe(0);
    expect(deltaAt(points, 99)).toBe(-1);
    expect(deltaAt([], 1)).toBeNull();
  });
  it('takes the nearest point for the cursor and the live gap', () => {
    expect(nearestDelta(points, 14)).toBe(1);
    expect(nearestDelta(points, 16)).toBe(-1);
    expect(nearestIndex([0, 10], 5)).toBe(0);
  });
  it('writes gaps signed with three decimals, "+" also for zero', () => {
    expect(signedSeconds(0)).toBe('+0.000');
    expect(signedSeconds(-0.0001)).toBe('+0.000');
    expect(signedSeconds(-1.23456)).toBe('-1.235');
    expect(signedSeconds(0.5)).toBe('+0.500');
  });
});

describe('the shared axis', () => {
  const telemetry: CompareTelemetry = {
    align_by: 'distance',
    common_channels: [],
    laps: [lap('a', [[0, 0], [1000, 60]]), lap('b', [[0, 0], [1010, 59]]), lap('c', [])],
  };
  it('runs to the longest lap on the answer axis', () => {
    expect(maxX(telemetry)).toBe(1010);
    expect(maxX({ ...telemetry, align_by: 'time' })).toBe(60);
  });
  it('finds the sample nearest the cursor on that axis', () => {
    expect(nearestSample(telemetry.laps[0], 'distance', 900)?.distance_meters).toBe(1000);
    expect(nearestSample(telemetry.laps[0], 'time', 20)?.elapsed_seconds).toBe(0);
    expect(nearestSample(telemetry.laps[2], 'time', 20)).toBeNull();
  });
});

describe('channels shown first', () => {
  const ch = (key: string, unit: string | null = null) => ({ key, label: key, unit });
  it('takes the known engine channels that are offered', () => {
    expect(defaultChannels([ch('gps_speed', 'km/h'), ch('lat_g'), ch('rpm')])).toEqual(['gps_speed', 'rpm']);
  });
  it('adds Celsius channels only without a water temperature', () => {
    expect(defaultChannels([ch('rpm'), ch('t_inlet', ' °C ')])).toEqual(['rpm', 't_inlet']);
    expect(defaultChannels([ch('water_temp', 'C'), ch('t_inlet', 'C')])).toEqual(['water_temp']);
  });
  it('else takes the first five that are not lateral acceleration', () => {
    const keys = ['Lat_G', 'a', 'b', 'c', 'd', 'e', 'f'].map((k) => ch(k));
    expect(defaultChannels(keys)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('the landing without a track', () => {
  it('says what is missing and where it comes from, for one and for several sessions, in both languages', () => {
    const words = (lang: 'en' | 'es', key: string, n: number) => Catalogue.build(lang, consoleFailureSink()).t(`compare.landing.${key}`, counted(n));
    expect(words('en', 'missingSignedOut', 1)).toBe(
      '1 session on this computer is on no track yet, and laps are compared on one track. Tracks come from the cloud: sign in on the Cloud screen, and each sync gives the sessions their track.',
    );
    expect(words('en', 'missingSignedIn', 3)).toBe(
      '3 sessions on this computer are on no track yet, and laps are compared on one track. Tracks come from the cloud: each sync gives the sessions their track once the cloud knows it. The Cloud screen shows the sync.',
    );
    expect(words('es', 'missingSignedOut', 1)).toBe(
      '1 sesión de este ordenador aún no está en ningún circuito, y las vueltas se comparan en un circuito. Los circuitos vienen de la nube: inicia sesión en la pantalla Nube y cada sincronización dará a las sesiones su circuito.',
    );
    expect(words('es', 'missingSignedIn', 3)).toBe(
      '3 sesiones de este ordenador aún no están en ningún circuito, y las vueltas se comparan en un circuito. Los circuitos vienen de la nube: cada sincronización da a las sesiones su circuito en cuanto la nube lo conoce. La pantalla Nube muestra la sincronización.',
    );
  });
});
