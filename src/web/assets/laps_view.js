// The lap list: filters, assignment to pilots, deletion, selection for comparison, import.
import { api } from './api.js';
import { importFileButton } from './lap_import.js';
import { formatCount, formatDate, formatLapTime, formatSpeed } from './format.js';
import { bestLink, compareLink, lapLink } from './links.js';
import { clear, confirmAction, emptyState, h, modal, option, showError, toast } from './ui.js';

const filters = { pilot_id: '', track: '', car: '' };
const selected = new Set();

export function setLapFilter(next) {
  Object.assign(filters, { pilot_id: '', track: '', car: '' }, next);
}

const byText = (a, b) => a.localeCompare(b, 'pt-BR', { sensitivity: 'base' });

function distinct(laps, key) {
  return [...new Set(laps.map((l) => l[key]).filter(Boolean))].sort(byText);
}

// The fastest timed lap of each track and car.
function bestIds(laps) {
  const best = new Map();
  for (const lap of laps) {
    if (!(lap.lap_time_s > 0)) continue;
    const key = `${lap.track}\u0000${lap.car}`;
    const current = best.get(key);
    if (!current || lap.lap_time_s < current.lap_time_s) best.set(key, lap);
  }
  return new Set([...best.values()].map((l) => l.id));
}

function filterSelect(label, all, key, values, describe = (v) => v) {
  const select = h('select', {
    className: 'input',
    dataset: { filter: key },
    attrs: { 'aria-label': label },
  }, option('', all),
  values.map((v) => option(v, describe(v), v === filters[key])));
  if (filters[key] && !values.includes(filters[key])) {
    select.appendChild(option(filters[key], describe(filters[key]), true));
  }
  return h('label', { className: 'field' }, h('span', { className: 'field-label' }, label), select);
}

function pilotSelect(ctx, lap, onChange) {
  const select = h('select', {
    className: 'input input-compact',
    attrs: { 'aria-label': 'Piloto da volta' },
    onclick: (e) => e.stopPropagation(),
    onchange: () => onChange(select.value),
  }, option('', '—', !lap.pilot_id), ctx.pilots.map((p) => option(p.id, p.name, p.id === lap.pilot_id)));
  if (lap.pilot_id && !ctx.pilots.some((p) => p.id === lap.pilot_id)) {
    select.appendChild(option(lap.pilot_id, 'Piloto removido', true));
  }
  return select;
}

async function importDialog(ctx) {
  return modal('Importar voltas antigas', (close) => {
    const pilot = h('select', { className: 'input', dataset: { autofocus: '1' } },
      option('', 'Sem piloto', true), ctx.pilots.map((p) => option(p.id, p.name)));
    return h('div', {},
      h('p', { className: 'modal-text' },
        'Traz para a biblioteca as voltas de referência da pasta laps/ que ainda não estão nela.'),
      h('label', { className: 'field' }, h('span', { className: 'field-label' },
        'Atribuir ao piloto'), pilot),
      h('div', { className: 'modal-actions' },
        h('button', { className: 'btn btn-ghost', type: 'button', onclick: () => close(null) },
          'Cancelar'),
        h('button', {
          className: 'btn btn-primary', type: 'button', dataset: { confirm: '1' },
          onclick: () => close({ pilot_id: pilot.value }),
        }, 'Importar')));
  });
}

// Asks the overlay's sender for the lap's upload: another attempt, or the first for a library
// lap the outbox never had.
function sendButton(lap, refresh, action, text) {
  return h('button', {
    className: 'btn btn-ghost btn-small', type: 'button', dataset: { action },
    onclick: async (e) => {
      e.stopPropagation();
      try {
        await api.retryUpload(lap.id);
        toast('Volta na fila de envio.');
        refresh();
      } catch (error) {
        showError(error);
      }
    },
  }, text);
}

// The site upload of one lap: enviado, na fila or falhou (with the reason), and "Reenviar" for a
// lap that is not sent yet. A lap the outbox does not know offers "Enviar".
function uploadCell(lap, upload, refresh) {
  if (!upload) {
    return h('td', { className: 'col-upload muted' }, sendButton(lap, refresh, 'send', 'Enviar'));
  }
  const failed = upload.state === 'falhou';
  return h('td', { className: 'col-upload nowrap', dataset: { upload: upload.state } },
    h('span', {
      className: `badge badge-upload badge-upload-${failed ? 'failed' : upload.state === 'enviado' ? 'sent' : 'queued'}`,
      title: upload.reason || '',
    }, upload.state),
    failed && upload.reason ? h('span', { className: 'upload-reason muted' }, ` ${upload.reason}`) : null,
    upload.state === 'enviado' ? null : sendButton(lap, refresh, 'resend', 'Reenviar'));
}

