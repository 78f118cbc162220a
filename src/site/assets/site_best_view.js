// The league's theoretical best of a track and car: each sector's best time across the pilots'
// fastest laps, whose lap it is, their sum and how far the fastest lap is from it.
import { api } from './api.js';
import {
  bestCards, bestPicker, lapDot, loadBest, sectorColors, sectorsCard,
} from './best_parts.js';
import { formatLapTime } from './format.js';
import { bestLink, homeLink, lapLink, pilotLink } from './links.js';
import { emptyState, h } from './ui.js';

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
  root.append(header, bestPicker(home.track_cars, home.pilots.map((p) => ({ value: p.name, label: p.name })),
    params, (track, car, pilot) => ctx.go(bestLink({ track, car, pilot }))));

  const best = await loadBest(root, ctx, token, () => api.theoreticalBest(params));
  if (!best) return undefined;

  const colors = sectorColors(best.sectors, (s) => s.lap.id);
  const fastest = best.fastest_lap;
  root.append(bestCards(best, lapLink(fastest.id), fastest.pilot));
  root.append(sectorsCard(best, {
    note: 'Cada setor com o melhor tempo registrado, o piloto e a volta de onde veio',
    heads: [h('th', {}, 'Piloto'), h('th', { className: 'num' }, 'Volta')],
    cells: (s) => [
      h('td', { className: 'name-cell' }, lapDot(colors.get(s.lap.id)),
        h('a', { className: 'sector-pilot', href: pilotLink(s.lap.pilot), dataset: { role: 'sector-pilot' } }, s.lap.pilot)),
      h('td', { className: 'num' }, h('a', { href: lapLink(s.lap.id), dataset: { lapId: String(s.lap.id) } },
        formatLapTime(s.lap.lap_time_s)))],
    color: (s) => colors.get(s.lap.id),
    lapName: (s) => s.lap.pilot,
  }));
  ctx.mount(root);
  return undefined;
}
