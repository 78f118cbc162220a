// The loop the panel's and the site's routers share: one view on screen at a time. A view that
// is drawn after another was asked for is dropped, the one before is disposed of, and a view
// that fails shows why.
import { clear, h, showError } from './ui.js';

// draw(root, token) draws the view the address names into root and resolves with its disposer,
// if it has one. Returns route() and what the views' context takes from it: current(token),
// true while the view that asked is still the one on screen, and mount(root), which puts a view
// on the page (so charts can measure their width).
export function viewRouter(view, draw) {
  let cleanup = null;
  let renderToken = 0;
  const current = (token) => token === renderToken;
  const mount = (root) => {
    clear(view);
    view.appendChild(root);
  };

  async function route() {
    const token = ++renderToken;
    if (cleanup) {
      cleanup();
      cleanup = null;
    }
    clear(view);
    view.appendChild(h('p', { className: 'loading' }, 'Carregando…'));
    try {
      const root = h('div', { className: 'view' });
      const dispose = await draw(root, token);
      if (!current(token)) {
        if (dispose) dispose();
        return;
      }
      cleanup = dispose || null;
    } catch (error) {
      if (!current(token)) return;
      clear(view);
      view.appendChild(h('div', { className: 'empty empty-error' },
        h('div', { className: 'empty-title' }, 'Não foi possível carregar'),
        h('p', {}, error.message)));
      showError(error);
    }
  }

  return { route, current, mount };
}

// Starts the page once uPlot is there; without it, says so in the view.
export function startWithCharts(view, start) {
  if (!window.uPlot) {
    clear(view);
    view.appendChild(h('p', { className: 'loading' }, 'Falha ao carregar os gráficos (uPlot).'));
  } else {
    start();
  }
}

// Marks the tab of the page on screen.
export function setTab(tab) {
  for (const a of document.querySelectorAll('.tabs a')) {
    a.classList.toggle('active', a.dataset.tab === tab);
  }
}