// The bar under the list that counts the laps picked for a comparison and opens it once two of
// one track are picked; update() redraws it after a pick.
function compareBar(ctx, all, refresh) {
  const bar = h('div', { className: 'compare-bar' });
  const update = () => {
    clear(bar);
    const picked = all.filter((l) => selected.has(l.id));
    bar.classList.toggle('visible', picked.length > 0);
    let hint = 'Selecione duas voltas da mesma pista para comparar.';
    let ready = false;
    if (picked.length === 2 && picked[0].track !== picked[1].track) {
      hint = 'As duas voltas precisam ser da mesma pista.';
    } else if (picked.length === 2) {
      hint = `${picked[0].track}: ${formatLapTime(picked[0].lap_time_s)} × ${formatLapTime(picked[1].lap_time_s)}`;
      ready = true;
    } else if (picked.length > 2) {
      hint = 'Selecione apenas duas voltas.';
    }
    bar.append(
      h('span', { className: 'compare-count' }, `${picked.length} selecionada${picked.length === 1 ? '' : 's'}`),
      h('span', { className: 'compare-hint' }, hint),
      h('button', {
        className: 'btn btn-ghost', type: 'button',
        onclick: () => { selected.clear(); refresh(); },
      }, 'Limpar'),
      h('button', {
        className: 'btn btn-primary', type: 'button', disabled: !ready, dataset: { action: 'compare' },
        onclick: () => {
          const [a, b] = [...picked].sort((x, y) => x.lap_time_s - y.lap_time_s);
          ctx.go(compareLink(a.id, b.id));
        },
      }, 'Comparar'));
  };
  return { bar, update };
}

function lapsToolbar(ctx, all, active, refresh) {
  const onFilter = (e) => {
    const key = e.target.dataset.filter;
    if (!key) return;
    filters[key] = e.target.value;
    refresh();
  };
  return h('div', { className: 'toolbar', onchange: onFilter },
    filterSelect('Piloto', 'Todos os pilotos', 'pilot_id', ctx.pilots.map((p) => p.id),
      (id) => ctx.pilotName(id)),
    filterSelect('Pista', 'Todas as pistas', 'track', distinct(all, 'track')),
    filterSelect('Carro', 'Todos os carros', 'car', distinct(all, 'car')),
    active ? h('button', {
      className: 'btn btn-ghost btn-small', type: 'button',
      onclick: () => { setLapFilter({}); refresh(); },
    }, 'Limpar filtros') : null);
}

function importButton(ctx, refresh) {
  return h('button', {
    className: 'btn btn-ghost', type: 'button', dataset: { action: 'import' },
    onclick: async () => {
      const choice = await importDialog(ctx);
      if (!choice) return;
      try {
        const { imported } = await api.importLegacy(choice.pilot_id);
        toast(imported === 1 ? '1 volta importada.' : `${formatCount(imported)} voltas importadas.`);
        refresh();
      } catch (error) {
        showError(error);
      }
    },
  }, 'Importar voltas antigas');
}

function lapsHeader(ctx, all, shown, active, refresh) {
  return h('div', { className: 'view-header' },
    h('div', {},
      h('h1', {}, 'Voltas'),
      h('p', { className: 'subtitle' }, active
        ? `${formatCount(shown.length)} de ${formatCount(all.length)} voltas`
        : `${formatCount(all.length)} voltas na biblioteca`)),
    h('div', { className: 'header-actions' },
      all.length ? h('a', {
        className: 'btn btn-ghost', dataset: { action: 'best' },
        // The filters chosen here carry over; the page picks a track and car when none is.
        href: bestLink(filters),
        title: 'A soma dos melhores setores das voltas de uma pista e um carro',
      }, 'Volta teórica') : null,
      importFileButton(refresh),
      importButton(ctx, refresh)));
}

function pilotCell(ctx, lap, refresh) {
  return h('td', {}, pilotSelect(ctx, lap, async (pilotId) => {
    try {
      await api.assignLap(lap.id, pilotId);
      lap.pilot_id = pilotId;
      toast(pilotId ? `Volta atribuída a ${ctx.pilotName(pilotId)}.` : 'Volta sem piloto.');
    } catch (error) {
      showError(error);
      refresh();
    }
  }));
}

function timeCell(lap, isBest) {
  return h('td', { className: 'col-time num' },
    // The overlay's current reference of this track and car: a star in a slot every row keeps.
    h('span', lap.is_reference
      ? {
        className: 'ref-mark', dataset: { role: 'reference' },
        title: 'Referência atual do overlay para este carro nesta pista',
        attrs: { 'aria-label': 'Referência atual' },
      }
      : { className: 'ref-mark ref-mark-empty', attrs: { 'aria-hidden': 'true' } }, '★'),
    formatLapTime(lap.lap_time_s),
    // Rows without the badge keep its room, so the times line up.
    isBest
      ? h('span', { className: 'badge badge-best', title: 'Melhor volta deste carro nesta pista' }, 'melhor')
      : h('span', { className: 'badge badge-spacer', attrs: { 'aria-hidden': 'true' } }, 'melhor'));
}

