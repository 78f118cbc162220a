// Two laps of one track: the running time delta and the three channels overlaid by distance.
import { api } from './api.js';
import {
  COLORS, ChartSet, cornerRange, deltaValue, lineChart, percentTicks, percentValue, signedValue, speedValue,
  zoomGroup,
} from './charts.js';
import { formatDate, formatGap, formatLapTime } from './format.js';
import { motecButtons } from './lap_view.js';
import { compareLink, lapLink } from './links.js';
import { tracesSection } from './traces.js';
import { cornerPicker, trackMap } from './track_map.js';
import { cornerRows, emptyState, h, option } from './ui.js';

const byText = (a, b) => a.localeCompare(b, 'pt-BR', { sensitivity: 'base' });

function describe(ctx, lap) {
  return `${formatLapTime(lap.lap_time_s)} · ${ctx.pilotName(lap.pilot_id)} · ${lap.car || '—'} · ${formatDate(lap.created_at)}`;
}

function picker(ctx, all, aId, bId) {
  const lapA = all.find((l) => l.id === aId);
  let track = lapA ? lapA.track : '';
  const tracks = [...new Set(all.map((l) => l.track).filter(Boolean))].sort(byText);
  if (!track && tracks.length) track = tracks[0];

  const trackSelect = h('select', { className: 'input', dataset: { role: 'track' } },
    tracks.map((t) => option(t, t, t === track)));
  const selA = h('select', { className: 'input', dataset: { role: 'a' } });
  const selB = h('select', { className: 'input', dataset: { role: 'b' } });
  const go = h('button', { className: 'btn btn-primary', type: 'button' }, 'Comparar');

  const fill = (sel, value, fallbackIndex) => {
    const laps = all.filter((l) => l.track === trackSelect.value)
      .sort((x, y) => (x.lap_time_s || Infinity) - (y.lap_time_s || Infinity));
    sel.replaceChildren(...laps.map((l) => option(l.id, describe(ctx, l))));
    if (laps.some((l) => l.id === value)) sel.value = value;
    else if (laps[fallbackIndex]) sel.value = laps[fallbackIndex].id;
  };
  const update = () => { go.disabled = !selA.value || !selB.value || selA.value === selB.value; };
  fill(selA, aId, 0);
  fill(selB, bId, 1);
  update();
  trackSelect.addEventListener('change', () => { fill(selA, '', 0); fill(selB, '', 1); update(); });
  selA.addEventListener('change', update);
  selB.addEventListener('change', update);
  go.addEventListener('click', () => ctx.go(compareLink(selA.value, selB.value)));
  const swap = h('button', {
    className: 'btn btn-ghost btn-icon', type: 'button', title: 'Inverter A e B',
    attrs: { 'aria-label': 'Inverter A e B' },
    onclick: () => {
      if (selA.value && selB.value) ctx.go(compareLink(selB.value, selA.value));
    },
  }, '⇄');

  return h('div', { className: 'card picker' },
    h('label', { className: 'field' }, h('span', { className: 'field-label' }, 'Pista'), trackSelect),
    h('label', { className: 'field field-wide' },
      h('span', { className: 'field-label' }, h('span', { className: 'dot dot-a' }), 'Volta A (referência)'), selA),
    swap,
    h('label', { className: 'field field-wide' },
      h('span', { className: 'field-label' }, h('span', { className: 'dot dot-b' }), 'Volta B'), selB),
    go);
}

function lapCard(ctx, lap, role) {
  return h('a', { className: `card lap-card lap-card-${role}`, href: lapLink(lap.id) },
    h('div', { className: 'lap-card-role' }, role === 'a' ? 'A · referência' : 'B'),
    h('div', { className: 'lap-card-time' }, formatLapTime(lap.lap_time_s)),
    h('div', { className: 'lap-card-meta' }, ctx.pilotName(lap.pilot_id)),
    h('div', { className: 'lap-card-meta muted' }, `${lap.car || '—'} · ${formatDate(lap.created_at)}`));
}

// Signed differences of B against A; a missing figure (no braking in one lap) is a dash.
const signed = (value, unit, decimals = 0) => (Number.isFinite(value)
  ? `${value > 0 ? '+' : value < 0 ? '−' : '±'}${Math.abs(value).toFixed(decimals)} ${unit}` : '—');

const timeClass = (t) => (t > 0.0005 ? 'loss' : t < -0.0005 ? 'gain' : '');

// The incidents of a segment, "rodada · B", as tags beside its name.
function incidentTags(segment) {
  return [['a', 'A'], ['b', 'B']].filter(([side]) => segment[`incident_${side}`])
    .map(([side, lap]) => h('span', { className: 'incident-tag', dataset: { lap: side } },
      `${segment[`incident_${side}`]} · ${lap}`));
}

