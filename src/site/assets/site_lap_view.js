// One lap of the league: its figures, speed and pedals by distance with the pedal events, the
// other traces, its corners and events, the lap as a reference file, and a comparison with any
// lap of the same track and car.
import { api } from './api.js';
import {
  COLORS, ChartSet, cornerRange, lineChart, percentTicks, percentValue, speedValue, zoomGroup,
} from './charts.js';
import {
  formatCount, formatDate, formatDistance, formatLapTime, formatPercent, formatSpeed,
} from './format.js';
import { compareLink, homeLink, pilotLink } from './links.js';
import { tracesSection } from './traces.js';
import { cornerPicker, trackMap } from './track_map.js';
import { hasVerdicts, verdictCells, verdictHeads } from './verdicts.js';
import { cornerRows, h, option, stat } from './ui.js';

function chartCard(title, legend) {
  const plot = h('div', { className: 'chart' });
  const card = h('section', { className: 'card chart-card' },
    h('div', { className: 'card-head' }, h('h2', {}, title), legend || null), plot);
  return { card, plot };
}

// The lap's corners; against the league's fastest lap of its track and car, the time lost at
// each and why.
function cornerList(corners, zoomTo) {
  const compared = hasVerdicts(corners);
  const { whole, body } = cornerRows(corners, zoomTo, (c) => [
    h('td', { className: 'corner-name' }, c.name),
    h('td', { className: 'num muted' }, `${Math.round(c.start_m)}–${Math.round(c.end_m)} m`),
    h('td', { className: 'num' }, formatSpeed(c.entry_speed_kmh)),
    h('td', { className: 'num corner-min' }, formatSpeed(c.min_speed_kmh)),
    h('td', { className: 'num' }, formatSpeed(c.exit_speed_kmh)),
    ...(compared ? verdictCells(c) : []),
  ]);
  return h('section', { className: 'card corner-card', id: 'corner-list' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Curvas'), whole),
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {},
        h('th', {}, 'Curva'), h('th', { className: 'num' }, 'Trecho'),
        h('th', { className: 'num' }, 'Entrada'), h('th', { className: 'num' }, 'Mínima'),
        h('th', { className: 'num' }, 'Saída'), ...(compared ? verdictHeads('líder') : []))),
      body));
}

