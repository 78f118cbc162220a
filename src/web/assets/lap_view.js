// One lap: its figures, speed and pedals against distance with the events marked, the events.
import { api } from './api.js';
import {
  COLORS, ChartSet, cornerRange, lineChart, percentTicks, percentValue, speedValue, zoomGroup,
} from './charts.js';
import {
  formatCount, formatDate, formatDistance, formatLapTime, formatPercent, formatSpeed,
} from './format.js';
import { leagueReferenceButton } from './league.js';
import { compareLink } from './links.js';
import { tracesSection } from './traces.js';
import { cornerPicker, trackMap } from './track_map.js';
import { hasVerdicts, verdictCells, verdictHeads } from './verdicts.js';
import {
  confirmAction, cornerRows, h, option, showError, stat, toast,
} from './ui.js';

function chartCard(title, legend) {
  const plot = h('div', { className: 'chart' });
  const card = h('section', { className: 'card chart-card' },
    h('div', { className: 'card-head' }, h('h2', {}, title), legend || null), plot);
  return { card, plot };
}

// The lap's corners in track order with the speeds that tell how each was taken and, against the
// reference of its track and car, the time lost there and why; a row zooms the charts to its
// corner. Spins and offs are listed below them: they are no corners.
function cornerList(corners, incidents, zoomTo) {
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
        h('th', { className: 'num' }, 'Saída'), ...(compared ? verdictHeads('referência') : []))),
      body,
      incidentRows.length ? h('tbody', { className: 'incidents' }, incidentRows) : null));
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
    onclick: () => ctx.go(compareLink(s.id, compareSelect.value)),
  }, 'Comparar');
  compareSelect.addEventListener('change', () => { compareButton.disabled = !compareSelect.value; });

  const listed = all.find((l) => l.id === s.id);
  const referenceButton = h('button', {
    className: 'btn btn-ghost', type: 'button', dataset: { action: 'reference' },
  });
  const showReference = (isReference) => {
    referenceButton.textContent = isReference ? '★ Referência atual' : 'Usar como referência';
    referenceButton.disabled = isReference;
    referenceButton.title = isReference
      ? `O overlay corre contra esta volta em ${s.track} · ${s.car}.`
      : `Grava esta volta como referência de ${s.track} · ${s.car} para o overlay.`;
  };
  showReference(Boolean(listed && listed.is_reference));
  referenceButton.addEventListener('click', async () => {
    const ok = await confirmAction('Usar como referência',
      `A volta ${formatLapTime(s.lap_time_s)} (${ctx.pilotName(s.pilot_id)}) passa a ser a referência de ${s.track || '—'} · ${s.car || '—'}. Na próxima sessão o overlay compara contra ela.`,
      'Usar como referência', false);
    if (!ok) return;
    try {
      await api.setReference(s.id);
      if (!ctx.current(token)) return;
      showReference(true);
      toast(`Referência de ${s.track || '—'} · ${s.car || '—'} atualizada.`);
    } catch (error) {
      showError(error);
    }
  });
  const exports = h('div', { className: 'export-buttons' },
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id, 'csv'), download: '',
      dataset: { action: 'export-csv' }, title: 'Uma linha por amostra, separada por vírgulas',
    }, 'Exportar CSV'),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id, 'json'), download: '',
      dataset: { action: 'export-json' }, title: 'O documento da volta, como gravado',
    }, 'Exportar JSON'));

  const header = h('div', { className: 'view-header' },
    h('div', {},
      h('a', { className: 'back', href: '#/voltas' }, '← Voltas'),
      h('h1', {}, s.track || '—', h('span', { className: 'title-sep' }, ' · '), s.car || '—'),
      h('p', { className: 'subtitle' }, s.label)),
    h('div', { className: 'header-actions header-actions-wrap' },
      h('div', { className: 'header-actions' }, referenceButton,
        leagueReferenceButton(s.track, s.car, () => showReference(false)), exports),
      h('div', { className: 'header-actions compare-with' }, compareSelect, compareButton)));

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
  if (['gear', 'rpm', 'steering'].every((k) => Array.isArray(samples[k]))) {
    root.append(tracesSection({
      x, charts, group, corners, cornerState,
      channels: (k) => [samples[k]],
      series: (value) => [{
        label: 'Volta', stroke: COLORS.speed, width: 1.6, value,
      }],
    }));
  }
  const incidents = Array.isArray(lap.incidents) ? lap.incidents : [];
  if (corners.length || incidents.length) root.append(cornerList(corners, incidents, zoomTo));
  root.append(eventsCard);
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
    height: 200, yRange: [0, 1.02], yTicks: percentTicks, events: lap.events, group,
    corners, cornerState,
  }));
  return () => charts.dispose();
}
