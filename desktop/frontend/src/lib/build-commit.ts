// The commit the front end was built from, written in by the build; forty zeros outside it.
declare const __VELMORA_COMMIT__: string | undefined;

export const FRONTEND_COMMIT: string =
  typeof __VELMORA_COMMIT__ === 'string' && /^[0-9a-f]{40}$/.test(__VELMORA_COMMIT__) ? __VELMORA_COMMIT__ : '0'.repeat(40);
