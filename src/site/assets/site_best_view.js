// The league's theoretical best of a track and car: each sector's best time across the pilots'
// fastest laps, whose lap it is, their sum and how far the fastest lap is from it.
import { api } from './api.js';
import { formatCount, formatGap, formatLapTime } from './format.js';
import { bestLink, homeLink, lapLink, pilotLink } from './links.js';
import { emptyState, h, option } from './ui.js';

const SEP = '\u0000';
const LAP_COLORS = ['#38d678', '#60b4ff', '#ff7a1a', '#ffc43d', '#c58cff', '#ff6b9a', '#4fd8d0', '#aab2c4'];

function picker(ctx, home, params) {
  const combo = h('select', { className: 'input', dataset: { role: 'track-car' } },
    home.track_cars.map((c) => option(`${c.track}${SEP}${c.car}`, `${c.track} · ${c.car}`,
      c.track === params.track && c.car === params.car)));
  const pilot = h('select', { className: 'input', dataset: { role: 'pilot' } },
    option('', 'Todos os pilotos', !params.pilot),
    home.pilots.map((p) => option(p.name, p.name, p.name === params.pilot)));
  const go = () => {
    const [track, car] = combo.value.split(SEP);
    ctx.go(bestLink({ track, car, pilot: pilot.value }));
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

export async function renderSiteBest(root, ctx, params, token) {
  const home = await api.home();
  if (!ctx.current(token)) return undefined;
  const header = h('div', { className: 'view-header' }, h('div', {},
    h('a', { className: 'back', href: homeLink() }, `← ${ctx.league || 'Liga'}`),
    h('h1', {}, 'Volta teórica'),
    h('p', { className: 'subtitle' },
      'O melhor tempo de cada setor entre as voltas mais rápidas da liga, somado, e de quem é cada setor.')));
  if (!home.track_cars.length) {
    root.append(header, emptyState('Nenhuma volta ainda', 'A volta teórica aparece quando a liga tiver voltas.'));
    ctx.mount(root);
    return undefined;
  }
  if (!params.track || !params.car) {
    const first = home.track_cars[0];
    window.history.replaceState(null, '', bestLink({ track: first.track, car: first.car, pilot: params.pilot }));
    params = { ...params, track: first.track, car: first.car };
  }
  root.append(header, picker(ctx, home, params));

  let best;
  try {
    best = await api.theoreticalBest(params);
  } catch (error) {
    if (!ctx.current(token)) return undefined;
    root.append(emptyState('Nenhuma volta para esta escolha', error.message));
    ctx.mount(root);
    return undefined;
  }
  if (!ctx.current(token)) return undefined;

  const colors = new Map();
  for (const s of best.sectors) {
    if (!colors.has(s.lap.id)) colors.set(s.lap.id, LAP_COLORS[colors.size % LAP_COLORS.length]);
  }
  const fastest = best.fastest_lap;
  root.append(h('div', { className: 'lap-cards' },
    figure('Volta teórica', formatLapTime(best.theoretical_best_s),
      `${formatCount(best.sectors.length)} setores · ${best.lap_count === 1 ? '1 volta' : `${formatCount(best.lap_count)} voltas`}`,
      'theoretical'),
    h('a', { className: 'card lap-card lap-card-a', href: lapLink(fastest.id), dataset: { role: 'fastest' } },
      h('div', { className: 'lap-card-role' }, 'Volta mais rápida'),
      h('div', { className: 'lap-card-time' }, formatLapTime(best.fastest_lap_s)),
      h('div', { className: 'lap-card-meta' }, fastest.pilot)),
    figure('Diferença', formatGap(best.gap_s), 'da mais rápida para a teórica', 'gap', 'lap-card-gap gap-behind')));

  const total = best.sectors.reduce((sum, s) => sum + Math.max(0, s.end_m - s.start_m), 0) || 1;
  const strip = h('div', { className: 'sector-strip', attrs: { 'aria-hidden': 'true' } },
    best.sectors.map((s) => {
      const part = h('span', { className: 'sector-strip-part', title: `${s.name} · ${s.lap.pilot}` }, s.name);
      part.style.flexGrow = String(Math.max(0, s.end_m - s.start_m) / total);
      part.style.background = colors.get(s.lap.id);
      return part;
    }));
  const rows = best.sectors.map((s) => {
    const dot = h('span', { className: 'lap-dot' });
    dot.style.background = colors.get(s.lap.id);
    return h('tr', { className: 'sector-row', dataset: { sector: s.name } },
      h('td', { className: 'corner-name' }, s.name),
      h('td', { className: 'num muted' }, `${Math.round(s.start_m)}–${Math.round(s.end_m)} m`),
      h('td', { className: 'num' }, `${s.best_s.toFixed(3)} s`),
      h('td', { className: 'name-cell' }, dot,
        h('a', { className: 'sector-pilot', href: pilotLink(s.lap.pilot), dataset: { role: 'sector-pilot' } }, s.lap.pilot)),
      h('td', { className: 'num' }, h('a', { href: lapLink(s.lap.id), dataset: { lapId: String(s.lap.id) } },
        formatLapTime(s.lap.lap_time_s))));
  });
  root.append(h('section', { className: 'card corner-card', id: 'best-sectors' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Setores'),
      h('span', { className: 'card-note' }, 'Cada setor com o melhor tempo registrado, o piloto e a volta de onde veio')),
    strip,
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Setor'), h('th', { className: 'num' }, 'Trecho'),
        h('th', { className: 'num' }, 'Melhor tempo'), h('th', {}, 'Piloto'), h('th', { className: 'num' }, 'Volta'))),
      h('tbody', {}, rows),
      h('tfoot', {}, h('tr', {}, h('td', {}, 'Soma'), h('td', {}),
        h('td', { className: 'num', dataset: { role: 'sum' } }, `${best.theoretical_best_s.toFixed(3)} s`),
        h('td', {}), h('td', {}))))));
  ctx.mount(root);
  return undefined;
}
