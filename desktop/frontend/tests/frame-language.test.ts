// The frame tells the back end which language the page shows: at start-up and after a switch
// in place, so that the cloud's requests and messages follow the page.
import { Children, createElement, isValidElement, type ReactElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '../src/app/frame';
import { setCurrentLanguage, type Language } from '../src/lib/i18n/catalogue';
import { I18nProvider, useSwitchLanguage } from '../src/lib/i18n/provider';

const seen = vi.hoisted(() => ({ tree: null as ReactNode, invoked: [] as [string, unknown][] }));

// The frame's tree as it would be rendered, without a page to render it into.
vi.mock('react-dom/client', () => ({ createRoot: () => ({ render: (tree: ReactNode) => void (seen.tree = tree) }) }));
vi.mock('../src/lib/backend/commands', async (original) => ({
  ...(await original<typeof import('../src/lib/backend/commands')>()),
  invoke: (cmd: string, args?: unknown) => {
    seen.invoked.push([cmd, args]);
    return Promise.resolve(null);
  },
}));

function providerIn(node: ReactNode): ReactElement<Parameters<typeof I18nProvider>[0]> | null {
  if (!isValidElement(node)) return null;
  if (node.type === I18nProvider) return node as ReactElement<Parameters<typeof I18nProvider>[0]>;
  for (const child of Children.toArray((node.props as { children?: ReactNode }).children)) {
    const found = providerIn(child);
    if (found) return found;
  }
  return null;
}

afterEach(() => {
  vi.unstubAllGlobals();
  setCurrentLanguage('en');
  seen.invoked.length = 0;
});

describe('the language the back end hears of', () => {
  it('is the page’s at start-up and the new one after a switch in place', () => {
    vi.stubGlobal('document', { documentElement: {} });
    mount({} as HTMLElement, 'en', null);
    expect(seen.invoked).toEqual([['report_language', { language: 'en' }]]);

    // A switch as the language menu makes it, through the frame's own provider.
    const provider = providerIn(seen.tree);
    expect(provider).not.toBeNull();
    let switchTo: ((language: Language) => void) | null = null;
    function Menu() {
      switchTo = useSwitchLanguage();
      return null;
    }
    renderToStaticMarkup(createElement(I18nProvider, { ...provider!.props, children: createElement(Menu) }));
    switchTo!('es');
    expect(seen.invoked).toEqual([
      ['report_language', { language: 'en' }],
      ['report_language', { language: 'es' }],
    ]);
  });
});
