// The track map: a lap's line drawn from its positions (x and z of the game's world, seen from
// above), its corners labelled at their apexes; a label zooms the charts to its corner, as the
// corner table does. In a comparison the line is coloured by how the running delta changes
// along it: where B gains, where it loses. Built with DOM calls only.
import { h } from './ui.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
// Over this many metres the delta's change is read, so that sample noise does not paint the line.
const TREND_WINDOW_M = 20;
// A change of the delta slower than this (seconds per metre) is no gain nor loss.
const TREND_EVEN_S_PER_M = 0.0001;

export const TREND_LABELS = { gain: 'B ganha', loss: 'B perde', even: 'Igual' };

function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value !== undefined && value !== null) el.setAttribute(name, String(value));
  }
  for (const child of children) {
    if (child != null) el.append(child);
  }
  return el;
}

// Whether a lap (or a comparison) carries a line to draw.
export function hasPositions(x, z) {
  return Array.isArray(x) && Array.isArray(z) && x.some((v, i) => Number.isFinite(v) && Number.isFinite(z[i]));
}

// The place at a distance along the line: between the two points around it, or the nearest.
function placeAt(distance, x, z, d) {
  let best = -1;
  for (let i = 0; i + 1 < distance.length; i += 1) {
    const d0 = distance[i];
    const d1 = distance[i + 1];
    if (d0 <= d && d <= d1 && Number.isFinite(x[i]) && Number.isFinite(x[i + 1])) {
      const f = d1 > d0 ? (d - d0) / (d1 - d0) : 0;
      return [x[i] + (x[i + 1] - x[i]) * f, z[i] + (z[i + 1] - z[i]) * f];
    }
  }
  for (let i = 0; i < distance.length; i += 1) {
    if (!Number.isFinite(x[i]) || !Number.isFinite(z[i])) continue;
    if (best < 0 || Math.abs(distance[i] - d) < Math.abs(distance[best] - d)) best = i;
  }
  return best < 0 ? null : [x[best], z[best]];
}

// Each point's trend: how the delta changes over TREND_WINDOW_M around it.
function trends(distance, delta) {
  const out = new Array(distance.length).fill('even');
  let lo = 0;
  let hi = 0;
  for (let i = 0; i < distance.length; i += 1) {
    while (distance[lo] < distance[i] - TREND_WINDOW_M / 2) lo += 1;
    while (hi + 1 < distance.length && distance[hi + 1] <= distance[i] + TREND_WINDOW_M / 2) hi += 1;
    const span = distance[hi] - distance[lo];
    if (!(span > 0) || !Number.isFinite(delta[hi]) || !Number.isFinite(delta[lo])) continue;
    const rate = (delta[hi] - delta[lo]) / span;
    if (rate > TREND_EVEN_S_PER_M) out[i] = 'loss';
    else if (rate < -TREND_EVEN_S_PER_M) out[i] = 'gain';
  }
  return out;
}

// Runs of points with the same trend (one class for the lap view), each one path; a point that
// is no number breaks the line.
function runs(x, z, classes) {
  const out = [];
  let current = null;
  for (let i = 0; i < x.length; i += 1) {
    if (!Number.isFinite(x[i]) || !Number.isFinite(z[i])) {
      current = null;
      continue;
    }
    const point = `${x[i].toFixed(2)} ${z[i].toFixed(2)}`;
    if (current && current.trend === classes[i]) {
      current.points.push(point);
    } else {
      // The new run starts where the last one ended, so the line has no gaps.
      const points = current ? [current.points[current.points.length - 1], point] : [point];
      current = { trend: classes[i], points };
      out.push(current);
    }
  }
  return out.filter((r) => r.points.length > 1);
}

function legend(trendsShown) {
  return h('div', { className: 'map-legend' }, trendsShown.map((trend) =>
    h('span', { className: 'legend-item' },
      h('span', { className: 'legend-swatch map-swatch', dataset: { trend } }), TREND_LABELS[trend])));
}

