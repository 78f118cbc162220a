// A pilot's page, the address the program opens: the pilot's laps by track and car, the
// personal best and theoretical best of each, and the lap times over the days.
import { api } from './api.js';
import { COLORS } from './charts.js';
import { formatCount, formatDate, formatGap, formatLapTime, formatSpeed } from './format.js';
import { bestLink, compareLink, homeLink, lapLink } from './links.js';
import { emptyState, h, stat } from './ui.js';

const plural = (n, one, many) => `${formatCount(n)} ${n === 1 ? one : many}`;

// Lap times by the day they were driven: one point per lap, the time axis in the pilot's days.
function historyChart(container, laps) {
  const sorted = [...laps].sort((a, b) => a.created_at - b.created_at);
  const width = Math.max(320, container.clientWidth || 800);
  const u = new window.uPlot({
    width,
    height: 190,
    scales: { x: { time: true }, y: { auto: true } },
    cursor: { drag: { x: false, y: false } },
    legend: { live: true },
    series: [
      { label: 'Data', value: (self, v) => (v == null ? '—' : formatDate(v)) },
      {
        label: 'Tempo', stroke: COLORS.speed, width: 1.6,
        points: { show: true, size: 6, fill: COLORS.speed },
        value: (self, v) => (v == null ? '—' : formatLapTime(v)),
      },
    ],
    axes: [
      {
        stroke: COLORS.text, grid: { stroke: COLORS.grid, width: 1 }, space: 70,
        // Whole days at least: the labels are dates.
        incrs: [86400, 2 * 86400, 7 * 86400, 14 * 86400, 30 * 86400, 91 * 86400, 365 * 86400],
        font: '11px system-ui, "DejaVu Sans", sans-serif',
        values: (self, ticks) => ticks.map((t) => new Date(t * 1000).toLocaleDateString('pt-BR', {
          day: '2-digit', month: '2-digit',
        })),
      },
      {
        stroke: COLORS.text, grid: { stroke: COLORS.grid, width: 1 }, size: 72,
        font: '11px system-ui, "DejaVu Sans", sans-serif',
        values: (self, ticks) => ticks.map((t) => formatLapTime(t)),
      },
    ],
  }, [sorted.map((l) => l.created_at), sorted.map((l) => l.lap_time_s)], container);
  const observer = new ResizeObserver(() => {
    const w = Math.max(320, container.clientWidth);
    if (Math.abs(w - u.width) > 1) u.setSize({ width: w, height: 190 });
  });
  observer.observe(container);
  return () => {
    observer.disconnect();
    u.destroy();
  };
}

function group(laps) {
  const groups = new Map();
  for (const lap of laps) {
    const key = JSON.stringify([lap.track, lap.car]);
    if (!groups.has(key)) groups.set(key, { track: lap.track, car: lap.car, laps: [] });
    groups.get(key).laps.push(lap);
  }
  return [...groups.values()];
}

function trackCarCard(name, g, later) {
  const best = g.laps.reduce((a, b) => (b.lap_time_s < a.lap_time_s ? b : a));
  const theoretical = h('div', { className: 'stat-value', dataset: { role: 'theoretical' } }, '…');
  const chart = h('div', { className: 'chart history-chart' });
  const newest = [...g.laps].sort((a, b) => b.created_at - a.created_at);
  const card = h('section', { className: 'card board-card track-car', dataset: { track: g.track, car: g.car } },
    h('div', { className: 'card-head' },
      h('h3', { className: 'tc-title' }, g.track, h('span', { className: 'title-sep' }, ' · '), g.car),
      h('div', { className: 'board-links' },
        h('a', { href: bestLink({ track: g.track, car: g.car, pilot: name }) }, 'Volta teórica do piloto'),
        h('a', { href: bestLink({ track: g.track, car: g.car }) }, 'da liga'))),
    h('div', { className: 'profile-stats' },
      h('a', { className: 'stat stat-main', href: lapLink(best.id), dataset: { role: 'personal-best' } },
        h('div', { className: 'stat-label' }, 'Melhor volta'),
        h('div', { className: 'stat-value' }, formatLapTime(best.lap_time_s))),
      h('div', { className: 'stat' }, h('div', { className: 'stat-label' }, 'Volta teórica'), theoretical),
      stat('Voltas', formatCount(g.laps.length)),
      stat('Última', formatDate(newest[0].created_at), 'stat-date')),
    g.laps.length > 1 ? chart : null,
    h('table', { className: 'pilot-laps' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Data'), h('th', { className: 'num' }, 'Tempo'),
        h('th', { className: 'num' }, 'Para a melhor'), h('th', { className: 'num' }, 'Vel. máxima'), h('th', {}))),
      h('tbody', {}, newest.map((lap) => h('tr', { dataset: { lapId: String(lap.id) } },
        h('td', { className: 'nowrap' }, formatDate(lap.created_at)),
        h('td', { className: 'num' }, h('a', { href: lapLink(lap.id) }, formatLapTime(lap.lap_time_s))),
        h('td', { className: 'num gap' }, lap.id === best.id ? '★' : formatGap(lap.lap_time_s - best.lap_time_s)),
        h('td', { className: 'num' }, formatSpeed(lap.max_speed_kmh)),
        h('td', { className: 'num' }, lap.id === best.id ? '' : h('a', { href: compareLink(best.id, lap.id) }, 'Comparar com a melhor')))))));
  later.push(async (isCurrent, disposers) => {
    if (g.laps.length > 1) disposers.push(historyChart(chart, g.laps));
    try {
      const tb = await api.theoreticalBest({ track: g.track, car: g.car, pilot: name });
      if (isCurrent()) theoretical.textContent = formatLapTime(tb.theoretical_best_s);
    } catch {
      if (isCurrent()) theoretical.textContent = '—';
    }
  });
  return card;
}

export async function renderProfile(root, ctx, name, token) {
  const data = await api.pilot(name);
  if (!ctx.current(token)) return undefined;
  const groups = group(data.laps);
  root.append(h('div', { className: 'view-header' }, h('div', {},
    h('a', { className: 'back', href: homeLink() }, `← ${ctx.league || 'Liga'}`),
    h('h1', { id: 'pilot-name' }, data.pilot),
    h('p', { className: 'subtitle' }, data.laps.length
      ? `${plural(data.laps.length, 'volta', 'voltas')} · ${plural(groups.length, 'pista e carro', 'pistas e carros')}`
      : 'Perfil do piloto'))));
  if (!data.laps.length) {
    root.append(emptyState('Nenhuma volta ainda', `${data.pilot} ainda não enviou voltas a esta liga.`));
    ctx.mount(root);
    return undefined;
  }
  const later = [];
  root.append(...groups.map((g) => trackCarCard(data.pilot, g, later)));
  ctx.mount(root);
  const disposers = [];
  await Promise.all(later.map((run) => run(() => ctx.current(token), disposers)));
  return () => disposers.forEach((d) => d());
}
