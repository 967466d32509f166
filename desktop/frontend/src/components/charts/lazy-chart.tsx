// The telemetry chart, its charting library loaded on first use behind a pulsing placeholder.
import { lazy, Suspense } from 'react';
import type { TelemetryChartProps } from './telemetry-chart';

const Chart = lazy(() => import('./telemetry-chart').then((m) => ({ default: m.TelemetryChart })));

export function LazyTelemetryChart(props: TelemetryChartProps) {
  const height = props.panels.length * 150 + 40;
  return (
    <Suspense fallback={<div className="chart-placeholder pulsing" style={{ height }} aria-hidden />}>
      <Chart {...props} />
    </Suspense>
  );
}

export function ChannelChips({ channels, chosen, onToggle, label, keepLast }: { channels: { key: string; label: string; color: string }[]; chosen: readonly string[]; onToggle(key: string): void; label?: string; keepLast?: boolean }) {
  return (
    <div className="channel-chips" role="group" aria-label={label}>
      {label ? <span className="muted">{label}</span> : null}
      {channels.map((c) => {
        const on = chosen.includes(c.key);
        return (
          <button
            key={c.key}
            type="button"
            className="chip"
            aria-pressed={on}
            data-state={on ? 'on' : 'off'}
            disabled={keepLast === true && on && chosen.length === 1}
            onClick={() => onToggle(c.key)}
            style={on ? { borderColor: c.color, color: c.color } : undefined}
          >
            {c.label}
          </button>
        );
      })}
    </div>
  );
}
