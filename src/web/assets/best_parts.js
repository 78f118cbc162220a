// The parts of the theoretical best's page that the panel and the league site share: the choice
// of track, car and pilot, the three figures, the strip of sectors and their table. The sectors'
// laps are coloured apart in the table and the strip; each page says how a lap is named.
import { formatCount, formatGap, formatLapTime } from './format.js';
import { emptyState, h, option } from './ui.js';

const SEP = '\u0000';
const LAP_COLORS = ['#38d678', '#60b4ff', '#ff7a1a', '#ffc43d', '#c58cff', '#ff6b9a', '#4fd8d0', '#aab2c4'];

// The choice of track and car (`combos`: { track, car }) and of pilot (`pilots`: { value,
// label }); go(track, car, pilot) opens the choice.
export function bestPicker(combos, pilots, chosen, go) {
  const combo = h('select', { className: 'input', dataset: { role: 'track-car' } },
    combos.map((c) => option(`${c.track}${SEP}${c.car}`, `${c.track} · ${c.car}`,
      c.track === chosen.track && c.car === chosen.car)));
  const pilot = h('select', { className: 'input', dataset: { role: 'pilot' } },
    option('', 'Todos os pilotos', !chosen.pilot),
    pilots.map((p) => option(p.value, p.label, p.value === chosen.pilot)));
  const open = () => {
    const [track, car] = combo.value.split(SEP);
    go(track, car, pilot.value);
  };
  combo.addEventListener('change', open);
  pilot.addEventListener('change', open);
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

// A colour for each lap that gave a sector, in the sectors' order; lapId(sector) names its lap.
export function sectorColors(sectors, lapId) {
  const colors = new Map();
  for (const s of sectors) {
    if (!colors.has(lapId(s))) colors.set(lapId(s), LAP_COLORS[colors.size % LAP_COLORS.length]);
  }
  return colors;
}

// The theoretical best, the fastest lap (a link to it, with `fastestMeta` below) and the gap.
export function bestCards(best, fastestHref, fastestMeta) {
  return h('div', { className: 'lap-cards' },
    figure('Volta teórica', formatLapTime(best.theoretical_best_s),
      `${formatCount(best.sectors.length)} setores · ${best.lap_count === 1 ? '1 volta' : `${formatCount(best.lap_count)} voltas`}`,
      'theoretical'),
    h('a', { className: 'card lap-card lap-card-a', href: fastestHref, dataset: { role: 'fastest' } },
      h('div', { className: 'lap-card-role' }, 'Volta mais rápida'),
      h('div', { className: 'lap-card-time' }, formatLapTime(best.fastest_lap_s)),
      h('div', { className: 'lap-card-meta' }, fastestMeta)),
    figure('Diferença', formatGap(best.gap_s), 'da mais rápida para a teórica', 'gap', 'lap-card-gap gap-behind'));
}

// The sectors as a strip and a table: `note` heads the card, `heads` and `cells(sector)` are the
// columns after the sector's name, stretch and time, `color(sector)` its lap's colour and
// `lapName(sector)` the strip's hint.
export function sectorsCard(best, { note, heads, cells, color, lapName }) {
  const total = best.sectors.reduce((sum, s) => sum + Math.max(0, s.end_m - s.start_m), 0) || 1;
  const strip = h('div', { className: 'sector-strip', attrs: { 'aria-hidden': 'true' } },
    best.sectors.map((s) => {
      const part = h('span', { className: 'sector-strip-part', title: `${s.name} · ${lapName(s)}` }, s.name);
      part.style.flexGrow = String(Math.max(0, s.end_m - s.start_m) / total);
      part.style.background = color(s);
      return part;
    }));
  const rows = best.sectors.map((s) => h('tr', { className: 'sector-row', dataset: { sector: s.name } },
    h('td', { className: 'corner-name' }, s.name),
    h('td', { className: 'num muted' }, `${Math.round(s.start_m)}–${Math.round(s.end_m)} m`),
    h('td', { className: 'num' }, `${s.best_s.toFixed(3)} s`),
    cells(s)));
  return h('section', { className: 'card corner-card', id: 'best-sectors' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Setores'), h('span', { className: 'card-note' }, note)),
    strip,
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Setor'), h('th', { className: 'num' }, 'Trecho'),
        h('th', { className: 'num' }, 'Melhor tempo'), heads)),
      h('tbody', {}, rows),
      h('tfoot', {}, h('tr', {}, h('td', {}, 'Soma'), h('td', {}),
        h('td', { className: 'num', dataset: { role: 'sum' } }, `${best.theoretical_best_s.toFixed(3)} s`),
        heads.map(() => h('td', {}))))));
}

// A dot of the lap's colour, set through the style object as the site's policy allows.
export function lapDot(color) {
  const dot = h('span', { className: 'lap-dot' });
  dot.style.background = color;
  return dot;
}

// The theoretical best that load() fetches; null when the view was left meanwhile or there is
// none for the choice, which the view then says.
export async function loadBest(root, ctx, token, load) {
  let best;
  try {
    best = await load();
  } catch (error) {
    if (!ctx.current(token)) return null;
    root.append(emptyState('Nenhuma volta para esta escolha', error.message));
    ctx.mount(root);
    return null;
  }
  return ctx.current(token) ? best : null;
}
