// The league's pages in headless Chromium, for scripts/test-league: each pilot's profile lists
// every lap the site's API holds for that pilot with its time, the home page's board names both
// pilots, and the comparison of the two pilots' best laps shows both. Screenshots go to --out.
//   node league_pages.mjs --league URL --pilots A,B --modules src/web/node_modules --out build
import path from 'node:path';

import { option, runBrowserTest } from '../web/browser_harness.mjs';

const league = option('league').replace(/\/+$/, '');
const pilots = option('pilots').split(',');
const out = option('out');
const modules = option('modules');

// The pages' own lap time text: whole minutes, then seconds with three decimals.
function lapTimeText(seconds) {
  const millis = Math.round(Number(seconds.toFixed(3)) * 1000);
  const minutes = Math.floor(millis / 60000);
  return `${minutes}:${((millis - minutes * 60000) / 1000).toFixed(3).padStart(6, '0')}`;
}

async function apiGet(route) {
  const reply = await fetch(`${league}/api/${route}`);
  if (!reply.ok) throw new Error(`GET ${route}: ${reply.status}`);
  return reply.json();
}

// Playwright's own 30 s for each step, as the site under test may be a slow one.
runBrowserTest({ modules, pageTimeoutMs: 30000 }, async ({ page, seen, check }) => {
  const { errors } = seen;
  const best = {};
  for (const pilot of pilots) {
    const { laps } = await apiGet(`pilots/${encodeURIComponent(pilot)}`);
    best[pilot] = laps.reduce((a, b) => (b.lap_time_s < a.lap_time_s ? b : a));
    await page.goto(`${league}/${encodeURIComponent(pilot)}`);
    await page.waitForSelector('tr[data-lap-id]', { timeout: 15000 });
    check((await page.textContent('#pilot-name')) === pilot, `${pilot}: profile heading`);
    const rows = await page.$$eval('tr[data-lap-id]', (trs) => trs.map((tr) => ({
      id: tr.dataset.lapId,
      time: tr.querySelector('td.num a')?.textContent,
    })));
    check(rows.length === laps.length, `${pilot}: ${rows.length} rows for ${laps.length} laps`);
    for (const lap of laps) {
      const shown = rows.filter((r) => r.id === String(lap.id));
      check(shown.length === 1 && shown[0].time === lapTimeText(lap.lap_time_s),
        `${pilot}: lap ${lap.id} shown once as ${lapTimeText(lap.lap_time_s)} (${JSON.stringify(shown)})`);
    }
    const personal = await page.textContent('[data-role="personal-best"] .stat-value');
    check(personal === lapTimeText(best[pilot].lap_time_s), `${pilot}: best lap ${personal}`);
    await page.screenshot({ path: path.join(out, `league-profile-${pilot}.png`), fullPage: true });

    // The best lap's link opens that lap's page.
    await page.click(`tr[data-lap-id="${best[pilot].id}"] td.num a`);
    await page.waitForSelector('.stats', { timeout: 15000 });
    const heading = await page.textContent('h1');
    const stats = await page.textContent('.stats');
    check(heading.includes(best[pilot].track) && stats.includes(lapTimeText(best[pilot].lap_time_s)),
      `${pilot}: the best lap's page (${page.url()}: ${heading})`);
  }

  await page.goto(`${league}/`);
  await page.waitForLoadState('networkidle');
  const home = await page.textContent('body');
  for (const pilot of pilots) check(home.includes(pilot), `home page names ${pilot}`);

  const [a, b] = pilots.map((p) => best[p]);
  await page.goto(`${league}/compare/${a.id}/${b.id}`);
  await page.waitForSelector('.lap-card-time', { timeout: 15000 });
  await page.waitForLoadState('networkidle');
  const cards = await page.$$eval('.lap-card:not(.lap-card-gap)', (els) => els.map((el) => ({
    time: el.querySelector('.lap-card-time')?.textContent,
    meta: el.querySelector('.lap-card-meta')?.textContent,
  })));
  check(cards.length === 2 &&
    cards[0].time === lapTimeText(a.lap_time_s) && cards[0].meta === a.pilot &&
    cards[1].time === lapTimeText(b.lap_time_s) && cards[1].meta === b.pilot,
    `comparison of ${a.pilot} and ${b.pilot}: ${JSON.stringify(cards)}`);
  const charts = await page.$$eval('.chart-card canvas', (els) => els.length);
  check(charts >= 3, `comparison draws its charts (${charts} canvases)`);
  await page.screenshot({ path: path.join(out, 'league-compare.png'), fullPage: true });
  check(errors.length === 0, `no page errors ${JSON.stringify(errors)}`);
});