// Where B loses time to A, stretch by stretch (each corner with the straight after it), the
// largest loss first; the rows add up to the final gap, shown below them. A row zooms every chart
// to its stretch; "Volta inteira" shows the whole lap again. Answers without segments list the
// corners alone.
function cornerTable(cmp, zoomTo) {
  const corners = Array.isArray(cmp.corners) ? cmp.corners : [];
  const segments = Array.isArray(cmp.segments) && cmp.segments.length ? cmp.segments : null;
  const byName = new Map(corners.map((c) => [c.name, c]));
  const source = segments || corners;
  const rows = [...source].sort((x, y) => (y.time_delta_s ?? -Infinity) - (x.time_delta_s ?? -Infinity));
  const { whole, body } = cornerRows(rows, zoomTo, (row) => {
    const t = row.time_delta_s;
    const c = byName.get(row.name) || {};
    const cells = [
      h('td', { className: 'corner-name' }, row.name, ...(segments ? incidentTags(row) : [])),
      h('td', { className: `num ${timeClass(t)}` }, formatGap(t)),
    ];
    if (segments) {
      cells.push(h('td', { className: 'num muted' },
        Number.isFinite(row.corner_time_delta_s) ? formatGap(row.corner_time_delta_s) : '—'));
    }
    cells.push(
      h('td', { className: 'num' }, signed(c.brake_point_diff_m, 'm')),
      h('td', { className: 'num' }, signed(c.min_speed_diff_kmh, 'km/h', 1)),
      h('td', { className: 'num' }, signed(c.throttle_on_diff_m, 'm')),
      h('td', { className: 'num' }, signed(c.exit_speed_diff_kmh, 'km/h', 1)),
      h('td', { className: 'verdict', dataset: { role: 'verdict' } }, c.verdict ? c.verdict.text : '—'));
    return cells;
  }, (row) => `${Math.round(row.start_m)}–${Math.round(row.end_m)} m · clique para ampliar`);
  const total = source.reduce((sum, row) => sum + (Number.isFinite(row.time_delta_s) ? row.time_delta_s : 0), 0);
  const head = [h('th', {}, segments ? 'Trecho' : 'Curva'), h('th', { className: 'num' }, 'Tempo')];
  if (segments) head.push(h('th', { className: 'num', title: 'Só da frenagem à saída da curva' }, 'Na curva'));
  head.push(
    h('th', { className: 'num' }, 'Ponto de frenagem'), h('th', { className: 'num' }, 'Vel. mínima'),
    h('th', { className: 'num' }, 'Acelerador'), h('th', { className: 'num' }, 'Vel. de saída'),
    h('th', { title: 'O principal motivo da diferença na curva' }, 'Por quê'));
  return h('section', { className: 'card corner-card', id: 'corner-table' },
    h('div', { className: 'card-head' },
      h('h2', {}, 'Onde você perde tempo'),
      h('span', { className: 'card-note' },
        segments
          ? 'B em relação a A · cada curva com a reta seguinte · tempo positivo: B perde · frenagem e acelerador positivos: B depois'
          : 'B em relação a A · tempo positivo: B perde · frenagem e acelerador positivos: B depois'),
      whole),
    h('table', { className: 'corners' },
      h('thead', {}, h('tr', {}, head)),
      body,
      segments
        ? h('tfoot', {}, h('tr', { dataset: { role: 'segments-total' } },
          h('td', {}, 'Total'),
          h('td', { className: `num ${timeClass(total)}`, dataset: { role: 'total' } }, formatGap(total)),
          h('td', { attrs: { colspan: String(head.length - 2) } })))
        : null));
}

function chartCard(title, note) {
  const plot = h('div', { className: 'chart' });
  return {
    plot,
    card: h('section', { className: 'card chart-card' },
      h('div', { className: 'card-head' }, h('h2', {}, title), note ? h('span', { className: 'card-note' }, note) : null),
      plot),
  };
}

