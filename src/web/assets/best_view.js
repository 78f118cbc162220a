// The theoretical best of a track and car: each sector's best time across the library's laps, the
// lap it came from, their sum and how far the fastest lap is from it.
import { api } from './api.js';
import {
  bestCards, bestPicker, lapDot, loadBest, sectorColors, sectorsCard,
} from './best_parts.js';
import { bestLink, lapLink } from './links.js';
import { emptyState, h } from './ui.js';

const byText = (a, b) => a.localeCompare(b, 'pt-BR', { sensitivity: 'base' });

// The tracks and cars of the library's laps.
function trackCars(all) {
  return [...new Map(all.filter((l) => l.track && l.car)
    .map((l) => [`${l.track}\u0000${l.car}`, { track: l.track, car: l.car }])).values()]
    .sort((x, y) => byText(x.track, y.track) || byText(x.car, y.car));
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
  root.append(header, bestPicker(trackCars(all), ctx.pilots.map((p) => ({ value: p.id, label: p.name })),
    { track: params.track, car: params.car, pilot: params.pilot_id },
    (track, car, pilot) => ctx.go(bestLink({ track, car, pilot_id: pilot }))));

  const best = await loadBest(root, ctx, token,
    () => api.theoreticalBest({ track: params.track, car: params.car, pilot_id: params.pilot_id }));
  if (!best) return undefined;

  const colors = sectorColors(best.sectors, (s) => s.lap_id);
  const fastest = all.find((l) => l.id === best.fastest_lap_id);
  root.append(bestCards(best, lapLink(best.fastest_lap_id), fastest ? ctx.pilotName(fastest.pilot_id) : '—'));
  root.append(sectorsCard(best, {
    note: 'Cada setor com o melhor tempo registrado e a volta de onde veio',
    heads: [h('th', {}, 'Volta')],
    cells: (s) => h('td', {}, lapDot(colors.get(s.lap_id)),
      h('a', { href: lapLink(s.lap_id), dataset: { lapId: s.lap_id } }, s.lap_label || s.lap_id)),
    color: (s) => colors.get(s.lap_id),
    lapName: (s) => s.lap_label,
  }));
  ctx.mount(root);
  return undefined;
}
