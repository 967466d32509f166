// The racing class select.
import { useState } from 'react';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { RACING_CLASSES } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';

export function ClassSelect({
  sessionId,
  value,
  unset = 'set',
  onSaved,
}: {
  sessionId: string;
  value: string | null;
  unset?: 'set' | 'notSet';
  onSaved?(value: string): void;
}) {
  const t = useT('sessions.editMode');
  const [shown, setShown] = useState(value);
  const [failed, setFailed] = useState(false);
  const choose = (next: string) => {
    const before = shown;
    setShown(next);
    setFailed(false);
    api.patchSession(sessionId, 'class', { class: next }).then(
      () => onSaved?.(next),
      () => {
        setShown(before);
        setFailed(true);
      },
    );
  };
  return (
    <span className="field-inline">
      <Select
        label={t('racingClass')}
        value={shown}
        placeholder={unset === 'set' ? t('setClass') : t('classNotSet')}
        options={RACING_CLASSES}
        onChange={choose}
      />
      {failed ? (
        <span className="field-error" role="alert">
          {t('classNotSaved')}
        </span>
      ) : null}
    </span>
  );
}
