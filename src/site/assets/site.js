// The league site's entry: routes by the address's path under the league's base, so every page
// has an address that survives a reload (the server answers each with this same shell).
import { api, setLapScope } from './api.js';
import { BASE, pageSegments } from './base.js';
import { renderCompare } from './compare_view.js';
import { renderHome } from './home_view.js';
import { bestLink, homeLink } from './links.js';
import { renderProfile } from './profile_view.js';
import { setTab, startWithCharts, viewRouter } from './router.js';
import { renderSiteBest } from './site_best_view.js';
import { renderSiteLap } from './site_lap_view.js';
import { emptyState } from './ui.js';

const view = document.getElementById('view');

// What the views share. On the site a pilot is known by name, so a lap's pilot id is the name.
const ctx = {
  pilots: [],
  league: '',
  pilotName: (id) => id || '—',
  go(path) {
    if (`${window.location.pathname}${window.location.search}` !== path) {
      window.history.pushState(null, '', path);
    }
    router.route();
  },
};

async function draw(root, token) {
  const segments = pageSegments() || ['', ''];
  const params = Object.fromEntries(new URLSearchParams(window.location.search));
  if (segments.length === 0) {
    setTab('home');
    return renderHome(root, ctx, token);
  }
  if (segments.length === 1) {
    setTab('');
    return renderProfile(root, ctx, segments[0], token);
  }
  const [page, ...args] = segments;
  if (page === 'laps' && args.length === 1) {
    setTab('');
    return renderSiteLap(root, ctx, args[0], token);
  }
  if (page === 'compare' && (args.length === 1 || args.length === 2)) {
    setTab('');
    // The shared comparison lists "all laps" for its choice: here, those of lap A's track and car.
    setLapScope({ near: args[0] });
    return renderCompare(root, ctx, args[0], args[1], token);
  }
  if (page === 'best' && args.length === 1 && args[0] === 'theoretical') {
    setTab('best');
    return renderSiteBest(root, ctx, params, token);
  }
  setTab('');
  root.append(emptyState('Página não encontrada', 'Este endereço não é uma página da liga.'));
  ctx.mount(root);
  return undefined;
}

const router = viewRouter(view, draw);
ctx.current = router.current;
ctx.mount = router.mount;

// Links inside the league open in place; the back button and a reload find the same page.
document.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a || a.hasAttribute('download') || a.target) return;
  const url = new URL(a.href, window.location.href);
  if (url.origin !== window.location.origin || !url.pathname.startsWith(`${BASE}/`) ||
      url.pathname.startsWith(`${BASE}/api/`)) return;
  e.preventDefault();
  ctx.go(`${url.pathname}${url.search}`);
});
window.addEventListener('popstate', router.route);

async function start() {
  document.getElementById('brand').href = homeLink();
  for (const a of document.querySelectorAll('.tabs a')) {
    a.href = a.dataset.tab === 'best' ? bestLink() : homeLink();
  }
  try {
    const league = await api.league();
    ctx.league = league.name;
    document.getElementById('league-name').textContent = league.name;
    document.title = `${league.name} — Pistaro`;
  } catch {
    // The views say what went wrong.
  }
  router.route();
}

startWithCharts(view, start);