function deleteCell(ctx, lap, refresh) {
  return h('td', { className: 'col-actions' },
    h('button', {
      className: 'btn btn-icon', type: 'button', title: 'Excluir volta',
      dataset: { action: 'delete' },
      attrs: { 'aria-label': 'Excluir volta' },
      onclick: async (e) => {
        e.stopPropagation();
        const ok = await confirmAction('Excluir volta',
          `A volta ${lap.track || '—'} · ${formatLapTime(lap.lap_time_s)} (${ctx.pilotName(lap.pilot_id)}) será apagada da biblioteca. Não é possível desfazer.`,
          'Excluir');
        if (!ok) return;
        try {
          await api.deleteLap(lap.id);
          selected.delete(lap.id);
          toast('Volta excluída.');
          refresh();
        } catch (error) {
          showError(error);
        }
      },
    }, '✕'));
}

// One row of the list; a click opens the lap, the check box picks it for a comparison.
function lapRow(ctx, lap, { best, uploads, refresh, onPick }) {
  const check = h('input', {
    type: 'checkbox', checked: selected.has(lap.id),
    attrs: { 'aria-label': 'Selecionar para comparar' },
    onclick: (e) => e.stopPropagation(),
    onchange: () => {
      if (check.checked) selected.add(lap.id);
      else selected.delete(lap.id);
      row.classList.toggle('selected', check.checked);
      onPick();
    },
  });
  const open = () => ctx.go(lapLink(lap.id));
  const row = h('tr', {
    className: selected.has(lap.id) ? 'lap-row selected' : 'lap-row',
    dataset: { lapId: lap.id },
    title: lap.label,
    onclick: open,
  },
  h('td', { className: 'col-check' }, check),
  h('td', { className: 'col-track' }, h('a', {
    className: 'row-link', href: lapLink(lap.id),
    onclick: (e) => e.stopPropagation(),
  }, lap.track || '—')),
  h('td', {}, lap.car || '—'),
  pilotCell(ctx, lap, refresh),
  timeCell(lap, best.has(lap.id)),
  h('td', { className: 'num muted' }, formatSpeed(lap.max_speed_kmh)),
  h('td', { className: 'num muted' }, formatCount(lap.sample_count)),
  h('td', { className: 'num muted' }, formatCount(lap.event_count)),
  h('td', { className: 'muted nowrap' }, formatDate(lap.created_at)),
  uploadCell(lap, uploads[lap.id], refresh),
  deleteCell(ctx, lap, refresh));
  return row;
}

function lapsTable(rows) {
  return h('div', { className: 'card table-card' }, h('table', { className: 'laps' },
    h('thead', {}, h('tr', {},
      h('th', { className: 'col-check' }, ''),
      h('th', {}, 'Pista'), h('th', {}, 'Carro'), h('th', {}, 'Piloto'),
      h('th', { className: 'num' }, 'Tempo'), h('th', { className: 'num' }, 'Vel. máx.'),
      h('th', { className: 'num' }, 'Amostras'), h('th', { className: 'num' }, 'Eventos'),
      h('th', {}, 'Data'), h('th', {}, 'Envio'), h('th', {}, ''))),
    h('tbody', {}, rows)));
}

export async function renderLaps(root, ctx, token) {
  // The upload states are a side note: a folder that cannot be read leaves the column empty.
  const [all, shown, uploads] = await Promise.all([
    api.laps(), api.laps(filters), api.uploads().catch(() => ({}))]);
  if (!ctx.current(token)) return undefined;
  for (const id of [...selected]) {
    if (!all.some((l) => l.id === id)) selected.delete(id);
  }
  const best = bestIds(all);
  const refresh = () => {
    if (ctx.current(token)) ctx.go('#/voltas');
  };
  const compare = compareBar(ctx, all, refresh);
  const active = Object.values(filters).some(Boolean);

  let body;
  if (!all.length) {
    body = emptyState('Nenhuma volta ainda',
      'As voltas válidas gravadas pelo overlay aparecem aqui. Voltas antigas da pasta laps/ podem ser importadas.');
  } else if (!shown.length) {
    body = emptyState('Nenhuma volta com esses filtros', 'Mude ou limpe os filtros acima.');
  } else {
    body = lapsTable(shown.map((lap) => lapRow(ctx, lap, {
      best, uploads, refresh, onPick: compare.update,
    })));
  }

  root.append(lapsHeader(ctx, all, shown, active, refresh), lapsToolbar(ctx, all, active, refresh),
    body, compare.bar);
  compare.update();
  ctx.mount(root);
  return undefined;
}
