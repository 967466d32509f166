// The dialog that creates or edits a driver, with the age group, the privacy rules on body
// values and the guardian's agreement, and the choice when a driver of that name exists.
import { useEffect, useMemo, useState } from 'react';
import { X } from 'lucide-react';
import { invoke } from '@/lib/backend/commands';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { DateField } from '@/components/ui/date-field';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { SignInNotice } from '@/components/account/sign-in-notice';
import { useAccountOnComputer } from '@/lib/backend/account';
import { Input } from '@/components/ui/input';
import { Select } from '@/components/ui/select';
import { useRouter } from '@/frame/router';
import {
  AGE_GROUPS,
  LICENSE_OTHER,
  LICENSE_PRESETS,
  ageGroupFromBirth,
  canSave,
  composeName,
  driverBody,
  effectiveGroup,
  emptyForm,
  erasedParts,
  formOf,
  isAgeGroup,
  isCodeError,
  isMinor,
  joinWithAnd,
  librarySentence,
  needsGuardian,
  normaliseCode,
  offeredFields,
  sameNameOf,
  type AgeGroup,
  type DriverCard,
  type DriverDetails,
  type DriverForm,
  type ErasePart,
  type SameName,
} from '@/lib/drivers/model';
import { countryName, searchCountries } from './countries';
import { PeopleError, people } from '@/lib/backend/people';

const LICENSE_KEYS: Record<string, string> = {
  'Club / Regional': 'licenseClub',
  National: 'licenseNational',
  International: 'licenseInternational',
  Other: 'licenseOther',
};
const NONE = '__none__';

export interface DriverDialogProps {
  // null for a new driver.
  driver: DriverCard | null;
  onClose(): void;
  onSaved(): void;
}

