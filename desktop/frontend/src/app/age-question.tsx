// The frame's age question: once the cloud is known and not signed out, every driver without
// an age group is asked about in one blocking dialog, answered for all drivers at once.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { DateField } from '@/components/ui/date-field';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { invoke, useEvent } from '@/lib/backend/commands';
import { PeopleError, people } from '@/lib/backend/people';
import { useCloudReach } from '@/lib/backend/status';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { AGE_GROUPS, erasedParts, joinWithAnd, type ErasePart } from '@/lib/drivers/model';
import {
  answerGroup,
  answersBody,
  canSaveAnswers,
  driversToAsk,
  emptyAnswer,
  groupSetByBirth,
  refusedDriver,
  type AgeAnswer,
  type AskedDriver,
} from './age-question-model';

async function readAsked(): Promise<AskedDriver[]> {
  let list: unknown;
  try {
    list = await people.drivers();
  } catch {
    // A failed read asks about nobody.
    return [];
  }
  return Promise.all(
    driversToAsk(list).map(async (card) => {
      const details = await people.driver(card.id).catch(() => null);
      return { id: card.id, name: details?.name || card.name, dateOfBirth: card.date_of_birth ?? null, details };
    }),
  );
}

// Mounted once by the frame, over every screen.
export function AgeQuestion() {
  const reach = useCloudReach();
  const [passes, setPasses] = useState(0);
  const [drivers, setDrivers] = useState<AskedDriver[]>([]);
  const [closed, setClosed] = useState(false);
  const reads = useRef(0);
  useEvent('sync-pass-ended', () => setPasses((n) => n + 1));

  // A saved or dismissed question comes back with the next sync pass or cloud state.
  useEffect(() => {
    setClosed(false);
    if (reach === null || reach === 'signed_out') {
      setDrivers([]);
      return;
    }
    const read = ++reads.current;
    void readAsked().then((asked) => {
      if (read === reads.current) setDrivers(asked);
    });
  }, [reach, passes]);

  const close = useCallback(() => setClosed(true), []);
  if (closed || drivers.length === 0 || reach === null || reach === 'signed_out') return null;
  return <AgeDialog drivers={drivers} onDone={close} />;
}

function AgeDialog({ drivers, onDone }: { drivers: AskedDriver[]; onDone(): void }) {
  const t = useT('ageQuestion');
  const [answers, setAnswers] = useState<Record<string, AgeAnswer>>({});
  const [rowErrors, setRowErrors] = useState<Record<string, string>>({});
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const answerOf = (d: AskedDriver) => answers[d.id] ?? emptyAnswer(d);
  const update = (d: AskedDriver, patch: Partial<AgeAnswer>) => {
    // The date field tells its validity after every render: an unchanged answer keeps its object.
    setAnswers((all) => {
      const current = all[d.id] ?? emptyAnswer(d);
      const keys = Object.keys(patch) as (keyof AgeAnswer)[];
      if (all[d.id] && keys.every((k) => current[k] === patch[k])) return all;
      return { ...all, [d.id]: { ...current, ...patch } };
    });
    if (Object.keys(patch).every((k) => k === 'birthInvalid')) return;
    setRowErrors((all) => {
      if (!(d.id in all)) return all;
      const rest = { ...all };
      delete rest[d.id];
      return rest;
    });
  };
  const saveable = !busy && canSaveAnswers(drivers, answers);

  const save = async () => {
    if (!saveable) return;
    setBusy(true);
    setFailed(false);
    setRowErrors({});
    try {
      await people.ageAnswers(answersBody(drivers, answers));
      onDone();
    } catch (e) {
      const refused = e instanceof PeopleError ? refusedDriver(e.status, e.body, drivers) : null;
      if (refused) setRowErrors({ [refused.id]: refused.message });
      else setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  const signOut = () => {
    onDone();
    void invoke('cloud_sign_out').catch(() => {});
  };

  return (
    <Dialog open>
      <DialogContent blocking title={t('title')} description={t('intro')} className="age-question">
        <form
          className="dialog-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <ul className="age-question-rows" role="list">
            {drivers.map((d) => (
              <AgeRow key={d.id} driver={d} answer={answerOf(d)} error={rowErrors[d.id] ?? null} busy={busy} onChange={(patch) => update(d, patch)} />
            ))}
          </ul>
          {failed ? (
            <p className="field-error" role="alert">
              {t('failed')}
            </p>
          ) : null}
          <div className="dialog-actions">
            <Button variant="outline" onClick={signOut} disabled={busy}>
              {t('signOut')}
            </Button>
            <Button type="submit" disabled={!saveable}>
              {t('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function AgeRow({ driver, answer, error, busy, onChange }: { driver: AskedDriver; answer: AgeAnswer; error: string | null; busy: boolean; onChange(patch: Partial<AgeAnswer>): void }) {
  const f = useT('people.form');
  const group = answerGroup(answer);
  const byBirth = groupSetByBirth(answer);
  const erased = useMemo(() => erasedParts(driver.details, group), [driver.details, group]);
  const partText = (p: ErasePart): string => {
    switch (p.kind) {
      case 'photo':
        return f('erasePhoto');
      case 'bio':
        return f('eraseBio');
      case 'height':
        return f('eraseHeight');
      case 'weights':
        return f('eraseWeights', counted(p.count));
      case 'sessionWeights':
        return f('eraseSessionWeights', counted(p.count));
    }
  };
  const name = `age-group-${driver.id}`;
  return (
    <li className="age-question-row" data-driver={driver.id} aria-label={driver.name}>
      <span className="age-question-name">{driver.name}</span>
      <div className="field-stack">
        <span className="label">{f('dateOfBirth')}</span>
        <DateField
          label={f('dateOfBirth')}
          value={answer.dateOfBirth}
          onChange={(v) => onChange({ dateOfBirth: v })}
          onInvalidChange={(invalid) => onChange({ birthInvalid: invalid })}
          disabled={busy}
        />
      </div>
      <fieldset className="people-age" disabled={busy}>
        <legend className="label">{f('ageGroup')}</legend>
        {AGE_GROUPS.map((g) => (
          <label key={g} className="check-line">
            <input type="radio" name={name} checked={group === g} disabled={byBirth} onChange={() => onChange({ choice: g })} />
            {f(g)}
          </label>
        ))}
        <span className="hint-line">{byBirth ? f('setByBirth') : f('birthSets')}</span>
      </fieldset>
      {group === 'under_14' ? (
        <label className="check-line people-guardian">
          <Checkbox checked={answer.guardian} onCheckedChange={(v) => onChange({ guardian: v === true })} disabled={busy} aria-label={f('guardian')} />
          <span>{f('guardian')}</span>
        </label>
      ) : null}
      {erased.length > 0 ? <p className="people-warning">{f('erases', { parts: joinWithAnd(erased.map(partText), f('and')) })}</p> : null}
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </li>
  );
}