function eventsCard(events) {
  return h('section', { className: 'card', id: 'events' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Eventos de pedal')),
    events.length
      ? h('table', { className: 'events' },
        h('thead', {}, h('tr', {}, h('th', {}, 'Evento'), h('th', { className: 'num' }, 'Distância'),
          h('th', { className: 'num' }, 'Tempo'), h('th', { className: 'num' }, 'Velocidade'),
          h('th', { className: 'num' }, 'Acelerador'), h('th', { className: 'num' }, 'Freio'))),
        h('tbody', {}, events.map((e) => h('tr', {},
          h('td', {}, h('span', { className: 'event-chip', dataset: { kind: e.kind } }, e.label)),
          h('td', { className: 'num' }, `${Math.round(e.distance_m)} m`),
          h('td', { className: 'num' }, `${e.time_s.toFixed(2)} s`),
          h('td', { className: 'num' }, formatSpeed(e.speed_kmh)),
          h('td', { className: 'num' }, formatPercent(e.throttle)),
          h('td', { className: 'num' }, formatPercent(e.brake))))))
      : h('p', { className: 'muted pad' }, 'Nenhum evento registrado nesta volta.'));
}

function eventLegend(events) {
  const kinds = [...new Map(events.map((e) => [e.kind, e.label])).entries()];
  return h('div', { className: 'event-legend' }, kinds.map(([kind, label]) =>
    h('span', { className: 'legend-item' }, h('span', { className: 'legend-swatch', dataset: { kind } }), label)));
}

export async function renderSiteLap(root, ctx, lapId, token) {
  const lap = await api.lap(lapId);
  if (!ctx.current(token)) return undefined;
  const s = lap.summary;
  const samples = lap.samples;
  let others = [];
  try {
    others = (await api.laps({ near: s.id })).filter((l) => String(l.id) !== s.id);
  } catch {
    others = [];
  }
  if (!ctx.current(token)) return undefined;

  const compareSelect = h('select', { className: 'input', attrs: { 'aria-label': 'Comparar com' } },
    option('', others.length ? 'Comparar com…' : 'Nenhuma outra volta desta pista e carro'),
    others.map((l) => option(String(l.id),
      `${formatLapTime(l.lap_time_s)} · ${l.pilot} · ${formatDate(l.created_at)}`)));
  const compareButton = h('button', {
    className: 'btn btn-primary', type: 'button', disabled: true,
    onclick: () => ctx.go(compareLink(s.id, compareSelect.value)),
  }, 'Comparar');
  compareSelect.addEventListener('change', () => { compareButton.disabled = !compareSelect.value; });

  const downloads = h('div', { className: 'export-buttons' },
    h('a', {
      className: 'btn btn-primary', href: api.referenceUrl(s.id), download: '',
      dataset: { action: 'reference' },
      title: 'O arquivo de referência da volta: guarde-o em laps/ do Pistaro para correr contra ela',
    }, 'Baixar como referência'),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id), download: '',
      dataset: { action: 'export-csv' }, title: 'Uma linha por amostra, separada por vírgulas',
    }, 'Exportar CSV'));

  const header = h('div', { className: 'view-header' },
    h('div', {},
      h('a', { className: 'back', href: homeLink() }, `← ${ctx.league || 'Liga'}`),
      h('h1', {}, s.track || '—', h('span', { className: 'title-sep' }, ' · '), s.car || '—'),
      h('p', { className: 'subtitle' }, 'Volta de ', h('a', { href: pilotLink(s.pilot_id), id: 'lap-pilot' }, s.pilot_id))),
    h('div', { className: 'header-actions header-actions-wrap' },
      h('div', { className: 'header-actions' }, downloads),
      h('div', { className: 'header-actions compare-with' }, compareSelect, compareButton)));

  const lastDistance = samples.distance_m.length ? samples.distance_m[samples.distance_m.length - 1] : NaN;
  const stats = h('div', { className: 'stats' },
    stat('Tempo', formatLapTime(s.lap_time_s), 'stat-main'),
    stat('Piloto', s.pilot_id),
    stat('Vel. máxima', formatSpeed(s.max_speed_kmh)),
    stat('Distância', formatDistance(lastDistance)),
    stat('Amostras', formatCount(s.sample_count)),
    stat('Eventos', formatCount(s.event_count)),
    stat('Data', formatDate(s.created_at), 'stat-date'));

  const speed = chartCard('Velocidade');
  const pedals = chartCard('Acelerador e freio', lap.events.length ? eventLegend(lap.events) : null);
  const charts = new ChartSet();
  const group = `lap-${s.id}`;
  const x = samples.distance_m;
  const corners = Array.isArray(lap.corners) ? lap.corners : [];
  const cornerState = { focus: null };
  const zoomTo = (corner) => {
    cornerState.focus = corner ? corner.name : null;
    if (corner) zoomGroup(group, ...cornerRange(corner));
    else zoomGroup(group);
  };
  speed.card.id = 'chart-speed';
  root.append(header, stats, trackMap({
    distance: x, x: samples.x_m, z: samples.z_m, corners, onCorner: cornerPicker(root, '#corner-list', zoomTo),
  }), speed.card, pedals.card);
  root.append(tracesSection({
    x, charts, group, corners, cornerState,
    channels: (k) => [samples[k]],
    series: (value) => [{ label: 'Volta', stroke: COLORS.speed, width: 1.6, value }],
  }));
  if (corners.length) root.append(cornerList(corners, zoomTo));
  root.append(eventsCard(lap.events));
  ctx.mount(root);

  charts.add(lineChart(speed.plot, {
    corners, cornerState,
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
    height: 200, yRange: [0, 1.02], yTicks: percentTicks, events: lap.events, group, corners, cornerState,
  }));
  return () => charts.dispose();
}
