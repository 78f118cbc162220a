// Browser test of the web panel: headless Chromium over a fixture library.
// node browser_test.mjs --fixture <web_panel_fixture> --modules <src/web> --screenshot <png>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { colouredPixels, option, runBrowserTest } from './browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const screenshot = option('screenshot');

const rowCount = (page) => page.locator('tr.lap-row').count();
// Views other than the main screenshot go beside it, for a look at each screen.
const shot = (page, name) => page.screenshot({ path: screenshot.replace(/\.png$/, `-${name}.png`), fullPage: true });

runBrowserTest({ modules, prefix: 'pistaro-web-', fixture }, async ({
  page, context, server, folder, seen, check,
}) => {
  const { errors } = seen;
  const base = `http://127.0.0.1:${server.port}/`;

  // The lap list, newest first.
  await page.goto(base);
  await page.waitForSelector('tr.lap-row');
  check(await rowCount(page) === 6, 'the list shows the six laps');
  const first = await page.locator('tr.lap-row').first().locator('td').allInnerTexts();
  check(first[1] === 'Interlagos' && first[2] === 'Formula Ultimate', 'newest lap first');
  check(/^\d+:\d{2}\.\d{3}/.test(first[4]), `lap time shown as m:ss.mmm (${first[4]})`);
  // The page's lap time text rounds before it splits minutes and seconds, as the program does.
  const times = await page.evaluate(async () => {
    const { formatLapTime } = await import('/assets/format.js');
    return [59.9996, 119.9999, 91.4, 0.0004, 0].map(formatLapTime);
  });
  check(JSON.stringify(times) === JSON.stringify(['1:00.000', '2:00.000', '1:31.400', '0:00.000', '--:--.---']),
    `lap times round before the split (${times.join(', ')})`);
  // Signed figures take the sign of what they show: a difference that rounds to zero is "±0".
  const signs = await page.evaluate(async () => {
    const { formatGap, signedFigure } = await import('/assets/format.js');
    const { deltaValue } = await import('/assets/charts.js');
    return [formatGap(-0.0004), formatGap(0.0006), formatGap(-1.2), signedFigure(-0.4, 0), signedFigure(-0.6, 0),
      signedFigure(0, 1), deltaValue(-0.0001), deltaValue(-0.25)];
  });
  check(JSON.stringify(signs) === JSON.stringify(['±0.000 s', '+0.001 s', '−1.200 s', '±0', '−1', '±0.0', '0.000 s',
    '-0.250 s']), `no "−0" among signed figures (${signs.join(', ')})`);
  check(await page.locator('.badge-best').count() === 3, 'fastest lap of each track and car marked');
  await shot(page, 'laps');

  // Upload states from the overlay's outbox, and a new attempt at a failed upload.
  const states = await page.locator('tr.lap-row td.col-upload')
    .evaluateAll((cells) => cells.map((c) => c.dataset.upload || ''));
  check(states.slice(0, 4).join('|') === 'enviado|falhou|na fila|', `upload states shown (${states.join('|')})`);
  const failedRow = page.locator('tr.lap-row').nth(1);
  check((await failedRow.locator('td.col-upload').innerText()).includes('piloto não cadastrado'),
    'the reason of a failed upload is shown');
  check(await page.locator('tr.lap-row').first().locator('[data-action="resend"]').count() === 0,
    'a sent lap offers no resend');
  await failedRow.locator('[data-action="resend"]').click();
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row')[1]
    ?.querySelector('td.col-upload')?.dataset.upload === 'na fila');
  const outbox = path.join(folder, 'data', 'outbox');
  check(fs.readdirSync(outbox).filter((f) => f.endsWith('.retry')).length === 1,
    'Reenviar asks the sender for one more attempt');
  const sentId = await page.locator('tr.lap-row').first().getAttribute('data-lap-id');
  // From outside the page, so that the refusal is no page error.
  const again = (await context.request.post(`${base}api/laps/${sentId}/upload`)).status();
  check(again === 404, `a sent lap is never sent again (${again})`);
  await page.waitForSelector('.toast', { state: 'detached' });

  // Filters.
  await page.selectOption('select[data-filter="track"]', 'Spa-Francorchamps');
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 2);
  const tracks = await page.locator('tr.lap-row td.col-track').allInnerTexts();
  check(tracks.every((t) => t === 'Spa-Francorchamps'), 'track filter keeps only that track');
  await page.selectOption('select[data-filter="track"]', '');
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 6);
  await page.selectOption('select[data-filter="car"]', 'Formula Ultimate');
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 3);
  check(true, 'car filter');
  const anaId = await page.locator('select[data-filter="pilot_id"] option', { hasText: 'Ana Souza' }).getAttribute('value');
  await page.selectOption('select[data-filter="pilot_id"]', anaId);
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 2);
  check(true, 'pilot and car filters together');

  // A comparison of two Interlagos laps.
  const boxes = page.locator('tr.lap-row input[type="checkbox"]');
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  await page.click('[data-action="compare"]');
  await page.waitForSelector('#chart-delta canvas');
  await page.waitForTimeout(300);
  const accent = await colouredPixels(page, '#chart-delta canvas', [255, 122, 26]);
  check(accent > 150, `the delta trace is drawn (${accent} accent pixels)`);
  const gap = await page.locator('[data-role="final-gap"] .lap-card-time').innerText();
  check(/^[+−±]\d+\.\d{3} s$/.test(gap), `final gap shown (${gap})`);
  const greenInSpeed = await colouredPixels(page, '#chart-speed canvas', [56, 214, 120]);
  check(greenInSpeed !== 0, 'lap A drawn in the reference green');
  const canvases = await page.locator('.chart canvas').count();
  check(canvases === 4, 'delta, speed, throttle and brake charts');
  await page.screenshot({ path: screenshot, fullPage: true });

  // One lap: speed and pedals by distance, events marked and listed.
  await page.click('.lap-card-a');
  await page.waitForSelector('table.events tbody tr');
  check(await page.locator('.chart canvas').count() === 2, 'lap view draws speed and pedals');
  const blue = await colouredPixels(page, '.chart canvas', [96, 180, 255]);
  check(blue > 150, `speed trace drawn in blue (${blue} pixels)`);
  check(await page.locator('table.events tbody tr').count() > 3, 'pedal events listed');
  await shot(page, 'lap');

  // A pilot whose name is markup stays text.
  const evil = '<script>alert(1)</script>';
  await page.goto(`${base}#/pilotos`);
  await page.waitForSelector('[data-action="create-pilot"]');
  await page.fill('input[data-field="name"]', evil);
  await page.fill('input[data-field="steam"]', 'javascript:alert(2)');
  await page.fill('textarea[data-field="notes"]', '<img src=x onerror=alert(3)>');
  await page.click('[data-action="create-pilot"]');
  await page.waitForFunction((name) => [...document.querySelectorAll('.pilot-name')]
    .some((el) => el.textContent === name), evil);
  const markup = await page.evaluate(() => ({
    scripts: document.querySelectorAll('.pilot-grid script, .pilot-grid img').length,
    links: [...document.querySelectorAll('.pilot-grid a')].filter((a) => a.href.startsWith('javascript:')).length,
  }));
  check(markup.scripts === 0 && markup.links === 0, 'markup in pilot texts is never parsed');
  check(await page.getByText(evil, { exact: true }).count() >= 1, 'the name is shown as typed');
  await shot(page, 'pilots');

  // Rename it.
  const evilId = await page.locator('.pilot-card', { hasText: evil }).getAttribute('data-pilot-id');
  const card = page.locator(`.pilot-card[data-pilot-id="${evilId}"]`);
  await card.locator('[data-action="edit"]').click();
  await card.locator('input[data-field="name"]').fill('Carla');
  await card.locator('[data-action="save"]').click();
  await page.waitForFunction(() => [...document.querySelectorAll('.pilot-name')].some((el) => el.textContent === 'Carla'));
  check(true, 'pilot renamed');

  // Assign a lap to her from the list, then delete one lap with confirmation.
  await page.goto(`${base}#/voltas`);
  await page.waitForSelector('tr.lap-row');
  // The filters from before are kept for the session; clear them.
  const clearButton = page.locator('button', { hasText: 'Limpar filtros' });
  if (await clearButton.count()) await clearButton.click();
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 6);
  const carlaId = await page.locator('tr.lap-row').last().locator('td:nth-child(4) option', { hasText: 'Carla' }).getAttribute('value');
  await page.locator('tr.lap-row').last().locator('td:nth-child(4) select').selectOption(carlaId);
  // This step's own toast: one left from the rename may still be on screen.
  await page.waitForSelector('.toast >> text=Volta atribuída a Carla.');
  const assigned = await page.evaluate(async (id) => (await (await fetch(`/api/laps?pilot_id=${id}`)).json()).laps.length, carlaId);
  check(assigned === 1, 'lap assigned to a pilot');

  await page.locator('tr.lap-row').first().locator('[data-action="delete"]').click();
  await page.waitForSelector('.modal');
  await page.click('.modal .btn-ghost');
  check(await rowCount(page) === 6, 'cancelled deletion keeps the lap');
  await page.locator('tr.lap-row').first().locator('[data-action="delete"]').click();
  await page.click('.modal [data-confirm]');
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 5);
  check(true, 'confirmed deletion removes the lap');

  // Import of the legacy lap.
  await page.click('[data-action="import"]');
  await page.click('.modal [data-confirm]');
  await page.waitForSelector('.toast >> text=1 volta importada.');
  await page.waitForFunction(() => document.querySelectorAll('tr.lap-row').length === 6);
  check(true, 'legacy lap imported with its count');

  check(seen.dialogs === 0, 'no dialog ever opened');
  check(errors.length === 0, `no page errors${errors.length ? `: ${errors.join(' | ')}` : ''}`);

  // A broken pilot registry: the laps stay usable, the pilots tab shows the error.
  fs.writeFileSync(path.join(folder, 'data', 'pilots.json'), '[{"id": "x", "created_at": ');
  await page.goto(`${base}#/voltas`);
  await page.reload();
  await page.waitForSelector('tr.lap-row');
  check(await rowCount(page) === 6, 'lap list shown with a broken pilot registry');
  const laps = await page.evaluate(async () => (await (await fetch('/api/laps')).json()).laps);
  await page.goto(`${base}#/volta/${laps[0].id}`);
  await page.waitForSelector('table.events tbody tr');
  check(await page.locator('.chart canvas').count() === 2, 'lap view works with a broken registry');
  const same = laps.filter((l) => l.track === laps[0].track);
  await page.goto(`${base}#/comparar/${same[0].id}/${same[1].id}`);
  await page.waitForSelector('[data-role="final-gap"]');
  check(await page.locator('.chart canvas').count() === 4, 'comparison works with a broken registry');
  await page.goto(`${base}#/pilotos`);
  await page.waitForSelector('.empty-error');
  const shown = await page.locator('.empty-error').innerText();
  check(/Não foi possível carregar/.test(shown) && /pilot registry|pilots\.json/.test(shown),
    `pilots tab shows the registry error (${shown.replace(/\s+/g, ' ')})`);
});
