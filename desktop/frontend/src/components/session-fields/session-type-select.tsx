// The session-type select: saves at once and goes back to the old value when the save fails.
import { useState } from 'react';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { SESSION_TYPES } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';

export interface SessionTypeValue {
  session_type: string | null;
  session_type_source?: string | null;
  session_type_confidence?: number | null;
}

export function SessionTypeSelect({ sessionId, value, onSaved }: { sessionId: string; value: SessionTypeValue; onSaved?(v: SessionTypeValue): void }) {
  const t = useT('sessions.editMode');
  const [shown, setShown] = useState(value);
  const [failed, setFailed] = useState(false);
  const choose = (next: string) => {
    const before = shown;
    const chosen = { session_type: next, session_type_source: 'manual', session_type_confidence: 1 };
    setShown(chosen);
    setFailed(false);
    api.patchSession(sessionId, 'type', { session_type: next }).then(
      () => onSaved?.(chosen),
      () => {
        setShown(before);
        setFailed(true);
      },
    );
  };
  return (
    <span className="field-inline">
      <Select
        label={t('sessionType')}
        value={shown.session_type}
        placeholder={t('unknownType')}
        options={SESSION_TYPES.map((s) => ({ value: s.value, label: s.label }))}
        onChange={choose}
      />
      {failed ? (
        <span className="field-error" role="alert">
          {t('typeNotSaved')}
        </span>
      ) : null}
    </span>
  );
}
