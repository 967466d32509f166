// The entry script: sets up the shared helpers, asks the back end for the language and the
// display formats (each for at most 1.5 s) while the frame module loads, then mounts the frame.
import './styles/index.css';
import { apiBaseFrom, setTransportHeaders } from './lib/backend/api-client';
import { invokeWithin, listen } from './lib/backend/commands';
import { transport } from './lib/backend/transport';
import { readDisplayFormats } from './lib/dates/display-formats';
import { applyFormatsPressure, pressureUnitKnown } from './lib/format/pressure-unit';
import { installErrorReporter } from './app/error-reporter';
import { applyTheme, storedTextSize, storedTheme } from './app/page-settings';

const START_WAIT_MS = 1500;

function withinStart<T>(promise: Promise<T>): Promise<T | null> {
  return Promise.race([promise, new Promise<null>((resolve) => setTimeout(() => resolve(null), START_WAIT_MS))]);
}

async function start(): Promise<void> {
  const shell = transport();
  window.__VELMORA_API_BASE__ = apiBaseFrom(shell.schemeUrl('api', ''));
  setTransportHeaders(() => shell.apiHeaders());
  applyTheme(storedTheme());
  document.documentElement.setAttribute('data-text-size', storedTextSize());

  installErrorReporter();

  await withinStart(listen('formats-changed', applyFormatsPressure));

  const [language, formats, frame] = await Promise.all([
    invokeWithin<{ choice?: unknown }>(START_WAIT_MS, 'language_state'),
    invokeWithin<unknown>(START_WAIT_MS, 'formats_state'),
    import('./app/frame'),
    import('./lib/backend/assistant-transport').then((m) => m.setChatTransport(m.desktopChatTransport)),
  ]);

  if (formats?.ok && !pressureUnitKnown()) applyFormatsPressure(formats.value);
  const choice = language?.ok && typeof language.value?.choice === 'string' ? language.value.choice : null;
  const root = document.getElementById('root');
  if (root) frame.mount(root, choice, formats?.ok ? readDisplayFormats(formats.value) : null);
}

void start();
