// Browser test of "Baixar referência da liga": the lap view's button lists the league's
// leaderboard of the lap's track and car from the site saved beside the library (a stand-in site
// that the fixture runs), a lap of another track is refused, the league leader's lap becomes the
// reference file, and without a site the dialog says how to join a league.
// node browser_league_test.mjs --fixture <web_panel_fixture> --modules <src/web> --screenshot <png>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { option, runBrowserTest } from './browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const screenshot = option('screenshot');

// The refusals below are answered with 502 and 409 on purpose.
runBrowserTest({
  modules, prefix: 'pistaro-web-league-', fixture, fixtureArgs: ['--league'],
  ignoreConsole: (text) => /status of (502|409)/.test(text),
}, async ({ page, context, server, folder, seen, check }) => {
  const { errors } = seen;
  const base = `http://127.0.0.1:${server.port}/`;
  const pilotFile = path.join(folder, 'data', 'pilot.json');
  const site = JSON.parse(fs.readFileSync(pilotFile, 'utf8')).site_url;
  const referenceFile = path.join(folder, 'laps', 'Interlagos__Formula_Ultimate.json');
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const before = read(referenceFile);

  const laps = (await (await context.request.get(`${base}api/laps`)).json()).laps;
  const lap = laps.find((l) => l.track === 'Interlagos' && l.car === 'Formula Ultimate');
  await page.goto(`${base}#/laps/${encodeURIComponent(lap.id)}`);
  await page.waitForSelector('[data-action="league-reference"]');
  check(await page.locator('[data-action="league-reference"]').innerText() === 'Baixar referência da liga',
    'the lap view offers the league reference');

  // The leaderboard of the lap's track and car, fastest first, markup as text.
  await page.click('[data-action="league-reference"]');
  await page.waitForSelector('tr.league-lap');
  const rows = await page.locator('tr.league-lap').evaluateAll((trs) =>
    trs.map((tr) => [tr.dataset.leagueLap, ...[...tr.cells].slice(1, 3).map((c) => c.textContent)]));
  check(JSON.stringify(rows) === JSON.stringify([['7', 'Lider_da_Liga', '1:28.123'], ['8', '<b>Intruso</b>', '1:29.500']]),
    `the leaderboard is listed (${JSON.stringify(rows)})`);
  check(await page.locator('.modal b').count() === 0, 'a pilot named in markup is never parsed');
  check((await page.locator('.modal-title').innerText()).includes('Interlagos · Formula Ultimate'),
    'the dialog names the track and car');
  const leaderLink = await page.locator('tr.league-lap').first().locator('a').getAttribute('href');
  check(leaderLink === `${site}/laps/7`, `the leader's lap links to its page on the site (${leaderLink})`);
  await page.screenshot({ path: screenshot, fullPage: true });

  // A lap of another track: refused, said in the dialog, nothing written.
  await page.locator('tr.league-lap[data-league-lap="8"] [data-action="use-league-lap"]').click();
  await page.waitForSelector('.league-error');
  const refusal = await page.locator('.league-error').innerText();
  check(refusal.includes('outra pista ou carro'), `a lap of another track is refused (${refusal})`);
  check(read(referenceFile) === before, 'and the reference file is untouched');

  // The leader's lap: written as the reference, exactly the document the site serves.
  const served = await (await context.request.get(`${site}/api/laps/7/reference`)).text();
  await page.locator('tr.league-lap[data-league-lap="7"] [data-action="use-league-lap"]').click();
  await page.waitForSelector('.modal', { state: 'detached' });
  const toast = await page.locator('.toast').first().innerText();
  check(toast.includes('Lider_da_Liga') && toast.includes('1:28.123'), `a toast names the lap taken (${toast})`);
  check(read(referenceFile) === served, 'the reference file holds the league lap');
  check(read(referenceFile) !== before, 'and replaced the one before');
  check(!(await page.locator('[data-action="reference"]').isDisabled()),
    'this library lap is no longer shown as the reference');

  // Without a league site the dialog says how to join one.
  fs.writeFileSync(pilotFile, '{\n  "pilot_name": "TurboKoala",\n  "site_url": ""\n}');
  await page.click('[data-action="league-reference"]');
  await page.waitForSelector('.league-error');
  const join = await page.locator('.league-error').innerText();
  check(join.startsWith('Nenhum site de liga escolhido') && join.includes('--site'),
    `without a site the dialog tells how to join a league (${join})`);
  check(await page.locator('tr.league-lap').count() === 0, 'and lists nothing');
  await page.screenshot({ path: screenshot.replace(/\.png$/, '-no-site.png'), fullPage: true });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });

  check(errors.length === 0, `no page errors${errors.length ? `: ${errors.join(' | ')}` : ''}`);
});
