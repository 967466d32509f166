// The screen of a route this computer does not have (yet).
import { MonitorSmartphone } from 'lucide-react';
import { Link } from '@/frame/link';
import { useT } from '@/lib/i18n/provider';

export default function NotHere() {
  const t = useT('desktop.notHere');
  return (
    <div className="screen-message">
      <div className="screen-message-icon" aria-hidden>
        <MonitorSmartphone size={22} strokeWidth={1.5} />
      </div>
      <h2 className="screen-message-title">{t('title')}</h2>
      <p className="screen-message-body">{t('body')}</p>
      <Link to="/library" className="btn btn-outline btn-size-default">
        {t('back')}
      </Link>
    </div>
  );
}
