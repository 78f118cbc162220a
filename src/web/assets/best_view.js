// The theoretical best of a track and car: each sector's best time across the library's laps, the
// lap it came from, their sum and how far the fastest lap is from it.
import { api } from './api.js';
import { formatCount, formatGap, formatLapTime } from './format.js';
import { bestLink, lapLink } from './links.js';
import { emptyState, h, option } from './ui.js';

const byText = (a, b) => a.localeCompare(b, 'pt-BR', { sensitivity: 'base' });
const SEP = '\u0000';

// Sector colours: the laps that gave a best sector, told apart in the table and the strip.
const LAP_COLORS = ['#38d678', '#60b4ff', '#ff7a1a', '#ffc43d', '#c58cff', '#ff6b9a', '#4fd8d0', '#aab2c4'];

function picker(ctx, all, params) {
  const combos = [...new Map(all.filter((l) => l.track && l.car)
    .map((l) => [`${l.track}${SEP}${l.car}`, { track: l.track, car: l.car }])).values()]
    .sort((x, y) => byText(x.track, y.track) || byText(x.car, y.car));
  const combo = h('select', { className: 'input', dataset: { role: 'track-car' } },
    combos.map((c) => option(`${c.track}${SEP}${c.car}`, `${c.track} · ${c.car}`,
      c.track === params.track && c.car === params.car)));
  const pilot = h('select', { className: 'input', dataset: { role: 'pilot' } },
    option('', 'Todos os pilotos', !params.pilot_id),
    ctx.pilots.map((p) => option(p.id, p.name, p.id === params.pilot_id)));
  const go = () => {
    const [track, car] = combo.value.split(SEP);
    ctx.go(bestLink({ track, car, pilot_id: pilot.value }));
  };
  combo.addEventListener('change', go);
  pilot.addEventListener('change', go);
  return h('div', { className: 'card picker' },
    h('label', { className: 'field field-wide' }, h('span', { className: 'field-label' }, 'Pista e carro'), combo),
    h('label', { className: 'field field-wide' }, h('span', { className: 'field-label' }, 'Piloto'), pilot));
}

function figure(label, value, extra, role, className = '') {
  return h('div', { className: `card lap-card ${className}`, dataset: { role } },
    h('div', { className: 'lap-card-role' }, label),
    h('div', { className: 'lap-card-time' }, value),
    extra ? h('div', { className: 'lap-card-meta' }, extra) : null);
}

export async function renderBest(root, ctx, params, token) {
  const all = await api.laps();
  if (!ctx.current(token)) return undefined;
  const header = h('div', { className: 'view-header' }, h('div', {},
    h('a', { className: 'back', href: '#/voltas' }, '← Voltas'),
    h('h1', {}, 'Volta teórica'),
    h('p', { className: 'subtitle' },
      'O melhor tempo de cada setor entre as voltas da biblioteca, somado.')));
  if (!all.length) {
    root.append(header, emptyState('Nenhuma volta ainda', 'Grave voltas com o overlay para ver a volta teórica.'));
    ctx.mount(root);
    return undefined;
  }
  // Without a track and car in the address, the newest lap's; the address then names them.
  if (!params.track || !params.car) {
    const newest = all.find((l) => l.track && l.car) || all[0];
    const track = params.track || newest.track;
    const car = params.car || all.find((l) => l.track === track && l.car)?.car || newest.car;
    location.replace(bestLink({ track, car, pilot_id: params.pilot_id }));
    return undefined;
  }
  root.append(header, picker(ctx, all, params));

  let best;
  try {
    best = await api.theoreticalBest({ track: params.track, car: params.car, pilot_id: params.pilot_id });
  } catch (error) {
    if (!ctx.current(token)) return undefined;
    root.append(emptyState('Nenhuma volta para esta escolha', error.message));
    ctx.mount(root);
    return undefined;
  }
  if (!ctx.current(token)) return undefined;

  const colors = new Map();
  for (const s of best.sectors) {
    if (!colors.has(s.lap_id)) colors.set(s.lap_id, LAP_COLORS[colors.size % LAP_COLORS.length]);
  }
  const fastest = all.find((l) => l.id === best.fastest_lap_id);
  root.append(h('div', { className: 'lap-cards' },
    figure('Volta teórica', formatLapTime(best.theoretical_best_s),
      `${formatCount(best.sectors.length)} setores · ${best.lap_count === 1 ? '1 volta' : `${formatCount(best.lap_count)} voltas`}`,
      'theoretical'),
    h('a', { className: 'card lap-card lap-card-a', href: lapLink(best.fastest_lap_id), dataset: { role: 'fastest' } },
      h('div', { className: 'lap-card-role' }, 'Volta mais rápida'),
      h('div', { className: 'lap-card-time' }, formatLapTime(best.fastest_lap_s)),
      h('div', { className: 'lap-card-meta' }, fastest ? ctx.pilotName(fastest.pilot_id) : '—')),
    figure('Diferença', formatGap(best.gap_s), 'da mais rápida para a teórica', 'gap',
      'lap-card-gap gap-behind')));

  const total = best.sectors.reduce((sum, s) => sum + Math.max(0, s.end_m - s.start_m), 0) || 1;
  const strip = h('div', { className: 'sector-strip', attrs: { 'aria-hidden': 'true' } },
    best.sectors.map((s) => h('span', {
      className: 'sector-strip-part',
      style: `flex-grow: ${Math.max(0, s.end_m - s.start_m) / total}; background: ${colors.get(s.lap_id)}`,
      title: `${s.name} · ${s.lap_label}`,
    }, s.name)));

  const rows = best.sectors.map((s) => h('tr', { className: 'sector-row', dataset: { sector: s.name } },
    h('td', { className: 'corner-name' }, s.name),
    h('td', { className: 'num muted' }, `${Math.round(s.start_m)}–${Math.round(s.end_m)} m`),
    h('td', { className: 'num' }, `${s.best_s.toFixed(3)} s`),
    h('td', {},
      h('span', { className: 'lap-dot', style: `background: ${colors.get(s.lap_id)}` }),
      h('a', { href: lapLink(s.lap_id), dataset: { lapId: s.lap_id } }, s.lap_label || s.lap_id))));
  root.append(h('section', { className: 'card corner-card', id: 'best-sectors' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Setores'),
      h('span', { className: 'card-note' }, 'Cada setor com o melhor tempo registrado e a volta de onde veio')),
    strip,
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Setor'), h('th', { className: 'num' }, 'Trecho'),
        h('th', { className: 'num' }, 'Melhor tempo'), h('th', {}, 'Volta'))),
      h('tbody', {}, rows),
      h('tfoot', {}, h('tr', {}, h('td', {}, 'Soma'), h('td', {}),
        h('td', { className: 'num', dataset: { role: 'sum' } }, `${best.theoretical_best_s.toFixed(3)} s`),
        h('td', {}))))));
  ctx.mount(root);
  return undefined;
}
