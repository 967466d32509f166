// A session's type in small capitals, tinted with the type's colour.
import type { CSSProperties } from 'react';
import { guessedConfidence, sessionType } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';

export function SessionTypeTag({ type, source, confidence }: { type: string | null | undefined; source?: string | null; confidence?: number | null }) {
  const t = useT('sessions.editMode');
  const info = sessionType(type);
  const guess = guessedConfidence(source, confidence);
  const style: CSSProperties | undefined = info.colour
    ? {
        color: `color-mix(in srgb, ${info.colour} 64%, var(--foreground))`,
        background: `color-mix(in srgb, ${info.colour} 14%, var(--background))`,
        borderColor: `color-mix(in srgb, ${info.colour} 40%, transparent)`,
      }
    : undefined;
  return (
    <span className="session-type-tag" style={style}>
      {info.label}
      {guess ? (
        <span className="session-type-guess" title={t('guessedHint')}>
          {guess}
        </span>
      ) : null}
    </span>
  );
}
