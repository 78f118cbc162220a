// One lap of the league: its figures, speed and pedals by distance with the pedal events, the
// other traces, its corners and events, the lap as a reference file, and a comparison with any
// lap of the same track and car.
import { api } from './api.js';
import { formatDate, formatLapTime } from './format.js';
import {
  compareWith, cornerList, eventsCard, lapCharts, lapMap, lapStats,
} from './lap_parts.js';
import { homeLink, pilotLink } from './links.js';
import { motecButtons } from './motec_buttons.js';
import { h } from './ui.js';

function downloads(s) {
  return h('div', { className: 'export-buttons' },
    h('a', {
      className: 'btn btn-primary', href: api.referenceUrl(s.id), download: '',
      dataset: { action: 'reference' },
      title: 'O arquivo de referência da volta: guarde-o em laps/ do Pistaro para correr contra ela',
    }, 'Baixar como referência'),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id), download: '',
      dataset: { action: 'export-csv' }, title: 'Uma linha por amostra, separada por vírgulas',
    }, 'Exportar CSV'),
    ...motecButtons(s.id));
}

function lapHeader(ctx, s, others) {
  return h('div', { className: 'view-header' },
    h('div', {},
      h('a', { className: 'back', href: homeLink() }, `← ${ctx.league || 'Liga'}`),
      h('h1', {}, s.track || '—', h('span', { className: 'title-sep' }, ' · '), s.car || '—'),
      h('p', { className: 'subtitle' }, 'Volta de ', h('a', { href: pilotLink(s.pilot_id), id: 'lap-pilot' }, s.pilot_id))),
    h('div', { className: 'header-actions header-actions-wrap' },
      h('div', { className: 'header-actions' }, downloads(s)),
      compareWith(ctx, s, others, {
        choose: 'Comparar com…',
        none: 'Nenhuma outra volta desta pista e carro',
        describe: (l) => `${formatLapTime(l.lap_time_s)} · ${l.pilot} · ${formatDate(l.created_at)}`,
      })));
}

export async function renderSiteLap(root, ctx, lapId, token) {
  const lap = await api.lap(lapId);
  if (!ctx.current(token)) return undefined;
  const s = lap.summary;
  let others = [];
  try {
    others = (await api.laps({ near: s.id })).filter((l) => String(l.id) !== s.id);
  } catch {
    others = [];
  }
  if (!ctx.current(token)) return undefined;

  const charts = lapCharts(lap);
  root.append(lapHeader(ctx, s, others), lapStats(s, lap.samples, s.pilot_id),
    lapMap(root, lap, charts.zoomTo), charts.speed.card, charts.pedals.card);
  const traces = charts.traces();
  if (traces) root.append(traces);
  // The corners are measured against the league's fastest lap of the track and car.
  if (charts.corners.length) root.append(cornerList(charts.corners, [], charts.zoomTo, 'líder'));
  root.append(eventsCard(lap.events, 'events'));
  ctx.mount(root);
  charts.draw();
  return charts.dispose;
}
