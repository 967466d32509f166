// The switch that glides a replay's 10 Hz fixes at 25 Hz on its maps, remembered for every replay.
import { useT } from '@/lib/i18n/provider';
import { writeSmooth } from '@/lib/replay/resample';

export function SmoothSwitch({ className, on, onChange }: { className: string; on: boolean; onChange(on: boolean): void }) {
  const t = useT('desktop.fullSession');
  return (
    <label className={`small ${className}`} title={t('smoothTitle')}>
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          onChange(e.target.checked);
          writeSmooth(e.target.checked);
        }}
      />{' '}
      {t('smooth')}
    </label>
  );
}
