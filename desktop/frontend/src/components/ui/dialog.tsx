import * as DialogPrimitive from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ComponentProps, ReactNode } from 'react';
import { cx } from './cx';

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

export interface DialogContentProps extends Omit<ComponentProps<typeof DialogPrimitive.Content>, 'title'> {
  title: ReactNode;
  description?: ReactNode;
  closeLabel?: string;
  // A dialog that must be answered: Escape and clicks outside do not close it.
  blocking?: boolean;
}

export function DialogContent({ title, description, closeLabel, blocking = false, className, children, ...rest }: DialogContentProps) {
  const keep = (e: Event) => e.preventDefault();
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay className="dialog-overlay dim" />
      <DialogPrimitive.Content
        className={cx('dialog-content dialog', className)}
        {...(blocking ? { onEscapeKeyDown: keep, onPointerDownOutside: keep, onInteractOutside: keep } : {})}
        {...rest}
      >
        <DialogPrimitive.Title className="dialog-title">{title}</DialogPrimitive.Title>
        {description ? <DialogPrimitive.Description className="dialog-description">{description}</DialogPrimitive.Description> : null}
        {children}
        {!blocking && closeLabel ? (
          <DialogPrimitive.Close className="dialog-x" aria-label={closeLabel}>
            <X size={16} aria-hidden />
          </DialogPrimitive.Close>
        ) : null}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}
