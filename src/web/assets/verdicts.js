// A lap's corners against a reference (the overlay's, or the league leader's lap): the time lost
// at each corner and the main reason, as extra columns of a corner list.
import { formatGap } from './format.js';
import { h } from './ui.js';

const timeClass = (t) => (t > 0.0005 ? 'loss' : t < -0.0005 ? 'gain' : '');

// Whether the corners carry a comparison with a reference at all.
export const hasVerdicts = (corners) => corners.some((c) => Number.isFinite(c.time_delta_s));

// The two headings; `against` names the lap they are measured against.
export function verdictHeads(against) {
  return [
    h('th', { className: 'num', title: `Tempo perdido para ${against} na curva` }, `vs. ${against}`),
    h('th', {}, 'Por quê'),
  ];
}

// The corner's two cells: its time (positive: this lap lost) and the main reason, or "—".
export function verdictCells(corner) {
  const t = corner.time_delta_s;
  return [
    h('td', { className: `num ${timeClass(t)}` }, Number.isFinite(t) ? formatGap(t) : '—'),
    h('td', { className: 'verdict', dataset: { role: 'verdict' } }, corner.verdict ? corner.verdict.text : '—'),
  ];
}
