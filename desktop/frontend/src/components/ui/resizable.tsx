// The resizable panel group of the kit, over the resizable-panels library.
import { Group, Panel, Separator } from 'react-resizable-panels';
import type { ComponentProps } from 'react';
import { cx } from './cx';

export function PanelGroup({ className, ...rest }: ComponentProps<typeof Group>) {
  return <Group className={cx('panel-group', className)} {...rest} />;
}

export { Panel };

export function PanelDivider({ className, ...rest }: ComponentProps<typeof Separator>) {
  return <Separator className={cx('panel-divider', className)} {...rest} />;
}
