// The drivers, driver and kart profile pages against the real back end: a driver created,
// refused a twin, edited and weighed; a kart profile created, linked to a session and unlinked.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--account', '--sessions', '1']);

async function apiGet<T>(page: Page, path: string): Promise<T> {
  const token = new URL(live.server.url).searchParams.get('token')!;
  return (await page.evaluate(
    async ([p, t]) => (await fetch(`/api/v1${p}`, { headers: { 'X-Velmora-Token': t! } })).json(),
    [path, token] as const,
  )) as T;
}

describe('the drivers pages', () => {
  it('creates a driver, refuses a second one of that name, edits it and keeps its weight readings', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/drivers');
    await page.getByRole('heading', { name: 'Drivers' }).waitFor();

    await page.getByRole('button', { name: 'New Driver' }).click();
    let form = page.getByRole('form', { name: 'New Driver' });
    const create = form.getByRole('button', { name: 'Create' });
    await form.getByLabel('First name *').fill('Ana');
    await form.getByLabel('Last name').fill('Costa');
    // No group and no date of birth: nothing to save yet.
    expect(await create.isDisabled()).toBe(true);
    await form.getByLabel('Adult (18 or older)').check();
    // A date of birth that is no date holds the save rather than going out as no date.
    await form.getByLabel('Date of Birth').fill('31/02/2001');
    await form.getByLabel('Last name').click();
    expect(await create.isDisabled()).toBe(true);
    await form.getByLabel('Date of Birth').fill('');
    await form.getByLabel('Last name').click();
    expect(await create.isEnabled()).toBe(true);
    await form.getByLabel('Search countries...').fill('portu');
    await form.getByRole('option', { name: 'Portugal' }).click();
    await form.getByText('Portugal').waitFor();
    await create.click();
    const row = page.locator('.people-row', { hasText: 'Ana Costa' });
    await row.waitFor();
    expect(await row.locator('td').nth(2).textContent()).toBe('Portugal');

    // A second driver of the same name gives the choice instead of a twin.
    await page.getByRole('button', { name: 'New Driver' }).click();
    await form.getByLabel('First name *').fill('Ana');
    await form.getByLabel('Last name').fill('Costa');
    await form.getByLabel('Adult (18 or older)').check();
    await create.click();
    await form.getByText('A driver named Ana Costa exists.').waitFor();
    await form.getByRole('button', { name: 'Open Ana Costa' }).waitFor();
    await form.getByRole('button', { name: 'Cancel' }).click();
    expect(await page.locator('.people-row', { hasText: 'Ana Costa' }).count()).toBe(1);

    // An edit: the middle name and the code, upper-cased while typing.
    await row.getByRole('button', { name: 'Edit Ana Costa' }).click();
    form = page.getByRole('form', { name: 'Edit Driver' });
    await form.getByLabel('Middle name(s)').fill('Maria');
    await form.getByLabel('Code').fill('amc');
    expect(await form.getByLabel('Code').inputValue()).toBe('AMC');
    await form.getByRole('button', { name: 'Save' }).click();
    const edited = page.locator('.people-row', { hasText: 'Ana Maria Costa' });
    await edited.waitFor();
    expect(await edited.locator('.people-code').textContent()).toBe('AMC');

    // The driver page: a weight reading added, shown newest first, and removed.
    await edited.getByRole('link').click();
    await page.getByRole('heading', { name: 'Ana Maria Costa' }).waitFor();
    await page.getByRole('button', { name: 'Edit driver code' }).waitFor();
    await page.getByText('No weight readings yet.').waitFor();
    const weights = page.getByRole('form', { name: 'Add reading' });
    await weights.getByRole('button', { name: 'Add reading' }).click();
    await page.getByText('Pick a date and enter a weight in kg.').waitFor();
    await weights.getByLabel('kg (incl. gear)').fill('62.4');
    await weights.getByRole('button', { name: 'Add reading' }).click();
    await page.locator('.driver-reading', { hasText: '62.4 kg' }).waitFor();
    await page.locator('.driver-weight-chart').waitFor();
    expect(await page.locator('.driver-latest strong').textContent()).toBe('62.4 kg');

    await page.reload();
    await page.locator('.driver-reading', { hasText: '62.4 kg' }).waitFor();
    await page.locator('.driver-reading').getByRole('button', { name: 'remove' }).click();
    await page.getByText('No weight readings yet.').waitFor();

    // Back on the list, the delete asks first.
    await page.getByRole('link', { name: 'Drivers' }).first().click();
    await edited.getByRole('button', { name: 'Delete Ana Maria Costa' }).click();
    const ask = page.getByRole('alertdialog', { name: 'Delete Driver' });
    await ask.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No drivers yet. Create one or backfill from your existing pilot labels.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('records a driver under 14 only with the guardian box, and holds no body values for them', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/drivers');
    await page.getByRole('button', { name: 'New Driver' }).click();
    const form = page.getByRole('form', { name: 'New Driver' });
    const create = form.getByRole('button', { name: 'Create' });
    await form.getByLabel('First name *').fill('Leo');
    await form.getByLabel('Last name').fill('Ruiz');
    await form.getByLabel('Under 14').check();
    await form.getByText('Velmora holds no height, weight, photo link or biography for a driver under 14.').waitFor();
    expect(await form.getByLabel('Height (cm)').count()).toBe(0);
    expect(await form.getByLabel('Photo URL').count()).toBe(0);
    expect(await create.isDisabled()).toBe(true);
    await form.getByRole('checkbox', { name: /^This driver is under 14\./ }).click();
    await create.click();
    const row = page.locator('.people-row', { hasText: 'Leo Ruiz' });
    await row.waitFor();
    expect(await row.locator('.people-weight').textContent()).toBe('-');
    await row.getByRole('link').click();
    await page.getByText('Velmora holds no height or weight for a driver under 18.').waitFor();
    expect(await page.locator('.driver-group').textContent()).toBe('Age group Under 14');
    expect(await page.getByRole('form', { name: 'Add reading' }).count()).toBe(0);

    // The backfill from the sessions' pilot labels says what it made.
    await page.getByRole('link', { name: 'Drivers' }).first().click();
    await page.getByRole('button', { name: 'Backfill from pilots' }).click();
    await page.getByRole('status').filter({ hasText: /^Created \d+ drivers?, linked \d+ sessions?$/ }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('creates a kart profile, links it to a session and unlinks it', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/kart-profiles');
    await page.getByText("No kart profiles yet. Create one to track your kart's configuration and health.").waitFor();
    await page.getByRole('button', { name: 'New Profile' }).click();
    const form = page.getByRole('form', { name: 'New Kart Profile' });
    await form.getByLabel('Name *').fill('  Race Kart #7 ');
    await form.getByLabel('Chassis').fill('Tony Kart Racer 401');
    await form.getByRole('button', { name: 'Create' }).click();
    const row = page.locator('.people-row', { hasText: 'Race Kart #7' });
    await row.waitFor();
    expect(await row.locator('td').allTextContents()).toEqual(expect.arrayContaining(['Race Kart #7', 'Tony Kart Racer 401', '-']));
    const [profile] = await apiGet<{ id: string; name: string }[]>(page, '/kart-profiles');
    expect(profile?.name).toBe('Race Kart #7');

    const list = await apiGet<{ sessions: { id: string }[] }>(page, '/sessions');
    const sessionId = list.sessions[0]!.id;
    await page.goto(`${live.server.url}#/sessions/${sessionId}`);
    await page.getByRole('heading', { name: 'Lap times' }).waitFor();
    // A narrow bar keeps the kart behind its "more" button.
    const more = page.getByRole('button', { name: /^\d+ more$/ });
    const kart = page.getByRole('combobox', { name: 'Kart' });
    if (await more.count()) await more.click();
    await kart.click();
    await page.getByRole('option', { name: 'Race Kart #7' }).click();
    await expect.poll(async () => (await apiGet<{ kart_profile_id: string | null }>(page, `/sessions/${sessionId}`)).kart_profile_id).toBe(profile!.id);
    if (!(await kart.isVisible()) && (await more.count())) await more.click();
    await kart.click();
    await page.getByRole('option', { name: 'None' }).click();
    await expect.poll(async () => (await apiGet<{ kart_profile_id: string | null }>(page, `/sessions/${sessionId}`)).kart_profile_id ?? null).toBeNull();

    // An edit, then the delete that asks first.
    await page.goto(`${live.server.url}#/kart-profiles`);
    await row.getByRole('button', { name: 'Edit Race Kart #7' }).click();
    const edit = page.getByRole('form', { name: 'Edit Kart Profile' });
    await edit.getByLabel('Engine').fill('IAME X30');
    await edit.getByRole('button', { name: 'Save' }).click();
    await page.locator('.people-row', { hasText: 'IAME X30' }).waitFor();
    await row.getByRole('button', { name: 'Delete Race Kart #7' }).click();
    await page.getByRole('alertdialog', { name: 'Delete Kart Profile' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText("No kart profiles yet. Create one to track your kart's configuration and health.").waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says in the page language that a driver is not there', async () => {
    const missing = '7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6';
    for (const [locale, sentence] of [
      ['en-GB', 'Driver not found'],
      ['es-ES', 'No se ha encontrado el piloto'],
    ] as const) {
      const { context, page, problems } = await openPage(live.browser, live.server, `/drivers/${missing}`, { locale });
      await expect.poll(() => page.locator('.people-page [role="alert"]').textContent()).toBe(sentence);
      expect(problems).toEqual([]);
      await context.close();
    }
  });
});
