// Browser test of the panel's analysis screens: the corner table and its zoom, the lap's corners,
// the theoretical best page, the reference choice, the exports, the hidden traces, pilots linking
// their laps and the addresses that survive a reload and the back button. Headless Chromium over
// the fixture library with its analysis laps.
// node browser_analysis_test.mjs --fixture <web_panel_fixture> --modules <src/web> --screenshots <dir>
// Exit 0: passed; 77: Chromium is not installed (skipped); 1: failed.
import fs from 'node:fs';
import path from 'node:path';
import { colouredPixels, option, runBrowserTest } from './browser_harness.mjs';

const fixture = option('fixture');
const modules = option('modules');
const screenshots = option('screenshots');

const json = async (context, base, route) => (await context.request.get(`${base}${route}`)).json();
const chartRanges = (page) => page.locator('.chart').evaluateAll((charts) =>
  charts.map((c) => [Number(c.dataset.xMin), Number(c.dataset.xMax)]));
const shot = (page, name) => page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });

// Clicks a lap's two MoTeC buttons and checks the files: the log starts with the format's marker
// (0x40, little-endian) and names the lap's track at the venue's offset; the markers are XML with
// a beacon at the lap's end (microseconds); both share the lap's file-name stem.
async function checkMotecDownloads(page, check, lap, suffix, where) {
  const [ld] = await Promise.all([page.waitForEvent('download'), page.click(`[data-action="export-ld${suffix}"]`)]);
  const bytes = fs.readFileSync(await ld.path());
  const venue = bytes.subarray(350, 414).toString('latin1').replace(/\0.*$/s, '');
  check(bytes.length > 4000 && bytes.readUInt32LE(0) === 0x40 && bytes.readUInt32LE(86) >= 8,
    `${where}: .ld starts with the MoTeC header (${bytes.length} bytes, ${bytes.readUInt32LE(86)} channels)`);
  check(venue === lap.track.slice(0, 63) && /\.ld$/.test(ld.suggestedFilename()),
    `${where}: .ld of ${venue} named ${ld.suggestedFilename()}`);
  const [ldx] = await Promise.all([page.waitForEvent('download'), page.click(`[data-action="export-ldx${suffix}"]`)]);
  const text = fs.readFileSync(await ldx.path(), 'utf8');
  const end = `Time="${(lap.lap_time_s * 1e6).toFixed(2)}"`;
  check(text.startsWith('<?xml') && text.includes('<LDXFile') && text.includes(end) &&
    ldx.suggestedFilename() === ld.suggestedFilename().replace(/\.ld$/, '.ldx'),
  `${where}: .ldx beside it with the lap's end beacon (${ldx.suggestedFilename()})`);
}

// Set while a step asks for something the panel answers with 404 on purpose.
let expect404 = false;

