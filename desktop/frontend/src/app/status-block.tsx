// The status block of the chrome: the cloud link and the video drive link.
import * as Tooltip from '@radix-ui/react-tooltip';
import { AlertTriangle, HardDrive } from 'lucide-react';
import { useEffect, useState, type ReactElement } from 'react';
import { invoke } from '@/lib/backend/commands';
import { useCloudReach, useServerCompat, useVideoDrive } from '@/lib/backend/status';
import type { CloudReachState, ServerCompat, VideoDriveStatus } from '@/lib/backend/types';
import type { Translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { cx } from '@/components/ui/cx';
import { Link } from '@/frame/link';

// The release of this app as the `app_version` answer ({version, commit, dev}) names it.
export function readAppRelease(answer: unknown): string | null {
  if (!answer || typeof answer !== 'object') return null;
  const version = (answer as { version?: unknown }).version;
  return typeof version === 'string' && version !== '' ? version : null;
}

function Tip({ label, children }: { label: string | null; children: ReactElement }) {
  if (!label) return children;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="bottom" align="start" sideOffset={6} className="tooltip tooltip-wide fade-in">
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export interface CloudLinkView {
  mark: 'dot' | 'ring' | 'warning' | null;
  text: string;
  tone: 'success' | 'muted' | 'warning' | null;
  hint: string | null;
}

// `appRelease` is null until the app has named its release: "Update" then shows without its tooltip.
export function cloudLinkView(state: CloudReachState | null, compat: ServerCompat | null, appRelease: string | null, t: Translator, ts: Translator): CloudLinkView {
  if (state === null) return { mark: null, text: '', tone: null, hint: null };
  if (state === 'online') {
    if (compat?.state === 'too_old' && compat.serverRelease && compat.minRelease !== 'none') {
      return { mark: 'warning', text: ts('server'), tone: 'warning', hint: ts('serverTooOld', { server: compat.serverRelease, min: compat.minRelease }) };
    }
    if (compat?.state === 'app_too_old' && compat.minDesktop && compat.minDesktop !== 'none') {
      return { mark: 'warning', text: ts('update'), tone: 'warning', hint: appRelease ? ts('appTooOld', { app: appRelease, min: compat.minDesktop }) : null };
    }
    return { mark: 'dot', text: t('online'), tone: 'success', hint: null };
  }
  if (state === 'offline') return { mark: 'ring', text: t('offline'), tone: 'muted', hint: t('offlineHint') };
  return { mark: 'ring', text: t('signedOut'), tone: 'muted', hint: null };
}

export interface DriveLinkView {
  warning: boolean;
  text: string;
  hint: string | null;
}

export function driveLinkView(drive: VideoDriveStatus | null, onMac: boolean, t: Translator): DriveLinkView | null {
  if (!drive) return null;
  if (drive.video_reachable) {
    const text = drive.video_on_boot_volume ? t(onMac ? 'thisMac' : 'thisComputer') : (drive.video_volume_name ?? t('thisDrive'));
    return { warning: false, text, hint: null };
  }
  return {
    warning: true,
    text: drive.video_volume_name ? t('volumeMissing', { volume: drive.video_volume_name }) : t('driveMissing'),
    hint: t('driveMissingHint', { folder: drive.video_dir ?? '' }),
  };
}

export function StatusBlock({ onMac }: { onMac: boolean }) {
  const tc = useT('desktop.cloudLink');
  const ts = useT('desktop.serverCompat');
  const td = useT('desktop.computer');
  const reach = useCloudReach();
  const compat = useServerCompat();
  const drive = useVideoDrive();
  const [release, setRelease] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<unknown>('app_version').then(
      (v) => {
        if (live) setRelease(readAppRelease(v));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const cloud = cloudLinkView(reach, compat, release, tc, ts);
  const disk = driveLinkView(drive, onMac, td);
  return (
    <div className="status-block">
      <Tip label={cloud.hint}>
        <Link to="/cloud" className={cx('status-link status-cloud', cloud.tone && `tone-${cloud.tone}`)} aria-label={cloud.text || undefined}>
          {cloud.mark === 'dot' ? <span className="status-dot" aria-hidden /> : null}
          {cloud.mark === 'ring' ? <span className="status-ring" aria-hidden /> : null}
          {cloud.mark === 'warning' ? <AlertTriangle size={13} aria-hidden /> : null}
          <span className="status-text">{cloud.text}</span>
        </Link>
      </Tip>
      {disk ? (
        <Tip label={disk.hint}>
          <Link to="/library" className={cx('status-link status-drive', disk.warning && 'tone-warning')}>
            {disk.warning ? <AlertTriangle size={13} aria-hidden /> : <HardDrive size={13} strokeWidth={1.75} aria-hidden />}
            <span className="status-text">{disk.text}</span>
          </Link>
        </Tip>
      ) : null}
    </div>
  );
}
