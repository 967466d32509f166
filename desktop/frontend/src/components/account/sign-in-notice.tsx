// The sentence at a form's top when this computer has no account yet, with the way to the
// Cloud screen; the form's own refusal on saving stays as it is.
import { Link } from '@/frame/link';
import { useAccountOnComputer } from '@/lib/backend/account';
import { useT } from '@/lib/i18n/provider';

export function SignInNotice({ sentence, className }: { sentence: string; className?: string }) {
  const nav = useT('navigation.entries');
  if (useAccountOnComputer() !== false) return null;
  return (
    <p className={className ? `notice sign-in-notice ${className}` : 'notice sign-in-notice'} role="note">
      {sentence} <Link to="/cloud">{nav('cloud')}</Link>
    </p>
  );
}