fs.mkdirSync(screenshots, { recursive: true });
runBrowserTest({
  modules, prefix: 'pistaro-web-analysis-', fixture, fixtureArgs: ['--analysis'],
  ignoreConsole: (text) => expect404 && /status of 404/.test(text),
}, async ({
  page, context, server, folder, seen, check, part,
}) => {
  const { errors } = seen;
  const base = `http://127.0.0.1:${server.port}/`;

  const laps = (await json(context, base, 'api/laps')).laps;
  const formula = laps.filter((l) => l.track === 'Interlagos' && l.car === 'Formula Ultimate')
    .sort((x, y) => x.lap_time_s - y.lap_time_s);
  const [fastA, slowB] = [formula[0], formula[formula.length - 1]];

  await part('axis ticks', async () => {
    await page.goto(base);
    await page.waitForSelector('tr.lap-row');
    // The delta axis of a nearly flat stretch: the step and its decimals follow the range.
    const cases = await page.evaluate(async () => {
      const { niceTicks } = await import('/assets/charts.js');
      return [[-3.8805, -3.8702, 4], [-0.3, 1.25, 5], [0, 60, 4], [12.5, 12.5004, 4]]
        .map(([min, max, n]) => ({ min, max, n, ...niceTicks(min, max, n) }));
    });
    for (const c of cases) {
      const labels = c.values.map((v) => v.toFixed(c.decimals));
      check(new Set(labels).size === labels.length && labels.length >= 2 && labels.length <= c.n + 1 &&
        c.values.every((v) => v >= c.min - 1e-12 && v <= c.max + 1e-12),
      `ticks of [${c.min}, ${c.max}] differ and stay inside (${labels.join(' / ')})`);
    }
    check(cases[0].decimals === 3 && cases[2].decimals === 0,
      `decimals follow the range (${cases.map((c) => c.decimals).join(', ')})`);
    // Gears are whole: a narrow range keeps a step of one and no half gears.
    const gears = await page.evaluate(async () => {
      const { niceTicks } = await import('/assets/charts.js');
      return [niceTicks(3.6, 6.4, 8, 1), niceTicks(0.5, 7.5, 3, 1)].map((g) => g.values);
    });
    check(JSON.stringify(gears) === JSON.stringify([[4, 5, 6], [2, 4, 6]]),
      `whole gear ticks (${JSON.stringify(gears)})`);
  });

  await part('compare view', async () => {
    const cmp = await json(context, base, `api/compare?a=${fastA.id}&b=${slowB.id}`);
    check(Array.isArray(cmp.corners) && cmp.corners.length >= 3, `the comparison finds corners (${cmp.corners?.length})`);
    await page.goto(`${base}#/compare?a=${encodeURIComponent(fastA.id)}&b=${encodeURIComponent(slowB.id)}`);
    await page.waitForSelector('#corner-table tr.corner-row');
    await page.waitForFunction(() => document.querySelector('#chart-delta .chart')?.dataset.xMax);
    const rows = await page.locator('#corner-table tr.corner-row').evaluateAll((trs) =>
      trs.map((tr) => [tr.dataset.corner, ...[...tr.cells].map((c) => c.textContent)]));
    // The rows are the segments (each corner with the straight after it), not the corners alone:
    // only those cover the whole lap.
    const segments = cmp.segments || [];
    check(rows.length === segments.length && segments.length >= cmp.corners.length,
      `one row per segment (${rows.length} rows, ${segments.length} segments, ${cmp.corners.length} corners)`);
    const order = [...segments].sort((x, y) => y.time_delta_s - x.time_delta_s).map((c) => c.name);
    check(JSON.stringify(rows.map((r) => r[0])) === JSON.stringify(order),
      `rows sorted by time lost (${rows.map((r) => `${r[0]} ${r[2]}`).join(', ')})`);
    check(rows.every((r) => /^[+−±]\d+\.\d{3} s$/.test(r[2])), 'times shown as ±0.000 s');
    const worst = segments.find((c) => c.name === order[0]);
    check(rows[0][2] === `${worst.time_delta_s > 0 ? '+' : worst.time_delta_s < 0 ? '−' : '±'}${Math.abs(worst.time_delta_s).toFixed(3)} s`,
      `first row is the largest loss (${rows[0][2]})`);
    // The rows add up to the gap, and the total row under them says so.
    const sum = segments.reduce((t, c) => t + c.time_delta_s, 0);
    check(Math.abs(sum - cmp.final_gap_s) < 1e-6, `the segments add up to the final gap (${sum} / ${cmp.final_gap_s})`);
    const total = await page.locator('#corner-table [data-role="total"]').innerText();
    const gapShown = await page.locator('[data-role="final-gap"] .lap-card-time').innerText();
    check(total === gapShown, `the total row is the gap shown (${total} / ${gapShown})`);
    const shownSum = rows.reduce((t, r) => t + Number(r[2].replace('−', '-').replace('±', '').replace(' s', '')), 0);
    check(Math.abs(shownSum - Number(total.replace('−', '-').replace('±', '').replace(' s', ''))) < 0.0005 * rows.length + 1e-9,
      `the rows shown add up to the total (${shownSum.toFixed(3)} / ${total})`);

    const whole = await chartRanges(page);
    check(whole.length === 4 && whole.every(([a, b]) => a === whole[0][0] && b === whole[0][1]),
      `the four charts show the same distances (${whole.map((r) => r.join('–')).join(', ')})`);
    check(await page.locator('[data-action="whole-lap"]').isDisabled(), 'no way back needed before a zoom');

    // A corner in the middle of the table: every chart shows that corner and only a margin.
    const pick = segments.find((c) => c.name === order[Math.floor(order.length / 2)]);
    await page.locator(`#corner-table tr[data-corner="${pick.name}"]`).click();
    await page.waitForFunction((max) => Number(document.querySelector('#chart-delta .chart').dataset.xMax) < max, whole[0][1]);
    const zoomed = await chartRanges(page);
    check(zoomed.every(([a, b]) => a <= pick.start_m && b >= pick.end_m &&
      a >= pick.start_m - 0.5 * (pick.end_m - pick.start_m) - 41 &&
      b <= pick.end_m + 0.5 * (pick.end_m - pick.start_m) + 41),
    `a row zooms every chart to its corner (${pick.name} ${Math.round(pick.start_m)}–${Math.round(pick.end_m)} m: ${zoomed.map((r) => r.join('–')).join(', ')})`);
    check(await page.locator(`#corner-table tr[data-corner="${pick.name}"].selected`).count() === 1,
      'the chosen corner is marked');
    const yLabels = (await page.locator('#chart-delta .chart').getAttribute('data-y-labels')).split('|');
    check(yLabels.length >= 2 && new Set(yLabels).size === yLabels.length,
      `the zoomed delta axis labels differ (${yLabels.join(' / ')})`);
    await shot(page, 'compare-corner');

    await page.click('[data-action="whole-lap"]');
    await page.waitForFunction((max) => Number(document.querySelector('#chart-delta .chart').dataset.xMax) === max, whole[0][1]);
    const back = await chartRanges(page);
    check(JSON.stringify(back) === JSON.stringify(whole), 'Volta inteira shows the whole lap again');

    // Hidden traces: one click shows gear, rpm and steering of both laps at the shown distances.
    check(await page.locator('.chart canvas').count() === 4, 'gear, rpm and steering hidden at first');
    await page.locator(`#corner-table tr[data-corner="${pick.name}"]`).click();
    await page.click('[data-action="traces"]');
    await page.waitForSelector('[data-trace="steering"] canvas');
    check(await page.locator('.chart canvas').count() === 7, 'the traces add three charts');
    const traceRanges = await chartRanges(page);
    check(traceRanges.every(([a, b]) => a === traceRanges[0][0] && b === traceRanges[0][1]),
      'the traces open on the zoomed corner');
    await page.waitForTimeout(200);
    // The fixture's laps steer alike, so B's steering covers A's: that chart needs only B.
    for (const trace of ['gear', 'rpm', 'steering']) {
      const green = await colouredPixels(page, `[data-trace="${trace}"] canvas`, [56, 214, 120]);
      const red = await colouredPixels(page, `[data-trace="${trace}"] canvas`, [255, 72, 72]);
      check((green > 40 || trace === 'steering') && red > 40,
        `${trace} of A and B drawn (${green} green, ${red} red pixels)`);
    }
    await page.click('[data-action="traces"]');
    check(await page.locator('.traces-body').isHidden(), 'one more click hides them');
    await page.click('[data-action="whole-lap"]');
    await page.waitForTimeout(300);
    await shot(page, 'compare');
  });

  await part('lap view', async () => {
    const lap = await json(context, base, `api/laps/${fastA.id}`);
    await page.goto(`${base}#/laps/${encodeURIComponent(fastA.id)}`);
    await page.waitForSelector('#corner-list tr.corner-row');
    const rows = await page.locator('#corner-list tr.corner-row').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    check(rows.length === lap.corners.length && rows.every((r, i) => r[0] === `T${i + 1}`),
      `the lap's corners listed in track order (${rows.map((r) => r[0]).join(' ')})`);
    const kmh = (text) => Number(text.replace(/\D+/g, ''));
    check(rows.every((r) => kmh(r[3]) <= kmh(r[2]) && kmh(r[3]) <= kmh(r[4])),
      `minimum speeds below entry and exit (${rows.map((r) => `${r[2]}/${r[3]}/${r[4]}`).join(', ')})`);
    check(rows.every((r, i) => r[3] === `${lap.corners[i].min_speed_kmh.toFixed(0)} km/h`),
      'minimum speeds as the lap says');
    check(await page.locator('.chart canvas').count() === 2, 'lap view: traces hidden at first');
    await page.click('[data-action="traces"]');
    await page.waitForSelector('[data-trace="rpm"] canvas');
    await page.waitForTimeout(200);
    const blue = await colouredPixels(page, '[data-trace="gear"] canvas', [96, 180, 255]);
    const gearLabels = (await page.locator('[data-trace="gear"] .chart').getAttribute('data-y-labels')).split('|');
    check(gearLabels.length >= 2 && gearLabels.every((g) => /^[1-9]$/.test(g)) && new Set(gearLabels).size === gearLabels.length,
      `gear axis in whole gears (${gearLabels.join(' / ')})`);
    check(await page.locator('.chart canvas').count() === 5 && blue > 40,
      `lap view: gear, rpm and steering shown on one click (${blue} blue gear pixels)`);
    const t3 = lap.corners[Math.min(2, lap.corners.length - 1)];
    await page.locator(`#corner-list tr[data-corner="${t3.name}"]`).click();
    await page.waitForFunction((end) => Number(document.querySelector('[data-trace="rpm"] .chart').dataset.xMax) < end + 200, t3.end_m);
    const ranges = await chartRanges(page);
    check(ranges.every(([a, b]) => a <= t3.start_m && b >= t3.end_m && a === ranges[0][0] && b === ranges[0][1]),
      `a corner of the lap zooms its charts (${ranges.map((r) => r.join('–')).join(', ')})`);
    await shot(page, 'lap');
  });

  await part('exports', async () => {
    await page.goto(`${base}#/laps/${encodeURIComponent(fastA.id)}`);
    await page.waitForSelector('[data-action="export-csv"]');
    const lap = await json(context, base, `api/laps/${fastA.id}`);
    const [csv] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="export-csv"]')]);
    const csvText = fs.readFileSync(await csv.path(), 'utf8');
    const lines = csvText.split(/\r?\n/).filter(Boolean);
    check(/\.csv$/.test(csv.suggestedFilename()) && /Interlagos/.test(csv.suggestedFilename()),
      `CSV named from the lap (${csv.suggestedFilename()})`);
    check(lines.length === lap.samples.distance_m.length + 1 && /distance/.test(lines[0]),
      `CSV: a header and one row per sample (${lines.length} lines, header ${lines[0]})`);
    const header = lines[0].split(',');
    const last = lines[lines.length - 1].split(',');
    const column = header.findIndex((h) => /^distance/.test(h));
    check(Math.abs(Number(last[column]) - lap.samples.distance_m.at(-1)) < 0.01,
      `CSV rows carry the samples with '.' decimals (${last[column]} m)`);
    const [doc] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="export-json"]')]);
    const parsed = JSON.parse(fs.readFileSync(await doc.path(), 'utf8'));
    check(/\.json$/.test(doc.suggestedFilename()) && JSON.stringify(parsed).includes(String(lap.summary.lap_time_s)),
      `JSON export is the lap's document (${doc.suggestedFilename()})`);
    await checkMotecDownloads(page, check, lap.summary, '', 'lap view');
  });

  await part('compare view exports both laps for MoTeC', async () => {
    await page.goto(`${base}#/compare?a=${encodeURIComponent(fastA.id)}&b=${encodeURIComponent(slowB.id)}`);
    await page.waitForSelector('[data-role="motec-exports"] [data-action="export-ld-b"]');
    await checkMotecDownloads(page, check, fastA, '-a', 'compare view, lap A');
    await checkMotecDownloads(page, check, slowB, '-b', 'compare view, lap B');
  });

  await part('reference', async () => {
    const target = formula.find((l) => !l.is_reference && l.id !== fastA.id) || formula[1];
    await page.goto(`${base}#/laps/${encodeURIComponent(target.id)}`);
    await page.waitForSelector('[data-action="reference"]');
    check((await page.locator('[data-action="reference"]').innerText()) === 'Usar como referência',
      'a lap that is not the reference offers to become it');
    let posts = 0;
    page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/reference')) posts += 1; });
    await page.click('[data-action="reference"]');
    await page.waitForSelector('.modal');
    await page.click('.modal .btn-ghost');
    check(posts === 0, 'cancelled: nothing written');
    await page.click('[data-action="reference"]');
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/reference')),
      page.click('.modal [data-confirm]'),
    ]);
    const answer = await response.json();
    await page.waitForSelector('.toast >> text=atualizada');
    // The overlay's laps folder, beside the library.
    const file = path.join(folder, 'laps', answer.file);
    const written = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
    check(answer.ok === true && written !== null && JSON.stringify(written).includes(String(target.lap_time_s)),
      `the reference file is written with the lap (${answer.file})`);
    check(await page.locator('[data-action="reference"]').isDisabled(), 'the lap view shows it is the reference now');
    await page.goto(`${base}#/voltas`);
    await page.waitForSelector('tr.lap-row');
    const marked = await page.locator('tr.lap-row:has([data-role="reference"])').evaluateAll((trs) => trs.map((tr) => tr.dataset.lapId));
    const listed = (await json(context, base, 'api/laps')).laps.filter((l) => l.is_reference).map((l) => l.id);
    check(marked.includes(target.id) && JSON.stringify([...marked].sort()) === JSON.stringify([...listed].sort()),
      `the list marks the references of each track and car (${marked.length})`);
    await shot(page, 'laps');
  });

  await part('theoretical best', async () => {
    await page.goto(base);
    await page.waitForSelector('tr.lap-row');
    await page.selectOption('select[data-filter="track"]', 'Interlagos');
    await page.waitForSelector('select[data-filter="car"]');
    await page.selectOption('select[data-filter="car"]', 'Formula Ultimate');
    await page.waitForFunction(() => [...document.querySelectorAll('tr.lap-row td:nth-child(3)')].every((td) => td.textContent === 'Formula Ultimate'));
    await page.click('[data-action="best"]');
    await page.waitForSelector('#best-sectors tr.sector-row');
    check(page.url().endsWith('#/best?track=Interlagos&car=Formula+Ultimate'), `the page has an address (${page.url()})`);
    const best = await json(context, base, 'api/theoretical-best?track=Interlagos&car=Formula%20Ultimate');
    const rows = await page.locator('#best-sectors tr.sector-row').evaluateAll((trs) =>
      trs.map((tr) => ({ cells: [...tr.cells].map((c) => c.textContent), lap: tr.querySelector('a').dataset.lapId })));
    check(rows.length === best.sectors.length, `one row per sector (${rows.length})`);
    const sum = rows.reduce((s, r) => s + Number(r.cells[2].replace(' s', '')), 0);
    const shownSum = Number((await page.locator('[data-role="sum"]').innerText()).replace(' s', ''));
    check(Math.abs(sum - shownSum) < 0.0005 * rows.length + 1e-9, `the sum is the sectors' sum (${sum.toFixed(3)} / ${shownSum})`);
    const sources = new Set(rows.map((r) => r.lap));
    check(sources.size >= 2, `best sectors come from several laps (${sources.size})`);
    check(rows.every((r, i) => r.lap === best.sectors[i].lap_id && r.cells[3] === best.sectors[i].lap_label),
      'each sector names the lap it came from');
    const fastestText = await page.locator('[data-role="fastest"] .lap-card-time').innerText();
    const theoretical = await page.locator('[data-role="theoretical"] .lap-card-time').innerText();
    check(theoretical <= fastestText, `theoretical ${theoretical} against fastest ${fastestText}`);
    await shot(page, 'best');

    // Reload keeps it; a sector's lap opens; back returns to the page.
    await page.reload();
    await page.waitForSelector('#best-sectors tr.sector-row');
    check(await page.locator('#best-sectors tr.sector-row').count() === rows.length, 'the page survives a reload');
    await page.locator('#best-sectors tr.sector-row a').first().click();
    await page.waitForSelector('table.events');
    check(page.url().endsWith(`#/laps/${encodeURIComponent(rows[0].lap)}`), 'a sector links to its lap');
    await page.goBack();
    await page.waitForSelector('#best-sectors tr.sector-row');
    check(page.url().includes('#/best?'), 'back returns to the theoretical best');

    // One pilot: the address carries the pilot; a pilot without laps here says so.
    // Carla has no lap yet (her lap is linked to her further down).
    const carla = (await json(context, base, 'api/pilots')).pilots.find((p) => p.name === 'Carla Dias');
    expect404 = true;
    await page.selectOption('[data-role="pilot"]', carla.id);
    await page.waitForFunction((id) => location.hash.endsWith(`pilot_id=${id}`), carla.id);
    await page.waitForSelector('.empty');
    expect404 = false;
    check(await page.locator('.empty-title').innerText() === 'Nenhuma volta para esta escolha' &&
      await page.locator('[data-role="pilot"]').inputValue() === carla.id,
    'a pilot without laps of that track and car: the page says so and keeps the choice');
    const ana = (await json(context, base, 'api/pilots')).pilots.find((p) => p.name === 'Ana Souza');
    await page.selectOption('[data-role="pilot"]', ana.id);
    await page.waitForSelector('#best-sectors tr.sector-row');
    const anas = await json(context, base, `api/theoretical-best?track=Interlagos&car=Formula%20Ultimate&pilot_id=${ana.id}`);
    const anaRows = await page.locator('#best-sectors tr.sector-row a').evaluateAll((as) => as.map((a) => a.dataset.lapId));
    const anaLaps = new Set((await json(context, base, `api/laps?pilot_id=${ana.id}`)).laps.map((l) => l.id));
    check(anaRows.length === anas.sectors.length && anaRows.every((id) => anaLaps.has(id)),
      'one pilot: every best sector is one of her laps');
  });

  await part('pilots link laps', async () => {
    await page.goto(`${base}#/pilotos`);
    const carla = page.locator('.pilot-card', { hasText: 'Carla Dias' });
    await carla.locator('[data-action="link-laps"]').click();
    await page.waitForSelector('.toast >> text=vinculada a Carla Dias');
    const carlaId = await carla.getAttribute('data-pilot-id');
    const owned = (await json(context, base, `api/laps?pilot_id=${carlaId}`)).laps;
    check(owned.length === 1 && owned[0].label.startsWith('Carla Dias'), `the lap named after her is hers (${owned.length})`);
    await page.waitForFunction(() => [...document.querySelectorAll('.pilot-card')].some((c) => c.textContent.includes('Carla Dias') && c.textContent.includes('1 volta ·')));
    await page.locator('.pilot-card', { hasText: 'Carla Dias' }).locator('[data-action="link-laps"]').click();
    await page.waitForSelector('.toast >> text=Nenhuma volta nova vinculada a Carla Dias.');
    check(true, 'linking again finds nothing new');
  });

  await part('addresses', async () => {
    await page.goto(`${base}#/laps/${encodeURIComponent(fastA.id)}`);
    await page.waitForSelector('table.events');
    await page.reload();
    await page.waitForSelector('table.events');
    check(await page.locator('h1').innerText() === 'Interlagos · Formula Ultimate', 'a lap address survives a reload');
    await page.goto(`${base}#/compare?a=${encodeURIComponent(fastA.id)}&b=${encodeURIComponent(slowB.id)}`);
    await page.waitForSelector('[data-role="final-gap"]');
    await page.reload();
    await page.waitForSelector('[data-role="final-gap"]');
    const chosen = await page.evaluate(() => [document.querySelector('[data-role="a"]').value, document.querySelector('[data-role="b"]').value]);
    check(chosen[0] === fastA.id && chosen[1] === slowB.id, 'a comparison address survives a reload with both laps');
    await page.goBack();
    await page.waitForSelector('table.events');
    check(page.url().includes(`#/laps/${encodeURIComponent(fastA.id)}`), 'back from the comparison returns to the lap');
    await page.goForward();
    await page.waitForSelector('[data-role="final-gap"]');
    check(true, 'forward returns to the comparison');
    // The comparison's picker writes the address.
    await page.click('button[title="Inverter A e B"]');
    await page.waitForFunction((a) => location.hash.includes(`a=${a}`), encodeURIComponent(slowB.id));
    check(page.url().includes(`a=${encodeURIComponent(slowB.id)}&b=${encodeURIComponent(fastA.id)}`), 'swapping A and B changes the address');
    await page.goto(`${base}#/volta/${encodeURIComponent(fastA.id)}`);
    await page.waitForSelector('table.events');
    check(true, 'older lap addresses still open the lap');
  });

  await part('markup stays text', async () => {
    const hostile = (await json(context, base, 'api/laps')).laps.find((l) => l.track.startsWith('<img'));
    await page.goto(`${base}#/best?track=${encodeURIComponent(hostile.track)}&car=${encodeURIComponent(hostile.car)}`);
    await page.waitForSelector('#best-sectors, .empty');
    await page.goto(`${base}#/laps/${encodeURIComponent(hostile.id)}`);
    await page.waitForSelector('table.events');
    check(await page.locator('h1').innerText() === `${hostile.track} · GT3 Gen2`, 'a track named in markup is shown as typed');
    check(await page.locator('#view img, #view b').count() === 0, 'and never parsed');
  });

  check(seen.dialogs === 0, 'no browser dialog ever opened');
  check(errors.length === 0, `no page errors${errors.length ? `: ${errors.join(' | ')}` : ''}`);
});
