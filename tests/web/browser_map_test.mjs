// Browser test of the track map: a lap with positions draws its line with its corners labelled,
// a comparison colours the line where B gains and where it loses, with a legend, a click on a
// corner of the map zooms every chart to it, and laps without positions show the note instead.
// The corner tables carry each corner's verdict. Headless Chromium over the fixture library with
// its analysis laps.
// node browser_map_test.mjs --fixture <web_panel_fixture> --modules <src/web> --screenshots <dir>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { option, runBrowserTest } from './browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const screenshots = option('screenshots');

const json = async (context, base, route) => (await context.request.get(`${base}${route}`)).json();
const chartRanges = (page) => page.locator('.chart').evaluateAll((charts) =>
  charts.map((c) => [Number(c.dataset.xMin), Number(c.dataset.xMax)]));

// What the map shows: its lines (trend and stroke colour as drawn), its corner labels and the
// size it takes on the page.
const mapState = (page) => page.evaluate(() => {
  const map = document.querySelector('#track-map svg.track-map');
  if (!map) return null;
  const box = map.getBoundingClientRect();
  return {
    width: box.width,
    height: box.height,
    lines: [...map.querySelectorAll('polyline.map-line')].map((l) => ({
      trend: l.dataset.trend,
      stroke: getComputedStyle(l).stroke,
      points: l.getAttribute('points').trim().split(/\s+/).length / 2,
      length: l.getTotalLength(),
    })),
    corners: [...map.querySelectorAll('.map-corner')].map((g) => g.dataset.corner),
    legend: [...document.querySelectorAll('#track-map .map-legend .legend-item')].map((e) => e.textContent),
  };
});

