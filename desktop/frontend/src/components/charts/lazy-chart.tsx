// The telemetry chart, its charting library loaded on first use behind a pulsing placeholder.
import { Component, lazy, Suspense, type ReactNode } from 'react';
import { useT } from '@/lib/i18n/provider';
import type { TelemetryChartProps } from './telemetry-chart';

// The charting library makes a number format of the web view's language when it loads; a web
// view started under the "C" locale reports "C", which no number format accepts, and the
// library would fail to load.
export function usableLanguage(): void {
  try {
    new Intl.NumberFormat(navigator.language);
  } catch {
    try {
      Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
    } catch {
      // the chart's own failure message shows instead
    }
  }
}

const Chart = lazy(() => {
  usableLanguage();
  return import('./telemetry-chart').then((m) => ({ default: m.TelemetryChart }));
});

// A chart that cannot be drawn says so in its place; the page around it stays.
class ChartGuard extends Component<{ children: ReactNode; fallback: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }
  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

export function LazyTelemetryChart(props: TelemetryChartProps) {
  const t = useT('pages.charts');
  const height = props.panels.length * 150 + 40;
  return (
    <ChartGuard
      fallback={
        <p className="screen-error" role="alert">
          {t('failed')}
        </p>
      }
    >
      <Suspense fallback={<div className="chart-placeholder pulsing" style={{ height }} aria-hidden />}>
        <Chart {...props} />
      </Suspense>
    </ChartGuard>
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
