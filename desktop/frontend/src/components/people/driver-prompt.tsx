// "Who drives with this logger?": asked once for every new logger of an import. The Devices
// screen asks the same with its own device label.
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { useT } from '@/lib/i18n/provider';

// Capitalises the first letter for the start of a sentence.
export function sentenceStart(text: string): string {
  return text === '' ? text : text[0]!.toLocaleUpperCase() + text.slice(1);
}

export interface DriverPromptProps {
  serial: string;
  // The device's name in the sentence ("MyChron"); "device" when not given.
  label?: string;
  onSave(name: string): Promise<void>;
  onSkip(): void;
}

export function DriverPrompt({ serial, label, onSave, onSkip }: DriverPromptProps) {
  const t = useT('library.prompt');
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const device = label ?? t('device');
  const save = () => {
    if (name.trim() === '' || saving) return;
    setSaving(true);
    onSave(name.trim()).finally(() => setSaving(false));
  };
  return (
    <Dialog open onOpenChange={(open) => (!open && !saving ? onSkip() : undefined)}>
      <DialogContent title={t('title', { label: device })} description={t('text', { Label: sentenceStart(device), serial, label: device })}>
        <form
          className="dialog-form"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <label className="field-stack">
            <span className="label">{t('field')}</span>
            <Input value={name} onChange={(e) => setName(e.target.value)} autoFocus disabled={saving} />
          </label>
          <div className="dialog-actions">
            <Button variant="outline" onClick={onSkip} disabled={saving}>
              {t('notNow')}
            </Button>
            <Button type="submit" disabled={saving || name.trim() === ''}>
              {t('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
