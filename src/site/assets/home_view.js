// The league's home: per track and car the leaderboard of each pilot's best lap, the latest laps
// and the pilots.
import { api } from './api.js';
import { BASE } from './base.js';
import { formatCount, formatDate, formatGap, formatLapTime } from './format.js';
import { bestLink, compareLink, lapLink, pilotLink } from './links.js';
import { emptyState, h } from './ui.js';

const plural = (n, one, many) => `${formatCount(n)} ${n === 1 ? one : many}`;

function leaderboardCard(board) {
  const leader = board.leaderboard[0];
  const rows = board.leaderboard.map((lap, i) => h('tr', { className: 'board-row', dataset: { lapId: String(lap.id) } },
    h('td', { className: `pos pos-${i + 1}` }, `${i + 1}º`),
    h('td', { className: 'name-cell' }, h('a', { className: 'pilot-link', href: pilotLink(lap.pilot) }, lap.pilot)),
    h('td', { className: 'num' }, h('a', { href: lapLink(lap.id) }, formatLapTime(lap.lap_time_s))),
    h('td', { className: 'num gap' }, i === 0 ? '—' : formatGap(lap.lap_time_s - leader.lap_time_s)),
    h('td', { className: 'num' }, i === 0 ? '' : h('a', {
      href: compareLink(leader.id, lap.id), title: `Comparar com ${leader.pilot}`,
    }, 'Comparar')),
    h('td', { className: 'muted nowrap' }, formatDate(lap.created_at))));
  return h('section', { className: 'card board-card', dataset: { track: board.track, car: board.car } },
    h('div', { className: 'card-head' },
      h('h3', { className: 'tc-title' }, board.track, h('span', { className: 'title-sep' }, ' · '), board.car),
      h('div', { className: 'board-links' },
        h('span', { className: 'muted' },
          `${plural(board.lap_count, 'volta', 'voltas')} · ${plural(board.pilot_count, 'piloto', 'pilotos')}`),
        h('a', { href: bestLink({ track: board.track, car: board.car }) }, 'Volta teórica'))),
    h('table', { className: 'leaderboard' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Pos.'), h('th', {}, 'Piloto'),
        h('th', { className: 'num' }, 'Melhor volta'), h('th', { className: 'num' }, 'Diferença'),
        h('th', {}), h('th', {}, 'Data'))),
      h('tbody', {}, rows)));
}

function recentCard(laps) {
  return h('section', { className: 'card board-card', id: 'recent-laps' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Voltas recentes')),
    laps.length ? h('table', { className: 'recent' },
      h('tbody', {}, laps.map((lap) => h('tr', {},
        h('td', { className: 'num' }, h('a', { href: lapLink(lap.id) }, formatLapTime(lap.lap_time_s))),
        h('td', { className: 'name-cell' },
          h('a', { className: 'pilot-link', href: pilotLink(lap.pilot) }, lap.pilot),
          h('div', { className: 'muted small track-car-line' }, `${lap.track} · ${lap.car}`)),
        h('td', { className: 'muted small nowrap' }, formatDate(lap.received_at))))))
      : h('p', { className: 'muted pad' }, 'Nenhuma volta ainda.'));
}

function pilotsCard(pilots) {
  return h('section', { className: 'card', id: 'pilots' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Pilotos')),
    pilots.length ? h('div', { className: 'pilot-chips' }, pilots.map((p) => h('a', {
      className: 'pilot-chip', href: pilotLink(p.name),
    }, p.name, h('span', { className: 'muted' }, plural(p.lap_count, 'volta', 'voltas')))))
      : h('p', { className: 'muted pad' }, 'Nenhum piloto ainda.'));
}

export async function renderHome(root, ctx, token) {
  const home = await api.home();
  if (!ctx.current(token)) return undefined;
  const address = `${window.location.origin}${BASE}`;
  root.append(h('div', { className: 'view-header' }, h('div', {},
    h('h1', {}, home.league || 'Liga'),
    h('p', { className: 'subtitle' }, 'A melhor volta de cada piloto, por pista e carro.'))));
  if (!home.track_cars.length) {
    root.append(emptyState('Nenhuma volta ainda',
      'Os pilotos enviam as voltas com o Pistaro apontado para este endereço (--site):'),
    h('p', { className: 'league-address' }, address));
    ctx.mount(root);
    return undefined;
  }
  root.append(h('div', { className: 'home-columns' },
    h('div', { className: 'board-grid', id: 'leaderboards' }, home.track_cars.map(leaderboardCard)),
    h('div', { className: 'view' }, recentCard(home.recent), pilotsCard(home.pilots))));
  ctx.mount(root);
  return undefined;
}
