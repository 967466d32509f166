// The video screens in the Spanish window over the program's own commands: the import table's
// sizes and details, the session replay's lap bands and the full-session scope speak Spanish.
import { describe, expect, it } from 'vitest';
import { callCommand, openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--logger-files', '--track', '--video-files']);
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
const SPANISH = { locale: 'es-ES' };

interface Report {
  outcome: string;
  session_id: string | null;
}

let sessions: Promise<string[]> | null = null;
function importSessions(): Promise<string[]> {
  sessions ??= callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((reports) => reports.map((r) => r.session_id!));
  return sessions;
}

async function racingLaps(session: string): Promise<string[]> {
  const address = new URL(live.server.url);
  const response = await fetch(`${address.origin}/api/v1/sessions/${session}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  const detail = (await response.json()) as { laps: { id: string; lap_type: string }[] };
  return detail.laps.filter((l) => l.lap_type === 'racing').map((l) => l.id);
}

let recording: string | null = null;

describe('the video screens in Spanish', () => {
  it('writes the import table with decimal commas and Spanish words', async () => {
    const [ana] = await importSessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/import-video?session=${ana}`, SPANISH);
    await page.getByText(/libres en la unidad de la carpeta de la biblioteca\. La aplicación reserva 20,0 GB libres\./).waitFor();
    await page.getByRole('button', { name: 'Elegir una carpeta' }).click();
    const row = page.locator('tr[data-recording]');
    await row.waitFor();
    await row.getByText(/ · 2 capítulos · 1920 x 1080 · 30 fps · HEVC · termina a las \d\d:\d\d$/).waitFor();
    // A short test clip is written in the unit that shows it, with a decimal comma.
    expect(await row.locator('td').nth(3).textContent()).toMatch(/^\d+,\d (KB|MB)$/);
    // The card's camera tells no model: the back end's "camera" is named in Spanish.
    expect(await row.locator('td').first().textContent()).toBe('Cámara');
    const text = await page.locator('.frame').innerText();
    for (const english of ['chapters', ' ends ', ' GB free', 'Camera']) expect(text).not.toContain(english);
    // With its only row removed the button counts nothing, in the size rule of the rows, and
    // cannot be pressed.
    await row.getByRole('button', { name: 'Quitar' }).click();
    await row.getByText('No importada.').waitFor();
    expect(await page.getByRole('button', { name: 'Importar 0 grabaciones (0,0 MB)' }).isDisabled()).toBe(true);
    await row.getByRole('button', { name: 'Volver a añadir' }).click();
    await page.getByRole('button', { name: /^Importar 1 grabación \(\d+,\d (KB|MB)\)$/ }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Ahora no' }).click();
    await page.waitForURL(/#\/recordings\/[0-9a-f-]+\/align\?session=/, { timeout: 20_000 });
    recording = /#\/recordings\/([0-9a-f-]+)\/align/.exec(page.url())![1]!;
    expect(problems).toEqual([]);
    await context.close();
  });

  it('labels the session replay and the full-session scope in Spanish', async () => {
    const [ana, bruno] = await importSessions();
    expect(recording).not.toBeNull();
    await callCommand(live.server, 'set_alignment', { recordingId: recording, sessionId: ana, anchors: [{ elapsed_s: 30, video_s: 0 }], method: 'manual', reliability: null });
    await callCommand(live.server, 'confirm_alignment', { recordingId: recording, sessionId: ana });
    const [lap] = await racingLaps(ana!);
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${ana}/laps/${lap}?scope=session&view=split`, SPANISH);
    const bar = page.locator('.lap-screen .replay-transport');
    await bar.getByRole('slider', { name: 'Recorrer la línea de tiempo de la sesión' }).waitFor();
    // A practice session: its racing laps are flying laps; the bands' tooltips name the lap.
    await bar.getByRole('button', { name: 'Lanzada' }).waitFor();
    await bar.getByRole('button', { name: 'Vuelta de salida' }).waitFor();
    expect(await bar.locator('.replay-band[title="Lanzada (vuelta 1)"]').count()).toBeGreaterThan(0);
    // The player's clock and its speed buttons write the decimal comma.
    await expect.poll(() => bar.locator('.replay-transport-time').innerText()).toMatch(/^\d+:\d\d,\d \/ \d+:\d\d,\d$/);
    expect(await bar.locator('.replay-transport-speeds button').allTextContents()).toEqual(['0,25x', '0,5x', '1x', '2x', '4x']);

    const [other] = await racingLaps(bruno!);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${lap},${other}&replay=session`);
    const alert = page.getByRole('alert').filter({ hasText: 'no se puede mostrar en tiempo real junto a otro kart' });
    await alert.getByText(/^Bruno, Ring - .* no se puede mostrar en tiempo real junto a otro kart: Velmora no conoce su hora de salida al segundo\. La comparación de vueltas sigue funcionando\.$/).waitFor();
    await alert.getByRole('button', { name: 'Comparar vueltas' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});
