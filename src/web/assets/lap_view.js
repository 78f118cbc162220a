// One lap: its figures, speed and pedals against distance with the events marked, the events.
import { api } from './api.js';
import {
  COLORS, ChartSet, lineChart, percentTicks, percentValue, speedValue,
} from './charts.js';
import {
  formatCount, formatDate, formatDistance, formatLapTime, formatPercent, formatSpeed,
} from './format.js';
import { h, option, stat } from './ui.js';

function chartCard(title, legend) {
  const plot = h('div', { className: 'chart' });
  const card = h('section', { className: 'card chart-card' },
    h('div', { className: 'card-head' }, h('h2', {}, title), legend || null), plot);
  return { card, plot };
}

function eventLegend(events) {
  const kinds = [...new Map(events.map((e) => [e.kind, e.label])).entries()];
  return h('div', { className: 'event-legend' }, kinds.map(([kind, label]) =>
    h('span', { className: 'legend-item' },
      h('span', { className: 'legend-swatch', dataset: { kind } }), label)));
}

export async function renderLap(root, ctx, lapId, token) {
  const [lap, all] = await Promise.all([api.lap(lapId), api.laps()]);
  if (!ctx.current(token)) return undefined;
  const s = lap.summary;
  const samples = lap.samples;
  const others = all.filter((l) => l.track === s.track && l.id !== s.id);

  const compareSelect = h('select', { className: 'input', attrs: { 'aria-label': 'Comparar com' } },
    option('', others.length ? 'Escolha uma volta…' : 'Nenhuma outra volta nesta pista'),
    others.map((l) => option(l.id,
      `${formatLapTime(l.lap_time_s)} · ${ctx.pilotName(l.pilot_id)} · ${l.car} · ${formatDate(l.created_at)}`)));
  const compareButton = h('button', {
    className: 'btn btn-primary', type: 'button', disabled: true,
    onclick: () => ctx.go(`#/comparar/${encodeURIComponent(s.id)}/${encodeURIComponent(compareSelect.value)}`),
  }, 'Comparar');
  compareSelect.addEventListener('change', () => { compareButton.disabled = !compareSelect.value; });

  const header = h('div', { className: 'view-header' },
    h('div', {},
      h('a', { className: 'back', href: '#/voltas' }, '← Voltas'),
      h('h1', {}, s.track || '—', h('span', { className: 'title-sep' }, ' · '), s.car || '—'),
      h('p', { className: 'subtitle' }, s.label)),
    h('div', { className: 'header-actions compare-with' }, compareSelect, compareButton));

  const lastDistance = samples.distance_m.length ? samples.distance_m[samples.distance_m.length - 1] : NaN;
  const stats = h('div', { className: 'stats' },
    stat('Tempo', formatLapTime(s.lap_time_s), 'stat-main'),
    stat('Piloto', ctx.pilotName(s.pilot_id)),
    stat('Vel. máxima', formatSpeed(s.max_speed_kmh)),
    stat('Distância', formatDistance(lastDistance)),
    stat('Amostras', formatCount(s.sample_count)),
    stat('Eventos', formatCount(s.event_count)),
    stat('Data', formatDate(s.created_at), 'stat-date'));

  const speed = chartCard('Velocidade');
  const pedals = chartCard('Acelerador e freio', lap.events.length ? eventLegend(lap.events) : null);
  const eventsCard = h('section', { className: 'card' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Eventos de pedal')),
    lap.events.length
      ? h('table', { className: 'events' },
        h('thead', {}, h('tr', {}, h('th', {}, 'Evento'), h('th', { className: 'num' }, 'Distância'),
          h('th', { className: 'num' }, 'Tempo'), h('th', { className: 'num' }, 'Velocidade'),
          h('th', { className: 'num' }, 'Acelerador'), h('th', { className: 'num' }, 'Freio'))),
        h('tbody', {}, lap.events.map((e) => h('tr', {},
          h('td', {}, h('span', { className: 'event-chip', dataset: { kind: e.kind } }, e.label)),
          h('td', { className: 'num' }, `${Math.round(e.distance_m)} m`),
          h('td', { className: 'num' }, `${e.time_s.toFixed(2)} s`),
          h('td', { className: 'num' }, formatSpeed(e.speed_kmh)),
          h('td', { className: 'num' }, formatPercent(e.throttle)),
          h('td', { className: 'num' }, formatPercent(e.brake))))))
      : h('p', { className: 'muted pad' }, 'Nenhum evento registrado nesta volta.'));

  root.append(header, stats, speed.card, pedals.card, eventsCard);
  ctx.mount(root);

  const charts = new ChartSet();
  const group = `lap-${s.id}`;
  const x = samples.distance_m;
  charts.add(lineChart(speed.plot, {
    data: [x, samples.speed_kmh],
    series: [{ label: 'Velocidade', stroke: COLORS.speed, width: 2, fill: 'rgba(96, 180, 255, 0.08)', value: speedValue }],
    height: 230, events: lap.events, group,
  }));
  charts.add(lineChart(pedals.plot, {
    data: [x, samples.throttle, samples.brake],
    series: [
      { label: 'Acelerador', stroke: COLORS.reference, fill: 'rgba(56, 214, 120, 0.10)', value: percentValue },
      { label: 'Freio', stroke: COLORS.live, fill: 'rgba(255, 72, 72, 0.12)', value: percentValue },
    ],
    height: 200, yRange: [0, 1.02], yTicks: percentTicks, events: lap.events, group,
  }));
  return () => charts.dispose();
}