// The map's card. `distance`, `x`, `z`: the line's points; `delta` (comparisons only): the
// running delta at the same points; `onCorner(corner)`: what a click on a corner's label does.
// Without positions, only the short note `missing` stands in the card's place.
export function trackMap({
  distance, x, z, delta = null, corners = [], onCorner = () => {}, title = 'Mapa da pista',
  missing = 'Sem mapa da pista: esta volta foi gravada sem as posições do carro.',
}) {
  if (!hasPositions(x, z)) {
    return h('p', { className: 'muted map-note', dataset: { role: 'no-map' } }, missing);
  }
  let minX = Infinity; let maxX = -Infinity; let minZ = Infinity; let maxZ = -Infinity;
  x.forEach((v, i) => {
    if (!Number.isFinite(v) || !Number.isFinite(z[i])) return;
    minX = Math.min(minX, v); maxX = Math.max(maxX, v);
    minZ = Math.min(minZ, z[i]); maxZ = Math.max(maxZ, z[i]);
  });
  const span = Math.max(maxX - minX, maxZ - minZ, 1);
  const pad = span * 0.06;
  const label = span * 0.035;
  const compared = Array.isArray(delta);
  const classes = compared ? trends(distance, delta) : new Array(x.length).fill('lap');
  const lines = runs(x, z, classes).map((r) => svg('polyline', {
    class: `map-line map-${r.trend}`, 'data-trend': r.trend, points: r.points.join(' '),
    fill: 'none', 'vector-effect': 'non-scaling-stroke',
  }));

  const marks = corners.filter((c) => Number.isFinite(c.apex_m)).map((c) => {
    const at = placeAt(distance, x, z, c.apex_m);
    if (!at) return null;
    const mark = svg('g', {
      class: 'map-corner', 'data-corner': c.name, tabindex: 0, role: 'button',
      'aria-label': `${c.name}: ampliar os gráficos nesta curva`,
    },
    svg('title', {}, `${c.name} · clique para ampliar`),
    svg('circle', { cx: at[0], cy: at[1], r: label * 0.55 }),
    svg('text', {
      x: at[0], y: at[1], 'font-size': label * 0.7, 'text-anchor': 'middle', 'dominant-baseline': 'central',
    }, c.name));
    const pick = () => {
      for (const other of mark.parentNode.querySelectorAll('.map-corner')) {
        other.classList.toggle('selected', other === mark);
      }
      onCorner(c);
    };
    mark.addEventListener('click', pick);
    mark.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        pick();
      }
    });
    return mark;
  }).filter(Boolean);

  const start = placeAt(distance, x, z, distance[0]);
  const drawing = svg('svg', {
    class: 'track-map', role: 'img', 'aria-label': title,
    viewBox: `${minX - pad} ${minZ - pad} ${maxX - minX + 2 * pad} ${maxZ - minZ + 2 * pad}`,
    preserveAspectRatio: 'xMidYMid meet',
  },
  svg('g', { class: 'map-lines' }, ...lines),
  start ? svg('circle', { class: 'map-start', cx: start[0], cy: start[1], r: label * 0.25 }) : null,
  svg('g', { class: 'map-corners' }, ...marks));

  const shown = compared ? ['gain', 'loss', 'even'].filter((t) => classes.includes(t)) : [];
  return h('section', { className: 'card map-card', id: 'track-map' },
    h('div', { className: 'card-head' }, h('h2', {}, title),
      compared ? legend(shown) : null,
      h('span', { className: 'card-note' }, 'clique numa curva para ampliar')),
    drawing);
}

// What a click on a corner of the map does: the same as a click on its row of the corner table
// (which zooms every chart and marks the row), or a zoom alone when no row shows it.
export function cornerPicker(root, tableSelector, zoomTo) {
  return (corner) => {
    const rows = root.querySelectorAll(`${tableSelector} tr.corner-row`);
    const row = [...rows].find((r) => r.dataset.corner === corner.name);
    if (row) row.click();
    else zoomTo(corner);
  };
}
