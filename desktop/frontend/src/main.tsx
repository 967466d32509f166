// The entry script: sets up the shared helpers, asks the back end for the language and the
// display formats (each for at most 1.5 s) while the frame module loads, then mounts the frame.
// It holds only what the first calls need: the pressure unit's module reads numbers through
// the text catalogues, which load with the frame, so that the page's first call goes out
// before they are read.
import './styles/index.css';
import { apiBaseFrom, setTransportHeaders } from './lib/backend/api-client';
import { invokeWithin, listen } from './lib/backend/commands';
import { transport } from './lib/backend/transport';
import { readDisplayFormats } from './lib/i18n/display-formats';
import { installErrorReporter } from './app/error-reporter';
import { applyTheme, storedTextSize, storedTheme } from './frame/page-settings';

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

  // Changes that arrive before the module has loaded apply in their order once it has.
  const pressure = import('./lib/format/pressure-unit');
  await withinStart(listen('formats-changed', (payload) => void pressure.then((m) => m.applyFormatsPressure(payload))));

  const [language, formats, frame, { applyFormatsPressure, pressureUnitKnown }] = await Promise.all([
    invokeWithin<{ choice?: unknown }>(START_WAIT_MS, 'language_state'),
    invokeWithin<unknown>(START_WAIT_MS, 'formats_state'),
    import('./app/frame'),
    pressure,
    import('./lib/backend/assistant-transport').then((m) => m.setChatTransport(m.desktopChatTransport)),
  ]);

  if (formats?.ok && !pressureUnitKnown()) applyFormatsPressure(formats.value);
  const choice = language?.ok && typeof language.value?.choice === 'string' ? language.value.choice : null;
  const root = document.getElementById('root');
  if (root) frame.mount(root, choice, formats?.ok ? readDisplayFormats(formats.value) : null);
}

void start();