export function DriverDialog({ driver, onClose, onSaved }: DriverDialogProps) {
  const t = useT('people.form');
  const c = useT('people.common');
  const lib = useT('people.library');
  const { navigate } = useRouter();
  const isNew = driver === null;
  const [form, setForm] = useState<DriverForm>(() => (driver ? formOf(driver) : emptyForm()));
  const [details, setDetails] = useState<DriverDetails | null>(null);
  const [hiddenNow, setHiddenNow] = useState<boolean | null>(null);
  const [search, setSearch] = useState('');
  // A typed date of birth that is no date: the field says so, and saving waits, so a typo is
  // never sent as a cleared date.
  const [birthInvalid, setBirthInvalid] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [codeError, setCodeError] = useState<string | null>(null);
  const [sameName, setSameName] = useState<SameName | null>(null);
  const account = useAccountOnComputer();

  useEffect(() => {
    let live = true;
    void people.detailsHidden().then((hidden) => live && setHiddenNow(hidden));
    if (driver) {
      people.driver(driver.id).then(
        (d) => live && setDetails(d),
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [driver]);

  const stored: AgeGroup | null = driver && isAgeGroup(driver.age_group) ? driver.age_group : null;
  const birthGroup = ageGroupFromBirth(form.dateOfBirth);
  const group = effectiveGroup(form);
  const detailsShown = hiddenNow !== true;
  let bodyShown: boolean;
  let photoShown: boolean;
  if (isNew) {
    bodyShown = detailsShown;
    photoShown = detailsShown;
  } else if (details) {
    // The library shows no body values for a minor; while details are shown, the form still
    // offers what the chosen group may hold.
    bodyShown = details.body_values_shown === true || (isMinor(stored) && detailsShown);
    photoShown = details.photo_and_bio_shown === true || (isMinor(stored) && detailsShown);
  } else {
    const card = driver as DriverDetails;
    bodyShown = card.body_values_accepted ?? card.body_values_shown ?? false;
    photoShown = card.photo_and_bio_accepted ?? card.photo_and_bio_shown ?? false;
  }
  const offers = offeredFields(group, bodyShown, photoShown, isNew);
  const guardianNeeded = needsGuardian(group, stored, isNew);
  const erased = useMemo(() => erasedParts(details, group), [details, group]);
  const matches = useMemo(() => searchCountries(search, form.nationalities), [search, form.nationalities]);
  // Without an account on this computer the library refuses a new driver: Create waits, with
  // the reason beside it rather than after a press, out of view under the form.
  const signInFirst = isNew && account === false;
  const saveable = canSave(form, isNew, guardianNeeded) && !busy && !birthInvalid && !signInFirst;
  const set = (patch: Partial<DriverForm>) => setForm((f) => ({ ...f, ...patch }));

  const partText = (p: ErasePart): string => {
    switch (p.kind) {
      case 'photo':
        return t('erasePhoto');
      case 'bio':
        return t('eraseBio');
      case 'height':
        return t('eraseHeight');
      case 'weights':
        return t('eraseWeights', counted(p.count));
      case 'sessionWeights':
        return t('eraseSessionWeights', counted(p.count));
    }
  };

  const submit = async (override?: SameName['withIdentifier']) => {
    setBusy(true);
    setError(null);
    setCodeError(null);
    const base = override
      ? { ...form, firstName: override.first_name ?? '', middleNames: override.middle_names ?? '', lastName: override.last_name ?? '' }
      : form;
    const body = driverBody(base, offers, {
      guardianNeeded,
      storedCode: driver?.short_name ?? null,
      isNew,
      birthWithheld: !isNew && driver?.body_values_shown === false,
    });
    try {
      if (driver) await people.patchDriver(driver.id, body);
      else await people.createDriver(body);
      onSaved();
    } catch (e) {
      const failure = e instanceof PeopleError ? e : null;
      const same = isNew && failure ? sameNameOf(failure.status ?? 0, failure.body) : null;
      if (same && !override) {
        setSameName(same);
      } else {
        const sentence = failure?.sentence ? librarySentence(failure.sentence, lib) : t('saveFailed');
        if (!isNew && isCodeError(sentence)) setCodeError(sentence);
        else setError(sentence);
      }
    } finally {
      setBusy(false);
    }
  };

  const label = (text: string, control: React.ReactNode, id?: string) => (
    <label className="field-stack" htmlFor={id}>
      <span className="label">{text}</span>
      {control}
    </label>
  );

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent title={isNew ? t('newTitle') : t('editTitle')} closeLabel={c('close')} className="people-dialog">
        <form
          className="dialog-form people-form"
          aria-label={isNew ? t('newTitle') : t('editTitle')}
          onSubmit={(e) => {
            e.preventDefault();
            if (saveable) void submit();
          }}
        >
          <div className="people-form-row">
            {label(t('firstName'), <Input value={form.firstName} placeholder={t('firstNamePlaceholder')} onChange={(e) => set({ firstName: e.target.value })} disabled={busy} />)}
            {label(t('lastName'), <Input value={form.lastName} placeholder={t('lastNamePlaceholder')} onChange={(e) => set({ lastName: e.target.value })} disabled={busy} />)}
          </div>
          {label(t('middleNames'), <Input value={form.middleNames} placeholder={t('optional')} onChange={(e) => set({ middleNames: e.target.value })} disabled={busy} />)}
          <div className="field-stack">
            <span className="label">{t('nationalities')}</span>
            {form.nationalities.length > 0 ? (
              <ul className="people-chips">
                {form.nationalities.map((code) => (
                  <li key={code} className="people-chip">
                    {countryName(code)}
                    <button
                      type="button"
                      className="people-chip-x"
                      aria-label={t('removeCountry', { country: countryName(code) })}
                      onClick={() => set({ nationalities: form.nationalities.filter((n) => n !== code) })}
                    >
                      <X size={12} aria-hidden />
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
            <Input value={search} placeholder={t('searchCountries')} aria-label={t('searchCountries')} onChange={(e) => setSearch(e.target.value)} disabled={busy} />
            {matches.length > 0 ? (
              <ul className="people-country-list" role="listbox" aria-label={t('nationalities')}>
                {matches.map((code) => (
                  <li key={code}>
                    <button
                      type="button"
                      role="option"
                      aria-selected={false}
                      className="people-country"
                      onClick={() => {
                        set({ nationalities: [...form.nationalities, code] });
                        setSearch('');
                      }}
                    >
                      {countryName(code)}
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
          <div className="field-stack">
            <span className="label">{t('licenseType')}</span>
            <Select
              label={t('licenseType')}
              value={form.license === '' ? NONE : form.license}
              options={[
                { value: NONE, label: t('licenseNone') },
                ...[...LICENSE_PRESETS, LICENSE_OTHER].map((p) => ({ value: p, label: t(LICENSE_KEYS[p]!) })),
              ]}
              onChange={(v) => set({ license: v === NONE ? '' : v })}
              disabled={busy}
            />
            {form.license === LICENSE_OTHER ? (
              <Input value={form.licenseOther} placeholder={t('licenseSpecify')} aria-label={t('licenseSpecify')} onChange={(e) => set({ licenseOther: e.target.value })} disabled={busy} />
            ) : null}
          </div>
          <div className="field-stack">
            <span className="label">{t('dateOfBirth')}</span>
            <DateField label={t('dateOfBirth')} value={form.dateOfBirth} onChange={(v) => set({ dateOfBirth: v })} onInvalidChange={setBirthInvalid} disabled={busy} />
          </div>
          <fieldset className="people-age" disabled={busy}>
            <legend className="label">{t('ageGroup')}</legend>
            {AGE_GROUPS.map((g) => (
              <label key={g} className="check-line">
                <input
                  type="radio"
                  name="age-group"
                  checked={group === g}
                  disabled={birthGroup !== null}
                  onChange={() => set({ ageGroup: g })}
                />
                {t(g)}
              </label>
            ))}
            <span className="hint-line">{birthGroup !== null ? t('setByBirth') : t('birthSets')}</span>
          </fieldset>
          {group === 'under_14' ? <p className="hint-line">{t('ruleUnder14')}</p> : group === '14_to_17' ? <p className="hint-line">{t('ruleUnder18')}</p> : null}
          {guardianNeeded ? (
            <label className="check-line people-guardian">
              <Checkbox checked={form.guardian} onCheckedChange={(v) => set({ guardian: v === true })} disabled={busy} aria-label={t('guardian')} />
              <span>{t('guardian')}</span>
            </label>
          ) : null}
          {hiddenNow ? <p className="hint-line">{t('hiddenNow')}</p> : null}
          {offers.height
            ? label(
                t('height'),
                <Input inputMode="decimal" value={form.height} placeholder={t('heightPlaceholder')} onChange={(e) => set({ height: e.target.value })} disabled={busy} />,
              )
            : null}
          {offers.photoAndBio ? (
            <>
              {label(t('photoUrl'), <Input value={form.photoUrl} placeholder={t('photoPlaceholder')} onChange={(e) => set({ photoUrl: e.target.value })} disabled={busy} />)}
              {label(
                t('bio'),
                <textarea className="input people-bio" value={form.bio} placeholder={t('bioPlaceholder')} onChange={(e) => set({ bio: e.target.value })} disabled={busy} />,
              )}
            </>
          ) : null}
          {!isNew ? (
            <div className="field-stack">
              {label(
                t('code'),
                <Input value={form.code} maxLength={3} className="people-code-input" onChange={(e) => set({ code: normaliseCode(e.target.value) })} disabled={busy} />,
              )}
              <span className="hint-line">{t('codeHint')}</span>
              {codeError ? <span className="field-error">{codeError}</span> : null}
            </div>
          ) : null}
          {erased.length > 0 ? (
            <p className="people-warning" role="alert">
              {t('erases', { parts: joinWithAnd(erased.map(partText), t('and')) })}
            </p>
          ) : null}
          {sameName ? (
            <div className="people-same-name" role="alert">
              <p>{t('sameName', { name: sameName.name })}</p>
              <div className="dialog-actions">
                <Button
                  variant="outline"
                  onClick={() => {
                    onClose();
                    navigate(`/drivers/${encodeURIComponent(sameName.driverId)}`);
                  }}
                >
                  {t('openDriver', { name: sameName.name })}
                </Button>
                {sameName.withIdentifier && composeName(sameName.withIdentifier) !== '' ? (
                  <Button disabled={busy} onClick={() => void submit(sameName.withIdentifier)}>
                    {t('addAs', { name: composeName(sameName.withIdentifier) })}
                  </Button>
                ) : null}
              </div>
            </div>
          ) : null}
          <p className="hint-line people-duty">
            <DutyLine text={t('duty', { link: LINK_MARK })} link={t('privacyNotice')} />
          </p>
          <div className="dialog-actions">
            {signInFirst ? (
              <SignInNotice sentence={lib('signInDrivers')} className="dialog-actions-reason" />
            ) : error ? (
              <p className="dialog-error dialog-actions-reason" role="alert">
                {error}
              </p>
            ) : null}
            <Button variant="outline" onClick={onClose} disabled={busy}>
              {c('cancel')}
            </Button>
            <Button type="submit" disabled={!saveable}>
              {busy ? c('saving') : isNew ? c('create') : c('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

// The duty sentence with its privacy-notice link in place of "{link}".
function DutyLine({ text, link }: { text: string; link: string }) {
  const [before, after] = splitAtLink(text);
  return (
    <>
      {before}
      <Button variant="link" className="people-inline-link" onClick={() => void invoke('open_legal_page', { page: 'privacy', anchor: 'drivers-that-you-record' }).catch(() => undefined)}>
        {link}
      </Button>
      {after}
    </>
  );
}

const LINK_MARK = '\u0001';

function splitAtLink(text: string): [string, string] {
  const at = text.indexOf(LINK_MARK);
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + LINK_MARK.length)];
}
