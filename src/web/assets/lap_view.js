// One lap: its figures, speed and pedals against distance with the events marked, the events.
import { api } from './api.js';
import { formatDate, formatLapTime } from './format.js';
import {
  compareWith, cornerList, eventsCard, lapCharts, lapMap, lapStats,
} from './lap_parts.js';
import { leagueReferenceButton } from './league.js';
import { confirmAction, h, showError, toast } from './ui.js';

// "Usar como referência": makes this lap the overlay's reference of its track and car; show()
// redraws it when another reference takes its place.
function referenceButton(ctx, s, isReference, token) {
  const button = h('button', {
    className: 'btn btn-ghost', type: 'button', dataset: { action: 'reference' },
  });
  const show = (current) => {
    button.textContent = current ? '★ Referência atual' : 'Usar como referência';
    button.disabled = current;
    button.title = current
      ? `O overlay corre contra esta volta em ${s.track} · ${s.car}.`
      : `Grava esta volta como referência de ${s.track} · ${s.car} para o overlay.`;
  };
  show(isReference);
  button.addEventListener('click', async () => {
    const ok = await confirmAction('Usar como referência',
      `A volta ${formatLapTime(s.lap_time_s)} (${ctx.pilotName(s.pilot_id)}) passa a ser a referência de ${s.track || '—'} · ${s.car || '—'}. Na próxima sessão o overlay compara contra ela.`,
      'Usar como referência', false);
    if (!ok) return;
    try {
      await api.setReference(s.id);
      if (!ctx.current(token)) return;
      show(true);
      toast(`Referência de ${s.track || '—'} · ${s.car || '—'} atualizada.`);
    } catch (error) {
      showError(error);
    }
  });
  return { button, show };
}

// The lap's MoTeC i2 files, one link each: the log (.ld) and its lap markers (.ldx), which i2
// reads from beside the log. `which` ("A", "B") names the lap where a page shows two.
export function motecButtons(id, which = '') {
  const suffix = which ? `-${which.toLowerCase()}` : '';
  const of = which ? ` ${which}` : '';
  return [
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(id, 'ld'), download: '',
      dataset: { action: `export-ld${suffix}` },
      title: `Registro da volta${of} para o MoTeC i2, com os canais a 60 Hz`,
    }, `MoTeC${of} .ld`),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(id, 'ldx'), download: '',
      dataset: { action: `export-ldx${suffix}` },
      title: `Marcadores da volta${of} para o MoTeC i2 · guarde ao lado do .ld`,
    }, `MoTeC${of} .ldx`),
  ];
}

function exportButtons(s) {
  return h('div', { className: 'export-buttons' },
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id, 'csv'), download: '',
      dataset: { action: 'export-csv' }, title: 'Uma linha por amostra, separada por vírgulas',
    }, 'Exportar CSV'),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(s.id, 'json'), download: '',
      dataset: { action: 'export-json' }, title: 'O documento da volta, como gravado',
    }, 'Exportar JSON'),
    ...motecButtons(s.id));
}

function lapHeader(ctx, s, all, others, token) {
  const listed = all.find((l) => l.id === s.id);
  const reference = referenceButton(ctx, s, Boolean(listed && listed.is_reference), token);
  return h('div', { className: 'view-header' },
    h('div', {},
      h('a', { className: 'back', href: '#/voltas' }, '← Voltas'),
      h('h1', {}, s.track || '—', h('span', { className: 'title-sep' }, ' · '), s.car || '—'),
      h('p', { className: 'subtitle' }, s.label)),
    h('div', { className: 'header-actions header-actions-wrap' },
      h('div', { className: 'header-actions' }, reference.button,
        leagueReferenceButton(s.track, s.car, () => reference.show(false)), exportButtons(s)),
      compareWith(ctx, s, others, {
        choose: 'Escolha uma volta…',
        none: 'Nenhuma outra volta nesta pista',
        describe: (l) => `${formatLapTime(l.lap_time_s)} · ${ctx.pilotName(l.pilot_id)} · ${l.car} · ${formatDate(l.created_at)}`,
      })));
}

export async function renderLap(root, ctx, lapId, token) {
  const [lap, all] = await Promise.all([api.lap(lapId), api.laps()]);
  if (!ctx.current(token)) return undefined;
  const s = lap.summary;
  const others = all.filter((l) => l.track === s.track && l.id !== s.id);

  const charts = lapCharts(lap);
  root.append(lapHeader(ctx, s, all, others, token), lapStats(s, lap.samples, ctx.pilotName(s.pilot_id)),
    lapMap(root, lap, charts.zoomTo), charts.speed.card, charts.pedals.card);
  const traces = charts.traces();
  if (traces) root.append(traces);
  const incidents = Array.isArray(lap.incidents) ? lap.incidents : [];
  if (charts.corners.length || incidents.length) root.append(cornerList(charts.corners, incidents, charts.zoomTo));
  root.append(eventsCard(lap.events));
  ctx.mount(root);
  charts.draw();
  return charts.dispose;
}
