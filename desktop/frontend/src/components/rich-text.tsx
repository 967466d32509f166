// A catalogue sentence with parts that are elements (links) rather than text: the message is
// formatted with markers in their place, then split at them.
import { Fragment, type ReactNode } from 'react';
import type { MessageArgs, Translator } from '@/lib/i18n/catalogue';

const MARK = '\u0000';

export function richText(t: Translator, key: string, parts: Record<string, ReactNode>, args: MessageArgs = {}): ReactNode {
  const marked: MessageArgs = { ...args };
  for (const name of Object.keys(parts)) marked[name] = `${MARK}${name}${MARK}`;
  const text = t(key, marked);
  const pieces = text.split(MARK);
  return pieces.map((piece, i) => (i % 2 === 1 && piece in parts ? <Fragment key={i}>{parts[piece]}</Fragment> : piece === '' ? null : <Fragment key={i}>{piece}</Fragment>));
}
