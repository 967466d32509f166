// The edit and delete buttons at the end of a row of the people tables.
import { Pencil, Trash2 } from 'lucide-react';
import { useT } from '@/lib/i18n/provider';
import { Button } from '@/components/ui/button';

export function RowActions({ editLabel, deleteLabel, onEdit, onDelete }: { editLabel: string; deleteLabel: string; onEdit(): void; onDelete(): void }) {
  const c = useT('people.common');
  return (
    <td className="people-actions">
      <Button variant="ghost" size="icon" aria-label={editLabel} title={c('edit')} onClick={onEdit}>
        <Pencil size={14} aria-hidden />
      </Button>
      <Button variant="ghost" size="icon" aria-label={deleteLabel} title={c('delete')} onClick={onDelete}>
        <Trash2 size={14} aria-hidden />
      </Button>
    </td>
  );
}
