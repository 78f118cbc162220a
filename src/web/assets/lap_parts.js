// The parts of one lap's page that the panel and the league site share: its figures, the speed
// and pedal charts with the other traces, the corners, the pedal events and the choice of a lap
// to compare with. Each page adds its own header and actions; './links.js' is each page's own
// (the panel's hash addresses, the site's paths).
import {
  COLORS, ChartSet, cornerRange, lineChart, percentTicks, percentValue, speedValue, zoomGroup,
} from './charts.js';
import {
  formatCount, formatDate, formatDistance, formatLapTime, formatPercent, formatSpeed,
} from './format.js';
import { compareLink } from './links.js';
import { tracesSection } from './traces.js';
import { cornerPicker, trackMap } from './track_map.js';
import { hasVerdicts, verdictCells, verdictHeads } from './verdicts.js';
import { cornerRows, h, option, stat } from './ui.js';

export function chartCard(title, legend) {
  const plot = h('div', { className: 'chart' });
  const card = h('section', { className: 'card chart-card' },
    h('div', { className: 'card-head' }, h('h2', {}, title), legend || null), plot);
  return { card, plot };
}

// The lap's corners in track order with the speeds that tell how each was taken and, when the
// answer compares them with a lap they are measured `against` (the reference, the league's
// leader), the time lost at each and why; a row zooms the charts to its corner. Spins and offs
// are listed below them: they are no corners.
export function cornerList(corners, incidents, zoomTo, against = 'referência') {
  const compared = hasVerdicts(corners);
  const { whole, body } = cornerRows(corners, zoomTo, (c) => [
    h('td', { className: 'corner-name' }, c.name),
    h('td', { className: 'num muted' }, `${Math.round(c.start_m)}–${Math.round(c.end_m)} m`),
    h('td', { className: 'num' }, formatSpeed(c.entry_speed_kmh)),
    h('td', { className: 'num corner-min' }, formatSpeed(c.min_speed_kmh)),
    h('td', { className: 'num' }, formatSpeed(c.exit_speed_kmh)),
    ...(compared ? verdictCells(c) : []),
  ]);
  const incidentRows = incidents.map((x) => h('tr', { className: 'incident-row', dataset: { kind: x.kind } },
    h('td', {}, h('span', { className: 'incident-tag' }, x.label)),
    h('td', { className: 'num muted' }, `${Math.round(x.start_m)}–${Math.round(x.end_m)} m`),
    h('td', { className: 'num' }, formatSpeed(x.speed_before_kmh)),
    h('td', { className: 'num corner-min' }, formatSpeed(x.min_speed_kmh)),
    h('td', {})));
  return h('section', { className: 'card corner-card', id: 'corner-list' },
    h('div', { className: 'card-head' }, h('h2', {}, 'Curvas'), whole),
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {},
        h('th', {}, 'Curva'), h('th', { className: 'num' }, 'Trecho'),
        h('th', { className: 'num' }, 'Entrada'), h('th', { className: 'num' }, 'Mínima'),
        h('th', { className: 'num' }, 'Saída'), ...(compared ? verdictHeads(against) : []))),
      body,
      incidentRows.length ? h('tbody', { className: 'incidents' }, incidentRows) : null));
}

export function eventLegend(events) {
  const kinds = [...new Map(events.map((e) => [e.kind, e.label])).entries()];
  return h('div', { className: 'event-legend' }, kinds.map(([kind, label]) =>
    h('span', { className: 'legend-item' },
      h('span', { className: 'legend-swatch', dataset: { kind } }), label)));
}

export function eventsCard(events, id) {
  return h('section', { className: 'card', id },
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

// The lap's figures; `pilot` is the name each page shows for its pilot.
export function lapStats(s, samples, pilot) {
  const lastDistance = samples.distance_m.length ? samples.distance_m[samples.distance_m.length - 1] : NaN;
  return h('div', { className: 'stats' },
    stat('Tempo', formatLapTime(s.lap_time_s), 'stat-main'),
    stat('Piloto', pilot),
    stat('Vel. máxima', formatSpeed(s.max_speed_kmh)),
    stat('Distância', formatDistance(lastDistance)),
    stat('Amostras', formatCount(s.sample_count)),
    stat('Eventos', formatCount(s.event_count)),
    stat('Data', formatDate(s.created_at), 'stat-date'));
}

// The lap's track map; a corner of it does what its row of the corner list does.
export function lapMap(root, lap, zoomTo) {
  const samples = lap.samples;
  return trackMap({
    distance: samples.distance_m,
    x: samples.x_m,
    z: samples.z_m,
    corners: Array.isArray(lap.corners) ? lap.corners : [],
    onCorner: cornerPicker(root, '#corner-list', zoomTo),
  });
}

// The choice of another lap and the button that opens the comparison with it; `describe(lap)`
// is an entry's text.
export function compareWith(ctx, s, others, { choose, none, describe }) {
  const select = h('select', { className: 'input', attrs: { 'aria-label': 'Comparar com' } },
    option('', others.length ? choose : none),
    others.map((l) => option(String(l.id), describe(l))));
  const button = h('button', {
    className: 'btn btn-primary', type: 'button', disabled: true,
    onclick: () => ctx.go(compareLink(s.id, select.value)),
  }, 'Comparar');
  select.addEventListener('change', () => { button.disabled = !select.value; });
  return h('div', { className: 'header-actions compare-with' }, select, button);
}

// The lap's charts: the speed and pedal cards, the other traces and the corner zoom, sharing one
// zoom group. draw() fills the cards once they are on the page; dispose() lets them go.
export function lapCharts(lap) {
  const s = lap.summary;
  const samples = lap.samples;
  const charts = new ChartSet();
  const group = `lap-${s.id}`;
  const x = samples.distance_m;
  const corners = Array.isArray(lap.corners) ? lap.corners : [];
  const cornerState = { focus: null };
  const speed = chartCard('Velocidade');
  speed.card.id = 'chart-speed';
  const pedals = chartCard('Acelerador e freio', lap.events.length ? eventLegend(lap.events) : null);
  return {
    speed,
    pedals,
    corners,
    zoomTo(corner) {
      cornerState.focus = corner ? corner.name : null;
      if (corner) zoomGroup(group, ...cornerRange(corner));
      else zoomGroup(group);
    },
    // Gear, rpm and steering, when the lap has them.
    traces() {
      if (!['gear', 'rpm', 'steering'].every((k) => Array.isArray(samples[k]))) return null;
      return tracesSection({
        x, charts, group, corners, cornerState,
        channels: (k) => [samples[k]],
        series: (value) => [{
          label: 'Volta', stroke: COLORS.speed, width: 1.6, value,
        }],
      });
    },
    draw() {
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
        height: 200, yRange: [0, 1.02], yTicks: percentTicks, events: lap.events, group,
        corners, cornerState,
      }));
    },
    dispose: () => charts.dispose(),
  };
}
