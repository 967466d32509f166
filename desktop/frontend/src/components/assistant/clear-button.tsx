// The assistant column's "Clear conversation": in the column's header while the conversation
// holds messages and the cloud is not signed out.
import { Eraser } from 'lucide-react';
import { useSyncExternalStore } from 'react';
import { useCloudReach } from '@/lib/backend/status';
import { clearConversation, snapshot, subscribe } from './conversation';

export function ClearConversationButton({ label }: { label: string }) {
  const state = useSyncExternalStore(subscribe, snapshot);
  const reach = useCloudReach();
  if (state.messages.length === 0 || reach === 'signed_out') return null;
  return (
    <button type="button" className="chrome-button chrome-button-small" aria-label={label} title={label} onClick={clearConversation}>
      <Eraser size={12} aria-hidden />
    </button>
  );
}
