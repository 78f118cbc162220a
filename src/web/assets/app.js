// The panel's entry: a hash router over the views.
import { api } from './api.js';
import { renderBest } from './best_view.js';
import { renderLaps } from './laps_view.js';
import { renderLap } from './lap_view.js';
import { renderCompare } from './compare_view.js';
import { renderPilots } from './pilots_view.js';
import { setTab, startWithCharts, viewRouter } from './router.js';

const view = document.getElementById('view');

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
    if (location.hash === hash) router.route();
    else location.hash = hash;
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

async function draw(root, token) {
  const { name, args, params } = parse();
  setTab(TAB_OF[name] || name);
  await ctx.loadPilots();
  if (!ctx.current(token)) return undefined;
  if (name === 'pilotos' && ctx.pilotsError) throw ctx.pilotsError;
  if ((name === 'laps' || name === 'volta') && args[0]) return renderLap(root, ctx, args[0], token);
  if (name === 'compare') return renderCompare(root, ctx, params.a, params.b, token);
  if (name === 'comparar') return renderCompare(root, ctx, args[0], args[1], token);
  if (name === 'best') return renderBest(root, ctx, params, token);
  if (name === 'pilotos') return renderPilots(root, ctx, token);
  return renderLaps(root, ctx, token);
}

const router = viewRouter(view, draw);
ctx.current = router.current;
ctx.mount = router.mount;

startWithCharts(view, () => {
  window.addEventListener('hashchange', router.route);
  router.route();
});
