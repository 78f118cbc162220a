// Browser test of "Importar arquivo": a MoTeC CSV export picked in the lap list is read by the
// panel, its track and car are shown for the user to confirm (here the car is corrected), and the
// new lap is listed; a file that is no lap is refused in the dialog's place and adds nothing.
// node browser_import_test.mjs --fixture <web_panel_fixture> --modules <src/web> --fixtures <tests/fixtures> --screenshot <png>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { option, runBrowserTest } from './browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const fixtures = option('fixtures');
const screenshot = option('screenshot');

// The refusal below is answered with 400 on purpose.
runBrowserTest({
  modules, prefix: 'pistaro-web-import-', fixture,
  ignoreConsole: (text) => /status of 400/.test(text),
}, async ({ page, context, server, folder, seen, check, part }) => {
  const base = `http://127.0.0.1:${server.port}/`;
  const laps = async () => (await (await context.request.get(`${base}api/laps`)).json()).laps;
  const before = await laps();
  await page.goto(`${base}#/voltas`);
  await page.waitForSelector('[data-action="import-file"]');

  await part('a MoTeC CSV export is imported', async () => {
    const chooser = page.waitForEvent('filechooser');
    await page.click('[data-action="import-file"]');
    await (await chooser).setFiles(path.join(fixtures, 'formats', 'motec_semicolon.csv'));
    await page.waitForSelector('[data-import-field="track"]');
    check(await page.inputValue('[data-import-field="track"]') === 'Curvelo',
      'the track is the file\'s own');
    check(await page.inputValue('[data-import-field="car"]') === 'Copa Truck',
      'and so is the car');
    const text = await page.locator('.modal-text').first().innerText();
    check(text.includes('CSV do MoTeC') && text.includes('0:25.000') &&
      text.includes('distância derivada da velocidade'), `the dialog says what the file holds (${text})`);
    await page.fill('[data-import-field="car"]', 'Copa Truck 2026');
    await page.screenshot({ path: screenshot, fullPage: true });
    await page.click('.modal [data-confirm]');
    await page.waitForSelector('.modal', { state: 'detached' });
    await page.waitForSelector('tr.lap-row >> text=Curvelo');
    const row = page.locator('tr.lap-row', { hasText: 'Curvelo' });
    check(await row.count() === 1, 'the new lap is listed');
    check((await row.innerText()).includes('Copa Truck 2026'), 'under the car confirmed');
    const after = await laps();
    const added = after.filter((l) => !before.some((b) => b.id === l.id));
    check(added.length === 1 && added[0].label.includes('motec_semicolon.csv') &&
      added[0].label.includes('distância derivada da velocidade'),
      `one lap was added, labelled with its origin (${JSON.stringify(added.map((l) => l.label))})`);
  });

  await part('a file that is no lap is refused', async () => {
    const count = (await laps()).length;
    const bad = path.join(folder, 'notas.csv');
    fs.writeFileSync(bad, 'isto não é uma volta\n');
    const chooser = page.waitForEvent('filechooser');
    await page.click('[data-action="import-file"]');
    await (await chooser).setFiles(bad);
    await page.waitForSelector('.toast-error');
    const toast = await page.locator('.toast-error').last().innerText();
    check(toast.includes('Formato não reconhecido'), `the reason is shown (${toast})`);
    check(await page.locator('.modal').count() === 0, 'no dialog opens');
    check((await laps()).length === count, 'and nothing is added');
  });

  check(seen.errors.length === 0, `no page errors (${seen.errors.join(' | ')})`);
});