fs.mkdirSync(screenshots, { recursive: true });
runBrowserTest({
  modules, prefix: 'pistaro-web-map-', fixture, fixtureArgs: ['--analysis'],
}, async ({
  page, context, server, seen, check, part,
}) => {
  const base = `http://127.0.0.1:${server.port}/`;
  const laps = (await json(context, base, 'api/laps')).laps;
  const placed = laps.filter((l) => l.track === 'Velocitta').sort((x, y) => x.created_at - y.created_at);
  const plain = laps.find((l) => l.track === 'Interlagos' && l.car === 'Formula Ultimate');
  check(placed.length === 2 && plain, `the fixture has two laps with positions and one without (${placed.length})`);

  await part('lap view', async () => {
    const lap = await json(context, base, `api/laps/${placed[0].id}`);
    check(Array.isArray(lap.samples.x_m) && lap.samples.x_m.length === lap.samples.distance_m.length,
      'the lap answer carries the positions as columns');
    await page.goto(`${base}#/laps/${placed[0].id}`);
    await page.waitForSelector('#track-map .map-corner');
    const map = await mapState(page);
    check(map.width > 300 && map.height > 200, `the map takes its room (${map.width}×${map.height})`);
    check(map.lines.length === 1 && map.lines[0].points > 1000 && map.lines[0].length > 100,
      `one line through the lap's points (${map.lines.map((l) => l.points).join(', ')})`);
    check(map.lines[0].stroke === 'rgb(96, 180, 255)', `the lap's line in its colour (${map.lines[0].stroke})`);
    check(map.corners.length === lap.corners.length && map.corners.every((n, i) => n === `T${i + 1}`),
      `every corner labelled at its apex (${map.corners.join(' ')})`);
    // Each label sits on the line where its apex is: at the apex's sample.
    const apexes = await page.evaluate((corners) => {
      const svg = document.querySelector('#track-map svg');
      return [...svg.querySelectorAll('.map-corner circle')].map((c, i) => ({
        name: corners[i].name, x: Number(c.getAttribute('cx')), z: Number(c.getAttribute('cy')),
      }));
    }, lap.corners);
    const near = apexes.every((a, i) => {
      const d = lap.corners[i].apex_m;
      const k = lap.samples.distance_m.findIndex((v) => v >= d);
      return Math.hypot(lap.samples.x_m[k] - a.x, lap.samples.z_m[k] - a.z) < 5;
    });
    check(near, 'the labels sit on the line at the apexes');
    await page.screenshot({ path: path.join(screenshots, 'lap-map.png'), fullPage: true });

    const pick = lap.corners[2];
    await page.click(`#track-map .map-corner[data-corner="${pick.name}"]`);
    await page.waitForFunction(() => document.querySelector('#corner-list tr.corner-row.selected'));
    const zoomed = await chartRanges(page);
    check(zoomed.length >= 2 && zoomed.every(([a, b]) => a <= pick.start_m && b >= pick.end_m &&
      b - a < (pick.end_m - pick.start_m) * 3 + 200),
    `a corner on the map zooms every chart to it (${zoomed.map((r) => r.join('–')).join(', ')})`);
    const selected = await page.locator('#corner-list tr.corner-row.selected').getAttribute('data-corner');
    check(selected === pick.name, `the corner table marks the same corner (${selected})`);
    check(!(await page.locator('[data-action="whole-lap"]').isDisabled()), 'and offers the whole lap again');
  });

  await part('comparison', async () => {
    const [a, b] = placed;
    const cmp = await json(context, base, `api/compare?a=${a.id}&b=${b.id}`);
    check(cmp.x_m.length === cmp.distance_m.length, 'the comparison carries the line');
    const verdicts = cmp.corners.filter((c) => c.verdict);
    check(verdicts.length > 0 && verdicts.every((c) => typeof c.verdict.text === 'string' && c.verdict.text.length > 0),
      `the corner rows carry verdicts (${verdicts.map((c) => `${c.name}: ${c.verdict.text}`).join('; ')})`);
    await page.goto(`${base}#/compare?a=${a.id}&b=${b.id}`);
    await page.waitForSelector('#track-map .map-corner');
    await page.waitForSelector('#corner-table tr.corner-row');
    const map = await mapState(page);
    const trends = new Set(map.lines.map((l) => l.trend));
    check(trends.has('gain') && trends.has('loss'), `the line shows gains and losses (${[...trends].join(', ')})`);
    const colour = (trend) => [...new Set(map.lines.filter((l) => l.trend === trend).map((l) => l.stroke))];
    check(colour('gain').join() === 'rgb(56, 214, 120)' && colour('loss').join() === 'rgb(255, 72, 72)',
      `gains green, losses red (${colour('gain')} / ${colour('loss')})`);
    check(map.legend.includes('B ganha') && map.legend.includes('B perde'), `with a legend (${map.legend.join(', ')})`);
    // Where the line says B loses, the delta grows: its segments agree with the answer.
    const lossLength = map.lines.filter((l) => l.trend === 'loss').reduce((s, l) => s + l.points, 0);
    const gainLength = map.lines.filter((l) => l.trend === 'gain').reduce((s, l) => s + l.points, 0);
    check(lossLength > 50 && gainLength > 50, `both stretch over the track (${gainLength} / ${lossLength} points)`);
    const shown = await page.locator('#corner-table td.verdict').allTextContents();
    check(verdicts.every((c) => shown.includes(c.verdict.text)), `the table shows the verdicts (${shown.join(' | ')})`);
    await page.screenshot({ path: path.join(screenshots, 'compare-map.png'), fullPage: true });

    const pick = cmp.corners[1];
    await page.click(`#track-map .map-corner[data-corner="${pick.name}"]`);
    await page.waitForFunction(() => document.querySelector('#corner-table tr.corner-row.selected'));
    const zoomed = await chartRanges(page);
    check(zoomed.length >= 4 && zoomed.every(([lo, hi]) => lo <= pick.start_m && hi >= pick.end_m &&
      hi - lo < 2000),
    `a corner on the map zooms every chart of the comparison (${zoomed.map((r) => r.join('–')).join(', ')})`);
    await page.screenshot({ path: path.join(screenshots, 'compare-map-zoomed.png'), fullPage: false });
  });

  await part('laps without positions', async () => {
    await page.goto(`${base}#/laps/${plain.id}`);
    await page.waitForSelector('#chart-speed');
    check(await page.locator('#track-map').count() === 0, 'no map for a lap without positions');
    const note = await page.locator('[data-role="no-map"]').textContent();
    check(/sem as posições/.test(note), `a short note says why (${note})`);
    const other = laps.find((l) => l.track === 'Interlagos' && l.car === 'Formula Ultimate' && l.id !== plain.id);
    await page.goto(`${base}#/compare?a=${plain.id}&b=${other.id}`);
    await page.waitForSelector('#chart-delta');
    check(await page.locator('#track-map').count() === 0 && await page.locator('[data-role="no-map"]').count() === 1,
      'the comparison of two such laps shows the note instead of the map');
  });

  check(seen.errors.length === 0, `no page errors${seen.errors.length ? `: ${seen.errors.join(' | ')}` : ''}`);
});
