// DOM helpers. Texts from the library are always placed as text nodes or textContent, never
// parsed as HTML.

// h('div', { className: 'x', onclick: fn }, 'text', child, [more]) -> element.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2), value);
    } else if (key === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (key === 'attrs') {
      for (const [name, v] of Object.entries(value)) el.setAttribute(name, String(v));
    } else if (key in el) {
      el[key] = value;
    } else {
      el.setAttribute(key, String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function toast(message, kind = 'ok') {
  const box = document.getElementById('toasts');
  const item = h('div', { className: `toast toast-${kind}`, role: 'status' }, message);
  box.appendChild(item);
  setTimeout(() => item.classList.add('toast-out'), 3200);
  setTimeout(() => item.remove(), 3600);
}

export function showError(error) {
  toast(error instanceof Error ? error.message : String(error), 'error');
}

// A modal with the given body; resolves with the value passed to close(), or null on cancel.
export function modal(title, build) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    let done = false;
    const close = (value) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      if (previous && previous.focus) previous.focus();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') close(null);
    };
    const dialog = h('div', { className: 'modal', role: 'dialog', attrs: { 'aria-modal': 'true' } },
      h('h2', { className: 'modal-title' }, title));
    const backdrop = h('div', {
      className: 'modal-backdrop',
      onmousedown: (e) => { if (e.target === backdrop) close(null); },
    }, dialog);
    append(dialog, [build(close)]);
    document.addEventListener('keydown', onKey);
    document.body.appendChild(backdrop);
    const focusable = dialog.querySelector('[data-autofocus]') || dialog.querySelector('button');
    if (focusable) focusable.focus();
  });
}

// A yes/no question; resolves true when confirmed.
export async function confirmAction(title, message, confirmLabel, danger = true) {
  const answer = await modal(title, (close) => h('div', {},
    h('p', { className: 'modal-text' }, message),
    h('div', { className: 'modal-actions' },
      h('button', { className: 'btn btn-ghost', type: 'button', onclick: () => close(false) },
        'Cancelar'),
      h('button', {
        className: danger ? 'btn btn-danger' : 'btn btn-primary', type: 'button',
        dataset: { autofocus: '1', confirm: '1' }, onclick: () => close(true),
      }, confirmLabel))));
  return answer === true;
}

export function option(value, label, selected = false) {
  return h('option', { value, selected }, label);
}

export function emptyState(title, text) {
  return h('div', { className: 'empty' }, h('div', { className: 'empty-title' }, title),
    h('p', {}, text));
}

export function stat(label, value, extraClass = '') {
  return h('div', { className: `stat ${extraClass}` }, h('div', { className: 'stat-label' }, label),
    h('div', { className: 'stat-value' }, value));
}

// Only addresses of the web are links; anything else typed as a Steam profile stays text.
export function safeHttpUrl(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

// The rows of a corner table: a row (click, Enter or space) zooms the charts to its corner and
// "Volta inteira" shows the whole lap again. `cells(c)` gives a row's cells, `title(c)` its tip.
export function cornerRows(corners, zoomTo, cells, title = () => undefined) {
  const whole = h('button', {
    className: 'btn btn-ghost btn-small', type: 'button', dataset: { action: 'whole-lap' }, disabled: true,
  }, 'Volta inteira');
  const body = h('tbody', {});
  const pick = (row, corner) => {
    for (const r of body.children) r.classList.toggle('selected', r === row);
    whole.disabled = !corner;
    zoomTo(corner);
  };
  whole.addEventListener('click', () => pick(null, null));
  for (const c of corners) {
    const row = h('tr', {
      className: 'corner-row', tabIndex: 0, dataset: { corner: c.name }, title: title(c),
      onclick: () => pick(row, c),
      onkeydown: (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          pick(row, c);
        }
      },
    }, ...cells(c));
    body.appendChild(row);
  }
  return { whole, body };
}
