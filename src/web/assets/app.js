// The panel's entry: a hash router over the views.
import { api } from './api.js';
import { renderBest } from './best_view.js';
import { clear, h, showError } from './ui.js';
import { renderLaps } from './laps_view.js';
import { renderLap } from './lap_view.js';
import { renderCompare } from './compare_view.js';
import { renderPilots } from './pilots_view.js';

const view = document.getElementById('view');
let cleanup = null;
let renderToken = 0;

// Shared by the views: the pilot registry (reloaded on each view) and navigation.
const ctx = {
  pilots: [],
  // A broken registry must not take the laps with it: the error is kept for the pilots tab and
  // the other views go on without names.
  pilotsError: null,
  async loadPilots() {
    try {
      ctx.pilots = await api.pilots();
      ctx.pilotsError = null;
    } catch (error) {
      ctx.pilots = [];
      ctx.pilotsError = error;
    }
    return ctx.pilots;
  },
  pilotName(id) {
    if (!id) return '—';
    const pilot = ctx.pilots.find((p) => p.id === id);
    if (pilot) return pilot.name;
    return ctx.pilotsError ? 'Piloto indisponível' : 'Piloto removido';
  },
  go(hash) {
    if (location.hash === hash) route();
    else location.hash = hash;
  },
  // True while the view that asked is still the one on screen.
  current(token) {
    return token === renderToken;
  },
};

// "#/laps/<id>", "#/compare?a=…&b=…", "#/best?track=…&car=…": a path and its parameters. The
// older "#/volta/<id>" and "#/comparar/<a>/<b>" keep working for saved addresses.
function parse() {
  const text = location.hash.replace(/^#\/?/, '');
  const cut = text.indexOf('?');
  const path = cut < 0 ? text : text.slice(0, cut);
  const params = Object.fromEntries(new URLSearchParams(cut < 0 ? '' : text.slice(cut + 1)));
  const parts = path.split('/').filter(Boolean).map((p) => {
    try {
      return decodeURIComponent(p);
    } catch {
      return '';
    }
  });
  return { name: parts[0] || 'voltas', args: parts.slice(1), params };
}

const TAB_OF = {
  volta: 'voltas', laps: 'voltas', best: 'voltas', compare: 'comparar',
};

function setTab(name) {
  const tab = TAB_OF[name] || name;
  for (const a of document.querySelectorAll('.tabs a')) {
    a.classList.toggle('active', a.dataset.tab === tab);
  }
}

async function route() {
  const token = ++renderToken;
  if (cleanup) {
    cleanup();
    cleanup = null;
  }
  const { name, args, params } = parse();
  setTab(name);
  clear(view);
  view.appendChild(h('p', { className: 'loading' }, 'Carregando…'));
  try {
    await ctx.loadPilots();
    if (!ctx.current(token)) return;
    if (name === 'pilotos' && ctx.pilotsError) throw ctx.pilotsError;
    const root = h('div', { className: 'view' });
    let dispose;
    if ((name === 'laps' || name === 'volta') && args[0]) {
      dispose = await renderLap(root, ctx, args[0], token);
    } else if (name === 'compare') {
      dispose = await renderCompare(root, ctx, params.a, params.b, token);
    } else if (name === 'comparar') {
      dispose = await renderCompare(root, ctx, args[0], args[1], token);
    } else if (name === 'best') {
      dispose = await renderBest(root, ctx, params, token);
    } else if (name === 'pilotos') {
      dispose = await renderPilots(root, ctx, token);
    } else {
      dispose = await renderLaps(root, ctx, token);
    }
    if (!ctx.current(token)) {
      if (dispose) dispose();
      return;
    }
    cleanup = dispose || null;
  } catch (error) {
    if (!ctx.current(token)) return;
    clear(view);
    view.appendChild(h('div', { className: 'empty empty-error' },
      h('div', { className: 'empty-title' }, 'Não foi possível carregar'),
      h('p', {}, error.message)));
    showError(error);
  }
}

// Views attach themselves (so charts can measure their width) through this hook.
ctx.mount = (root) => {
  clear(view);
  view.appendChild(root);
};

if (!window.uPlot) {
  clear(view);
  view.appendChild(h('p', { className: 'loading' }, 'Falha ao carregar os gráficos (uPlot).'));
} else {
  window.addEventListener('hashchange', route);
  route();
}
