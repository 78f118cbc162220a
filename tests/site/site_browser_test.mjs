// Browser test of the league site: home, a pilot's profile, a lap, a comparison of two pilots'
// laps and the theoretical best, in headless Chromium over the fixture league; addresses that
// survive a reload; a track and car named with markup shown as text and never run; no console
// errors (a Content-Security-Policy refusal is one). Takes the screenshots of the docs.
// node site_browser_test.mjs --fixture <site_fixture> --modules <src/web> --screenshots <dir>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { colouredPixels, option, runBrowserTest } from '../web/browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const screenshots = option('screenshots');

const HOSTILE_TRACK = '<img src=x onerror="window.__pwned=1">';
const HOSTILE_CAR = '"><script>window.__pwned=2</script>';

const shot = (page, name) => page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
const texts = (page, selector) => page.locator(selector).allTextContents();

fs.mkdirSync(screenshots, { recursive: true });
runBrowserTest({
  modules, prefix: 'pistaro-site-browser-', fixture, pageTimeoutMs: 15000, readyTimeoutMs: 30000,
  ready: /PORT (?<port>\d+) TOKEN (?<token>[A-Za-z0-9_-]+) OTHER (?<other>[A-Za-z0-9_-]+)/,
}, async ({
  page, context, server, seen, check, part,
}) => {
  const { errors } = seen;
  const origin = `http://127.0.0.1:${server.port}`;
  const base = `${origin}/l/${server.token}`;
  // Lap ids are 63-bit: read as text, as the page reads them.
  const api = async (route) => JSON.parse((await (await context.request.get(`${base}/api/${route}`)).text())
    .replace(/"id":(-?\d+)/g, '"id":"$1"'));

  const board = await api('leaderboard?track=Interlagos&car=Stock%20Car%20Pro');
  const [leader, second] = board.laps;

  await part('home', async () => {
    await page.goto(base);
    await page.waitForSelector('#leaderboards .board-card');
    const cards = await page.locator('#leaderboards .board-card').count();
    check(cards === 2, `two leaderboards, one per track and car (${cards})`);
    const interlagos = page.locator('.board-card[data-track="Interlagos"]');
    const pilots = await interlagos.locator('tbody .pilot-link').allTextContents();
    check(pilots.length === 4 && pilots[0] === leader.pilot && pilots[1] === second.pilot,
      `Interlagos ranks each pilot's best, fastest first (${pilots.join(', ')})`);
    check((await page.locator('#league-name').textContent()) === 'Liga Paulista de Endurance',
      'the league\'s name in the top bar');
    const chips = await texts(page, '#pilots .pilot-chip');
    check(chips.length === 4, `the pilots listed (${chips.length})`);
    check((await page.locator('#recent-laps tbody tr').count()) >= 10, 'the recent laps listed');
    await shot(page, 'site-home');
  });

  await part('profile', async () => {
    await page.locator('.board-card[data-track="Interlagos"] .pilot-link', { hasText: 'TurboKoala' }).click();
    await page.waitForSelector('#pilot-name');
    check(new URL(page.url()).pathname === `/l/${server.token}/TurboKoala`,
      `a pilot's link opens the profile address the program prints (${page.url()})`);
    await page.reload();
    await page.waitForSelector('.track-car');
    check((await page.locator('#pilot-name').textContent()) === 'TurboKoala', 'the profile survives a reload');
    const cards = await page.locator('.track-car').count();
    check(cards === 2, `the pilot's laps by track and car (${cards})`);
    const interlagos = page.locator('.track-car[data-track="Interlagos"]');
    check((await interlagos.locator('.pilot-laps tbody tr').count()) === 5, 'the five Interlagos laps');
    const pb = await interlagos.locator('[data-role="personal-best"] .stat-value').textContent();
    const ownBest = board.laps.find((l) => l.pilot === 'TurboKoala');
    const expected = `${Math.floor(ownBest.lap_time_s / 60)}:${(ownBest.lap_time_s % 60).toFixed(3).padStart(6, '0')}`;
    check(pb === expected, `the personal best (${pb}, expected ${expected})`);
    await page.waitForFunction(() => {
      const el = document.querySelector('.track-car[data-track="Interlagos"] [data-role="theoretical"]');
      return el && el.textContent !== '…';
    });
    const tb = await interlagos.locator('[data-role="theoretical"]').textContent();
    check(/^\d+:\d\d\.\d{3}$/.test(tb) && tb <= pb, `the pilot's theoretical best (${tb})`);
    check(await colouredPixels(page, '.track-car[data-track="Interlagos"] .history-chart canvas', [96, 180, 255]) > 40,
      'the lap times over the days drawn');
    await shot(page, 'site-profile');
  });

  await part('lap', async () => {
    await page.goto(`${base}/laps/${leader.id}`);
    await page.waitForSelector('#chart-speed canvas');
    await page.reload();
    await page.waitForSelector('#corner-list tbody tr');
    check((await page.locator('#lap-pilot').textContent()) === leader.pilot, 'the lap names its pilot');
    check(await page.locator('#corner-list tbody tr').count() > 2, 'the lap\'s corners listed');
    check(await page.locator('#events tbody tr').count() > 2, 'the lap\'s events listed');
    const href = await page.locator('[data-action="reference"]').getAttribute('href');
    const file = await context.request.get(new URL(href, origin).href);
    const disposition = file.headers()['content-disposition'] || '';
    const doc = JSON.parse(await file.text());
    check(disposition.startsWith('attachment') && doc.track === 'Interlagos' && doc.samples.length > 100,
      `the lap downloads as a reference file (${disposition})`);
    // The MoTeC log: the format's marker (0x40) in its first four bytes, the track as its venue.
    const ldHref = await page.locator('[data-action="export-ld"]').getAttribute('href');
    const ld = await (await context.request.get(new URL(ldHref, origin).href)).body();
    check(ld.readUInt32LE(0) === 0x40 && ld.includes(Buffer.from('Interlagos')),
      `the lap downloads as a MoTeC log (${ld.length} bytes)`);
    await shot(page, 'site-lap');
  });

  await part('compare', async () => {
    await page.goto(`${base}/compare/${leader.id}/${second.id}`);
    await page.waitForSelector('#corner-table tbody tr');
    await page.reload();
    await page.waitForSelector('#chart-delta canvas');
    const cards = await texts(page, '.lap-card .lap-card-meta');
    check(cards.some((c) => c === leader.pilot) && cards.some((c) => c === second.pilot),
      `the comparison names both pilots (${cards.join(' | ')})`);
    check(await page.locator('#corner-table tbody tr').count() > 2, 'the corner table of two pilots');
    const selected = await page.locator('select[data-role="a"]').inputValue();
    check(selected === String(leader.id), `the choice shows lap A (${selected})`);
    check(await colouredPixels(page, '#chart-delta canvas', [255, 122, 26]) > 50, 'the delta drawn');
    await shot(page, 'site-compare');
  });

  await part('theoretical best', async () => {
    await page.goto(`${base}/best/theoretical?track=Interlagos&car=Stock%20Car%20Pro`);
    await page.waitForSelector('#best-sectors tbody tr');
    await page.reload();
    await page.waitForSelector('#best-sectors tbody tr');
    const owners = new Set(await texts(page, '[data-role="sector-pilot"]'));
    check(owners.size >= 2, `the sectors come from several pilots (${[...owners].join(', ')})`);
    const sum = await page.locator('[data-role="sum"]').textContent();
    check(/^\d+\.\d{3} s$/.test(sum), `the sum of the sectors (${sum})`);
    await shot(page, 'site-best');
  });

  await part('hostile names', async () => {
    // The other league's one lap has a track and car named with markup: shown as text, never run.
    await page.goto(`${origin}/l/${server.other}`);
    await page.waitForSelector('#leaderboards .board-card');
    const title = await page.locator('#leaderboards .board-card h3').textContent();
    check(title === `${HOSTILE_TRACK} · ${HOSTILE_CAR}`, `a markup track and car shown as text (${title})`);
    const recent = await texts(page, '#recent-laps tbody tr');
    check(recent.some((r) => r.includes(HOSTILE_TRACK)), 'and as text in the recent laps');
    const lap = page.locator('#recent-laps tbody a').first();
    await lap.click();
    await page.waitForSelector('#chart-speed canvas');
    const heading = await page.locator('h1').textContent();
    check(heading === `${HOSTILE_TRACK} · ${HOSTILE_CAR}`, `and on its lap's page (${heading})`);
    await page.goto(`${origin}/l/${server.other}/best/theoretical`);
    await page.waitForSelector('#best-sectors tbody tr');
    const option = await page.locator('select[data-role="track-car"] option').first().textContent();
    check(option === `${HOSTILE_TRACK} · ${HOSTILE_CAR}`, `and in the theoretical best's choice (${option})`);
    check(await page.locator('img[src="x"]').count() === 0, 'no element made of a name');
    check(await page.evaluate(() => window.__pwned === undefined), 'no name ran as script');
    // Nor does the other league show the first one's laps.
    check(!(await page.locator('select[data-role="track-car"]').textContent()).includes('Interlagos'),
      'the other league shows only its own laps');
  });

  await part('other league and missing pages', async () => {
    const other = await context.request.get(`${origin}/l/naoexiste/TurboKoala`);
    check(other.status() === 404, `an unknown league's page is 404 (${other.status()})`);
    const landing = await page.goto(origin);
    check(landing.status() === 200 && (await page.locator('h1').textContent()).includes('liga'),
      'the site\'s root says what it is');
    check(await page.locator('a[href*="/l/"]').count() === 0, 'the root lists no league');
  });

  check(errors.length === 0, `no console errors (${errors.join(' | ')})`);
});
