// The frame's age question in the real page: only drivers without an age group are asked
// about, the dialog cannot be dismissed, Save waits for every answer, a refusal lands on its
// driver's row, and a save sends all answers at once and closes the dialog.
import { describe, expect, it } from 'vitest';
import type { Route } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';
import { answerReads } from './library-answers';

const live = serverAndBrowser();

const ANA = '3c1f0a52-0000-4000-8000-000000000001';
const LEO = '3c1f0a52-0000-4000-8000-000000000002';
const MIA = '3c1f0a52-0000-4000-8000-000000000003';

const drivers = [
  { id: ANA, name: 'Ana Costa', age_group: null, date_of_birth: null },
  { id: LEO, name: 'Leo Ruiz', age_group: null, date_of_birth: null },
  { id: MIA, name: 'Mia Sato', age_group: 'adult', date_of_birth: '1990-01-01' },
];

function details(id: string, name: string, counts: Record<string, unknown> = {}) {
  return {
    id,
    name,
    age_group: null,
    body_value_counts: { photo_url: false, bio: false, height: false, weight_readings: 0, session_driver_weights: 0, ...counts },
    erase_by_answer: {
      under_14: { photo_and_bio: true, body_values: true },
      '14_to_17': { photo_and_bio: false, body_values: true },
      adult: { photo_and_bio: false, body_values: false },
    },
  };
}

describe('the age question of the frame', () => {
  it('asks about the drivers without an age group and saves all answers at once', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const sent: unknown[] = [];
    const answers: { status: number; body: unknown }[] = [
      { status: 422, body: { error: 'This driver cannot be under 14.', driver_id: LEO } },
      { status: 500, body: { error: 'Operation failed' } },
      { status: 200, body: { drivers: [] } },
    ];
    let saved = false;
    await answerReads(
      context,
      { cloud_reach_status: { state: 'online' }, cloud_sign_out: null },
      {
        '/drivers': () => (saved ? drivers.map((d) => ({ ...d, age_group: 'adult' })) : drivers),
        [`/drivers/${ANA}`]: details(ANA, 'Ana Costa'),
        [`/drivers/${LEO}`]: details(LEO, 'Leo Ruiz', { height: true, weight_readings: 2 }),
      },
    );
    await context.route(/\/api\/v1\/drivers\/age-answers$/, async (route: Route) => {
      sent.push(route.request().postDataJSON());
      const next = answers.shift()!;
      if (next.status === 200) saved = true;
      await route.fulfill({ status: next.status, contentType: 'application/json', body: JSON.stringify(next.body) });
    });
    // The frame reads the cloud state once as it starts.
    await page.goto(`${live.server.url}#/library`);
    await page.reload();

    const dialog = page.getByRole('dialog', { name: 'Age group of your drivers' });
    await dialog.waitFor();
    await dialog
      .getByText('Each driver profile now has an age group. Velmora holds no height or weight for a driver under 18, and no photo link or biography for a driver under 14. Answer for each driver to go on.')
      .waitFor();
    const rows = dialog.locator('.age-question-row');
    expect(await rows.locator('.age-question-name').allTextContents()).toEqual(['Ana Costa', 'Leo Ruiz']);
    // Neither Escape nor a click outside closes it.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await dialog.waitFor();

    const save = dialog.getByRole('button', { name: 'Save' });
    const ana = rows.filter({ hasText: 'Ana Costa' });
    const leo = rows.filter({ hasText: 'Leo Ruiz' });
    expect(await save.isDisabled()).toBe(true);
    await ana.getByLabel('Adult (18 or older)').check();
    expect(await save.isDisabled()).toBe(true);
    // A date of birth decides the group: under 14, which needs the guardian's tick.
    await leo.getByLabel('Date of Birth').fill('01/03/2016');
    await leo.getByText('Set by the date of birth.').waitFor();
    expect(await leo.getByRole('radio', { name: 'Under 14', exact: true }).isChecked()).toBe(true);
    await leo.getByText('Saving erases the height and 2 weight readings of this driver.').waitFor();
    expect(await save.isDisabled()).toBe(true);
    await leo.getByRole('checkbox', { name: /^This driver is under 14\./ }).click();
    expect(await save.isEnabled()).toBe(true);

    await save.click();
    await leo.getByText('This driver cannot be under 14.').waitFor();
    expect(await ana.getByRole('alert').count()).toBe(0);
    await save.click();
    await dialog.getByText('The answers could not be saved. Try again.').waitFor();
    await save.click();
    await dialog.waitFor({ state: 'detached' });
    const body = { answers: [
      { driver_id: ANA, age_group: 'adult', date_of_birth: null, guardian_confirmed: false },
      { driver_id: LEO, age_group: 'under_14', date_of_birth: '2016-03-01', guardian_confirmed: true },
    ] };
    expect(sent).toEqual([body, body, body]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('is not shown while signed out, and Sign out closes it', async () => {
    for (const state of ['signed_out', 'offline'] as const) {
      const { context, page } = await openPage(live.browser, live.server);
      const signOuts: unknown[] = [];
      const driversRead = page.waitForResponse((r) => r.url().endsWith('/api/v1/drivers'), { timeout: state === 'signed_out' ? 1500 : 8000 }).catch(() => null);
      await answerReads(
        context,
        { cloud_reach_status: { state }, cloud_sign_out: (route: Route) => (signOuts.push(route.request().postDataJSON()), null) },
        { '/drivers': [drivers[0]], [`/drivers/${ANA}`]: details(ANA, 'Ana Costa') },
      );
      await page.goto(`${live.server.url}#/library`);
      await page.reload();
      const dialog = page.getByRole('dialog', { name: 'Age group of your drivers' });
      if (state === 'signed_out') {
        expect(await driversRead, 'no drivers read while signed out').toBeNull();
        expect(await dialog.count()).toBe(0);
      } else {
        await dialog.getByRole('button', { name: 'Sign out' }).click();
        await dialog.waitFor({ state: 'detached' });
        await expect.poll(() => signOuts.length).toBe(1);
      }
      await context.close();
    }
  });
});
