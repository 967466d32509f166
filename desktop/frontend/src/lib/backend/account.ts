// Whether an account was ever signed in on this computer: without one the library refuses new
// people and readings, so the forms say so before they are filled in. Read once per run and
// again after each change of the cloud state.
import { useEffect, useState } from 'react';
import { invoke, useEvent } from './commands';

let known: Promise<boolean | null> | null = null;

function read(): Promise<boolean | null> {
  known ??= invoke<{ account_on_computer?: unknown }>('cloud_status').then(
    (a) => (typeof a?.account_on_computer === 'boolean' ? a.account_on_computer : null),
    () => {
      known = null;
      return null;
    },
  );
  return known;
}

// null while unknown or when the program does not say.
export function useAccountOnComputer(): boolean | null {
  const [state, setState] = useState<boolean | null>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    let live = true;
    void read().then((v) => live && setState(v));
    return () => {
      live = false;
    };
  }, [asked]);
  useEvent('cloud-status', () => {
    known = null;
    setAsked((n) => n + 1);
  });
  return state;
}
