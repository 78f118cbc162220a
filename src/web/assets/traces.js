// Gear, rpm and steering by distance: recorded with every lap, hidden until asked for, so the
// views open on the channels most drivers read first.
import {
  gearText, lineChart, rpmValue, steeringTicks, steeringValue,
} from './charts.js';
import { h } from './ui.js';

const LABEL_SHOW = 'Mostrar marcha, rotação e volante';
const LABEL_HIDE = 'Ocultar marcha, rotação e volante';

// channels(key) -> the y columns of the charts for 'gear', 'rpm' and 'steering'; series(value)
// -> the uPlot series of those columns. The charts join `charts` and the view's zoom group.
export function tracesSection({ x, channels, series, charts, group, corners, cornerState }) {
  const body = h('div', { className: 'traces-body', hidden: true });
  let drawn = false;
  const button = h('button', {
    className: 'btn btn-ghost btn-small', type: 'button', dataset: { action: 'traces' },
    attrs: { 'aria-expanded': 'false' },
  }, LABEL_SHOW);

  const card = (title, role) => {
    const plot = h('div', { className: 'chart' });
    const section = h('section', { className: 'card chart-card', dataset: { trace: role } },
      h('div', { className: 'card-head' }, h('h2', {}, title)), plot);
    body.appendChild(section);
    return plot;
  };

  const draw = () => {
    const common = { group, corners, cornerState };
    charts.add(lineChart(card('Marcha', 'gear'), {
      ...common,
      data: [x, ...channels('gear')], series: series(gearText),
      height: 130, yFormat: gearText, yMinStep: 1,
      paths: window.uPlot.paths && window.uPlot.paths.stepped
        ? window.uPlot.paths.stepped({ align: 1 }) : undefined,
    }));
    charts.add(lineChart(card('Rotação', 'rpm'), {
      ...common,
      data: [x, ...channels('rpm')], series: series(rpmValue), height: 150,
      yTicks: (u, values) => values.map((v) => `${Math.round(v)}`),
    }));
    charts.add(lineChart(card('Volante', 'steering'), {
      ...common,
      data: [x, ...channels('steering')], series: series(steeringValue),
      height: 150, yRange: [-1.05, 1.05], yTicks: steeringTicks, showZero: true,
    }));
  };

  button.addEventListener('click', () => {
    const show = body.hidden;
    body.hidden = !show;
    // The charts measure their width when made: made the first time they are visible.
    if (show && !drawn) {
      drawn = true;
      draw();
    }
    button.textContent = show ? LABEL_HIDE : LABEL_SHOW;
    button.setAttribute('aria-expanded', String(show));
  });

  return h('div', { className: 'traces' },
    h('div', { className: 'traces-head' }, button), body);
}
