// The pilot registry: create, rename, notes, Steam profile, delete.
import { api } from './api.js';
import { formatCount, formatDate } from './format.js';
import { setLapFilter } from './laps_view.js';
import { confirmAction, emptyState, h, safeHttpUrl, showError, toast } from './ui.js';

function field(label, input) {
  return h('label', { className: 'field' }, h('span', { className: 'field-label' }, label), input);
}

function pilotInputs(pilot = {}) {
  return {
    name: h('input', { className: 'input', type: 'text', maxLength: 120, value: pilot.name || '', placeholder: 'Nome do piloto', dataset: { field: 'name' } }),
    steam: h('input', { className: 'input', type: 'text', maxLength: 300, value: pilot.steam_url || '', placeholder: 'Endereço ou nome do perfil', dataset: { field: 'steam' } }),
    notes: h('textarea', { className: 'input', rows: 3, maxLength: 2000, value: pilot.notes || '', placeholder: 'Notas (opcional)', dataset: { field: 'notes' } }),
  };
}

function steamLine(pilot) {
  if (!pilot.steam_url) return h('div', { className: 'pilot-steam muted' }, 'Sem perfil Steam');
  const href = safeHttpUrl(pilot.steam_url);
  const text = pilot.steam_id || pilot.steam_url;
  return h('div', { className: 'pilot-steam' }, h('span', { className: 'steam-tag' }, 'Steam'),
    href ? h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, text) : h('span', {}, text));
}

function pilotForm(reload) {
  const inputs = pilotInputs();
  return h('form', {
    className: 'card pilot-form',
    onsubmit: async (e) => {
      e.preventDefault();
      try {
        const pilot = await api.createPilot({
          name: inputs.name.value, steam: inputs.steam.value, notes: inputs.notes.value,
        });
        toast(`Piloto ${pilot.name} criado.`);
        reload();
      } catch (error) {
        showError(error);
      }
    },
  },
  h('h2', {}, 'Novo piloto'),
  h('div', { className: 'form-row' }, field('Nome', inputs.name), field('Perfil Steam', inputs.steam)),
  field('Notas', inputs.notes),
  h('div', { className: 'form-actions' },
    h('button', { className: 'btn btn-primary', type: 'submit', dataset: { action: 'create-pilot' } }, 'Criar piloto')));
}

function pilotHead(pilot, lapCount) {
  return h('div', { className: 'pilot-head' },
    h('div', { className: 'avatar', attrs: { 'aria-hidden': 'true' } },
      Array.from(pilot.name.trim())[0]?.toUpperCase() || '?'),
    h('div', { className: 'pilot-title' },
      h('h3', { className: 'pilot-name' }, pilot.name),
      h('div', { className: 'muted small' }, `${lapCount === 1 ? '1 volta' : `${formatCount(lapCount)} voltas`} · desde ${formatDate(pilot.created_at)}`)));
}

function linkLapsButton(pilot, reload) {
  return h('button', {
    className: 'btn btn-ghost btn-small', type: 'button', dataset: { action: 'link-laps' },
    title: `Atribui a ${pilot.name} as voltas cujo nome começa por “${pilot.name}”`,
    onclick: async () => {
      try {
        const { linked } = await api.linkLaps(pilot.id);
        toast(linked === 0 ? `Nenhuma volta nova vinculada a ${pilot.name}.`
          : linked === 1 ? `1 volta vinculada a ${pilot.name}.`
            : `${formatCount(linked)} voltas vinculadas a ${pilot.name}.`);
        if (linked > 0) reload();
      } catch (error) {
        showError(error);
      }
    },
  }, 'Vincular voltas');
}

function deletePilotButton(pilot, reload) {
  return h('button', {
    className: 'btn btn-danger-ghost btn-small', type: 'button', dataset: { action: 'delete' },
    onclick: async () => {
      const ok = await confirmAction('Excluir piloto',
        `${pilot.name} será removido do cadastro. As voltas dele continuam na biblioteca.`, 'Excluir');
      if (!ok) return;
      try {
        await api.deletePilot(pilot.id);
        toast('Piloto excluído.');
        reload();
      } catch (error) {
        showError(error);
      }
    },
  }, 'Excluir');
}

function pilotActions(ctx, pilot, reload, edit) {
  return h('div', { className: 'pilot-actions' },
    h('button', {
      className: 'btn btn-ghost btn-small', type: 'button',
      onclick: () => { setLapFilter({ pilot_id: pilot.id }); ctx.go('#/voltas'); },
    }, 'Ver voltas'),
    linkLapsButton(pilot, reload),
    h('button', { className: 'btn btn-ghost btn-small', type: 'button', dataset: { action: 'edit' }, onclick: edit }, 'Editar'),
    deletePilotButton(pilot, reload));
}

// The form that edits a pilot in place of its card; saved() and cancel() bring the card back.
function pilotEditor(pilot, saved, cancel) {
  const fields = pilotInputs(pilot);
  const form = h('form', {
    className: 'pilot-edit',
    onsubmit: async (e) => {
      e.preventDefault();
      try {
        const updated = await api.updatePilot(pilot.id, {
          name: fields.name.value, steam: fields.steam.value, notes: fields.notes.value,
        });
        Object.assign(pilot, updated);
        toast('Piloto atualizado.');
        saved();
      } catch (error) {
        showError(error);
      }
    },
  },
  field('Nome', fields.name), field('Perfil Steam', fields.steam), field('Notas', fields.notes),
  h('div', { className: 'form-actions' },
    h('button', { className: 'btn btn-ghost', type: 'button', onclick: cancel }, 'Cancelar'),
    h('button', { className: 'btn btn-primary', type: 'submit', dataset: { action: 'save' } }, 'Salvar')));
  return { form, focus: () => fields.name.focus() };
}

function pilotCard(ctx, pilot, counts, reload) {
  const box = h('article', { className: 'card pilot-card', dataset: { pilotId: pilot.id } });
  const show = () => {
    // replaceChildren would turn an absent part into the text "null".
    box.replaceChildren(...[
      pilotHead(pilot, counts.get(pilot.id) || 0),
      steamLine(pilot),
      pilot.notes ? h('p', { className: 'pilot-notes' }, pilot.notes) : null,
      pilotActions(ctx, pilot, reload, edit)].filter(Boolean));
  };
  const edit = () => {
    const editor = pilotEditor(pilot, show, show);
    box.replaceChildren(editor.form);
    editor.focus();
  };
  show();
  return box;
}

export async function renderPilots(root, ctx, token) {
  const laps = await api.laps();
  if (!ctx.current(token)) return undefined;
  const counts = new Map();
  for (const lap of laps) counts.set(lap.pilot_id, (counts.get(lap.pilot_id) || 0) + 1);
  const reload = () => { if (ctx.current(token)) ctx.go('#/pilotos'); };

  root.append(
    h('div', { className: 'view-header' }, h('div', {},
      h('h1', {}, 'Pilotos'),
      h('p', { className: 'subtitle' }, `${formatCount(ctx.pilots.length)} no cadastro`))),
    h('div', { className: 'pilots-layout' },
      pilotForm(reload),
      ctx.pilots.length
        ? h('div', { className: 'pilot-grid' }, ctx.pilots.map((pilot) => pilotCard(ctx, pilot, counts, reload)))
        : emptyState('Nenhum piloto cadastrado', 'Crie um piloto para atribuir voltas a ele.')));
  ctx.mount(root);
  return undefined;
}
