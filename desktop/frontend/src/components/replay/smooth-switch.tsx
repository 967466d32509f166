// The switch that glides a replay's 10 Hz fixes at 25 Hz on its maps, remembered for every replay.
import { writeSmooth } from '@/lib/replay/resample';

export function SmoothSwitch({ className, on, onChange }: { className: string; on: boolean; onChange(on: boolean): void }) {
  return (
    <label className={`small ${className}`} title="Interpolate 10 Hz traces to 25 Hz for a smoother replay (display only - raw data is unchanged)">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          onChange(e.target.checked);
          writeSmooth(e.target.checked);
        }}
      />{' '}
      Smooth 10{'->'}25 Hz
    </label>
  );
}
