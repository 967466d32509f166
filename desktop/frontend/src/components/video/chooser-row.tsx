// One row of a recordings chooser: name, detail, length, size, "same day" and "Choose".
import { Button } from '@/components/ui/button';
import { useT } from '@/lib/i18n/provider';

export interface ChooserRowProps {
  name: string;
  detail: string;
  monospacedDetail?: boolean;
  // The detail is a full date and time: its column is wider.
  fullDateDetail?: boolean;
  length: string;
  size: string;
  sameDay?: boolean;
  onChoose(): void;
  disabled?: boolean;
}

export function ChooserRow(props: ChooserRowProps) {
  const t = useT('desktop.addVideoDialog');
  const columns = `minmax(0, 1fr) ${props.fullDateDetail ? '12.25rem' : '9rem'} 4.5rem 5rem 4.5rem 4.5rem`;
  return (
    <div className="video-chooser-row" style={{ display: 'grid', gridTemplateColumns: columns, alignItems: 'center', gap: '0.5rem', width: '100%' }}>
      <span className="truncate">{props.name}</span>
      <span className={props.monospacedDetail ? 'num' : undefined}>{props.detail}</span>
      <span className="num">{props.length}</span>
      <span className="num">{props.size}</span>
      <span className="muted">{props.sameDay ? t('sameDay') : ''}</span>
      <Button size="sm" variant="outline" disabled={props.disabled} onClick={props.onChoose}>
        {t('choose')}
      </Button>
    </div>
  );
}