export async function renderCompare(root, ctx, aId, bId, token) {
  const all = await api.laps();
  if (!ctx.current(token)) return undefined;
  const header = h('div', { className: 'view-header' }, h('div', {},
    h('h1', {}, 'Comparar voltas'),
    h('p', { className: 'subtitle' }, 'Duas voltas da mesma pista, lidas nas mesmas distâncias.')));
  if (all.length < 2) {
    root.append(header, emptyState('Poucas voltas', 'São necessárias pelo menos duas voltas para comparar.'));
    ctx.mount(root);
    return undefined;
  }
  root.append(header, picker(ctx, all, aId, bId));
  if (!aId || !bId) {
    root.append(emptyState('Escolha duas voltas', 'Selecione a pista e as voltas A e B acima.'));
    ctx.mount(root);
    return undefined;
  }

  const cmp = await api.compare(aId, bId);
  if (!ctx.current(token)) return undefined;
  const gap = cmp.final_gap_s;
  const gapClass = gap > 0 ? 'gap-behind' : gap < 0 ? 'gap-ahead' : '';
  const gapText = gap > 0 ? 'B mais lenta que A' : gap < 0 ? 'B mais rápida que A' : 'Empate';
  root.append(h('div', { className: 'lap-cards' },
    lapCard(ctx, cmp.a, 'a'),
    lapCard(ctx, cmp.b, 'b'),
    h('div', { className: `card lap-card lap-card-gap ${gapClass}`, dataset: { role: 'final-gap' } },
      h('div', { className: 'lap-card-role' }, 'Diferença final'),
      h('div', { className: 'lap-card-time' }, formatGap(gap)),
      h('div', { className: 'lap-card-meta' }, gapText))));
  root.append(h('div', { className: 'export-buttons motec-exports', dataset: { role: 'motec-exports' } },
    ...motecButtons(cmp.a.id, 'A'), ...motecButtons(cmp.b.id, 'B')));

  if (cmp.distance_m.length < 2) {
    root.append(emptyState('Sem trecho em comum', 'As duas voltas não cobrem as mesmas distâncias.'));
    ctx.mount(root);
    return undefined;
  }
  const corners = Array.isArray(cmp.corners) ? cmp.corners : [];
  const charts = new ChartSet();
  const group = `cmp-${aId}-${bId}`;
  const cornerState = { focus: null };
  const zoomTo = (corner) => {
    cornerState.focus = corner ? corner.name : null;
    if (corner) zoomGroup(group, ...cornerRange(corner));
    else zoomGroup(group);
  };

  const delta = chartCard('Delta de tempo', 'B − A · acima de zero: B atrás');
  const speed = chartCard('Velocidade');
  const throttle = chartCard('Acelerador');
  const brake = chartCard('Freio');
  delta.card.id = 'chart-delta';
  speed.card.id = 'chart-speed';
  root.append(trackMap({
    distance: cmp.distance_m, x: cmp.x_m, z: cmp.z_m, delta: cmp.delta_s, corners,
    onCorner: cornerPicker(root, '#corner-table', zoomTo), title: 'Mapa da pista · onde B ganha e perde',
    missing: 'Sem mapa da pista: as voltas foram gravadas sem as posições do carro.',
  }));
  if (corners.length || (Array.isArray(cmp.segments) && cmp.segments.length)) root.append(cornerTable(cmp, zoomTo));
  root.append(delta.card, speed.card, throttle.card, brake.card);

  const x = cmp.distance_m;
  const pair = (value, fills) => [
    { label: 'A', stroke: COLORS.reference, width: 2.4, value, fill: fills ? 'rgba(56, 214, 120, 0.07)' : undefined },
    { label: 'B', stroke: COLORS.live, width: 1.4, value },
  ];
  const hasTraces = ['gear', 'rpm', 'steering'].every((k) =>
    Array.isArray(cmp[`a_${k}`]) && Array.isArray(cmp[`b_${k}`]));
  if (hasTraces) {
    root.append(tracesSection({
      x, charts, group, corners, cornerState,
      channels: (k) => [cmp[`a_${k}`], cmp[`b_${k}`]],
      series: (value) => pair(value, false),
    }));
  }
  ctx.mount(root);

  const common = { group, corners, cornerState };
  charts.add(lineChart(delta.plot, {
    ...common,
    data: [x, cmp.delta_s],
    series: [{ label: 'Delta', stroke: COLORS.accent, width: 2, fill: 'rgba(255, 122, 26, 0.10)', value: deltaValue }],
    height: 190, showZero: true, yFormat: signedValue,
  }));
  charts.add(lineChart(speed.plot, {
    ...common,
    data: [x, cmp.a_speed_kmh, cmp.b_speed_kmh], series: pair(speedValue, false), height: 220,
  }));
  charts.add(lineChart(throttle.plot, {
    ...common,
    data: [x, cmp.a_throttle, cmp.b_throttle], series: pair(percentValue, true),
    height: 150, yRange: [0, 1.02], yTicks: percentTicks,
  }));
  charts.add(lineChart(brake.plot, {
    ...common,
    data: [x, cmp.a_brake, cmp.b_brake], series: pair(percentValue, true),
    height: 150, yRange: [0, 1.02], yTicks: percentTicks,
  }));
  return () => charts.dispose();
}
