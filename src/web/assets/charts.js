// uPlot charts in the panel's dark theme, against distance, with synced cursors and zoom.

export const COLORS = {
  accent: 'rgb(255, 122, 26)',
  live: 'rgb(255, 72, 72)',
  reference: 'rgb(56, 214, 120)',
  speed: 'rgb(96, 180, 255)',
  text: '#8b93a1',
  grid: 'rgba(255, 255, 255, 0.06)',
};

export const EVENT_COLORS = {
  lift_off: 'rgb(255, 196, 61)',
  throttle_on: COLORS.reference,
  brake_on: COLORS.live,
  brake_off: 'rgb(170, 178, 196)',
};

const groups = new Map();

function pxRatio() {
  return (window.uPlot && window.uPlot.pxRatio) || window.devicePixelRatio || 1;
}

// The fewest decimals that write a tick step exactly (0.025 needs three, 0.5 one).
export function stepDecimals(step) {
  for (let d = 0; d < 12; ++d) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled)) return d;
  }
  return 12;
}

// Kilometres with as many decimals as the step needs, so a zoomed corner's ticks differ
// (2.05 km / 2.10 km, never 2.1 km / 2.1 km).
function distanceTicks(u, values) {
  const step = values.length > 1 ? Math.abs(values[1] - values[0]) : 1000;
  const km = Math.max(1, stepDecimals(step / 1000));
  return values.map((v) => (v >= 1000 || v <= -1000 ? `${(v / 1000).toFixed(km)} km` : `${v} m`));
}

function axis(extra = {}) {
  return {
    stroke: COLORS.text,
    font: '11px system-ui, "Segoe UI", "DejaVu Sans", sans-serif',
    grid: { stroke: COLORS.grid, width: 1 },
    ticks: { stroke: 'rgba(255, 255, 255, 0.12)', width: 1, size: 4 },
    ...extra,
  };
}

// Vertical dashed lines at the lap's pedal events, with a marker on top.
function eventMarkers(events) {
  return {
    hooks: {
      draw: [(u) => {
        if (!events || !events.length) return;
        const { ctx } = u;
        const r = pxRatio();
        const top = u.bbox.top;
        const bottom = u.bbox.top + u.bbox.height;
        ctx.save();
        ctx.lineWidth = r;
        for (const e of events) {
          const x = Math.round(u.valToPos(e.distance_m, 'x', true)) + 0.5;
          if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
          const color = EVENT_COLORS[e.kind] || COLORS.text;
          ctx.strokeStyle = color;
          ctx.globalAlpha = 0.35;
          ctx.setLineDash([3 * r, 4 * r]);
          ctx.beginPath();
          ctx.moveTo(x, top);
          ctx.lineTo(x, bottom);
          ctx.stroke();
          ctx.globalAlpha = 0.95;
          ctx.setLineDash([]);
          ctx.fillStyle = color;
          ctx.beginPath();
          ctx.moveTo(x - 4 * r, top);
          ctx.lineTo(x + 4 * r, top);
          ctx.lineTo(x, top + 6 * r);
          ctx.closePath();
          ctx.fill();
        }
        ctx.restore();
      }],
    },
  };
}

// A solid line at y = 0 (the delta chart's "even" line).
function zeroLine() {
  return {
    hooks: {
      draw: [(u) => {
        const y = Math.round(u.valToPos(0, 'y', true)) + 0.5;
        if (y < u.bbox.top || y > u.bbox.top + u.bbox.height) return;
        const { ctx } = u;
        ctx.save();
        ctx.strokeStyle = 'rgba(255, 255, 255, 0.28)';
        ctx.lineWidth = pxRatio();
        ctx.beginPath();
        ctx.moveTo(u.bbox.left, y);
        ctx.lineTo(u.bbox.left + u.bbox.width, y);
        ctx.stroke();
        ctx.restore();
      }],
    },
  };
}

// A step of 1, 2 or 5 × 10^k, the finest giving at most one tick more than maxTicks over the
// range, and the decimals that keep neighbouring labels of that step apart (a range of hundredths
// needs three).
export function niceStep(range, maxTicks, minStep = 0, min = 0) {
  if (!(range > 0) || !(maxTicks >= 1)) return { step: Math.max(1, minStep), decimals: 0 };
  const raw = Math.max(range / (maxTicks + 1), minStep);
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const count = (step) => Math.floor((min + range) / step + 1e-9) - Math.ceil(min / step - 1e-9) + 1;
  const step = [1, 2, 5, 10, 20].map((m) => m * magnitude)
    .find((s) => s >= minStep * (1 - 1e-9) && count(s) <= maxTicks + 1);
  return { step, decimals: stepDecimals(step) };
}

// Ticks at whole steps inside [min, max], rounded to their decimals (no 0.30000000000000004).
export function niceTicks(min, max, maxTicks, minStep = 0) {
  const { step, decimals } = niceStep(max - min, maxTicks, minStep, min);
  if (!(max - min > 0)) return { values: Number.isFinite(min) ? [min] : [], step, decimals };
  const values = [];
  for (let i = Math.ceil(min / step - 1e-9); i * step <= max + step * 1e-9; ++i) {
    values.push(Number((i * step).toFixed(decimals)));
  }
  return { values, step, decimals };
}

// A y axis whose step and decimals follow the visible range; the drawn labels are kept on the
// chart's element (data-y-labels) for whoever needs to read them back.
function rangeAxis(container, format, minStep) {
  return {
    splits: (u, axisIdx, min, max) => niceTicks(min, max, Math.max(2, Math.floor(u.bbox.height / pxRatio() / 26)), minStep).values,
    values: (u, splits) => {
      const decimals = splits.length > 1 ? stepDecimals(Math.abs(splits[1] - splits[0])) : 0;
      const labels = splits.map((v) => format(v, decimals));
      container.dataset.yLabels = labels.join('|');
      return labels;
    },
  };
}

// Shaded bands over the corners (start to end), named at the top; the zoomed-in corner stronger.
function cornerBands(corners, state) {
  return {
    hooks: {
      drawClear: [(u) => {
        if (!corners || !corners.length) return;
        const { ctx } = u;
        const r = pxRatio();
        const left = u.bbox.left;
        const right = u.bbox.left + u.bbox.width;
        ctx.save();
        ctx.font = `${Math.round(10 * r)}px system-ui, "Segoe UI", "DejaVu Sans", sans-serif`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'top';
        for (const c of corners) {
          const x0 = Math.max(left, u.valToPos(c.start_m, 'x', true));
          const x1 = Math.min(right, u.valToPos(c.end_m, 'x', true));
          if (!(x1 > x0)) continue;
          const focused = state && state.focus === c.name;
          ctx.fillStyle = focused ? 'rgba(255, 122, 26, 0.10)' : 'rgba(255, 255, 255, 0.035)';
          ctx.fillRect(x0, u.bbox.top, x1 - x0, u.bbox.height);
          if (x1 - x0 > 14 * r) {
            ctx.fillStyle = focused ? COLORS.accent : 'rgba(139, 147, 161, 0.85)';
            ctx.fillText(c.name, (x0 + x1) / 2, u.bbox.top + 3 * r);
          }
        }
        ctx.restore();
      }],
    },
  };
}

// Zooming one chart of a group zooms the others to the same distances.
function groupZoom(key, container) {
  return {
    hooks: {
      setScale: [(u, scaleKey) => {
        if (scaleKey !== 'x') return;
        // The shown distances, for the page's tests and for charts added later to the group.
        container.dataset.xMin = String(Math.round(u.scales.x.min));
        container.dataset.xMax = String(Math.round(u.scales.x.max));
        if (!key) return;
        const members = groups.get(key) || [];
        if (members.syncing) return;
        members.syncing = true;
        const { min, max } = u.scales.x;
        for (const other of members) {
          if (other !== u && (other.scales.x.min !== min || other.scales.x.max !== max)) {
            other.setScale('x', { min, max });
          }
        }
        members.syncing = false;
      }],
    },
  };
}

// series: [{ label, stroke, width?, dash?, fill?, value? }]; data: [x[], y1[], ...].
export function lineChart(container, opts) {
  const {
    data, series, height = 200, yRange, yTicks, yValue, yFormat, yMinStep, events, group, showZero = false,
    corners, cornerState, paths,
  } = opts;
  const width = Math.max(320, container.clientWidth || 800);
  const plugins = [cornerBands(corners, cornerState), eventMarkers(events), groupZoom(group, container)];
  if (showZero) plugins.push(zeroLine());
  const u = new window.uPlot({
    width,
    height,
    pxAlign: false,
    scales: {
      x: { time: false },
      y: yRange ? { range: yRange } : { auto: true },
    },
    cursor: {
      sync: group ? { key: group, setSeries: false } : undefined,
      drag: { x: true, y: false, setScale: true },
      points: { size: 7 },
    },
    legend: { live: true },
    series: [
      { label: 'Distância', value: (self, v) => (v == null ? '—' : `${Math.round(v)} m`) },
      ...series.map((s) => ({
        label: s.label,
        stroke: s.stroke,
        width: s.width || 1.6,
        dash: s.dash,
        fill: s.fill,
        points: { show: false },
        paths: s.paths || paths,
        value: (self, v) => (v == null ? '—' : (s.value || yValue || ((x) => x.toFixed(1)))(v)),
      })),
    ],
    axes: [
      axis({ values: distanceTicks, space: 70 }),
      axis({ size: 56, ...(yFormat ? rangeAxis(container, yFormat, yMinStep) : { values: yTicks }) }),
    ],
    plugins,
  }, data, container);
  if (group) {
    if (!groups.has(group)) groups.set(group, []);
    const members = groups.get(group);
    // A chart shown later (the hidden traces) opens on the distances the others show.
    const shown = members[0] && members[0].scales.x;
    members.push(u);
    if (shown && shown.min != null && (shown.min !== u.scales.x.min || shown.max !== u.scales.x.max)) {
      u.setScale('x', { min: shown.min, max: shown.max });
    }
  }
  const observer = new ResizeObserver(() => {
    const w = Math.max(320, container.clientWidth);
    if (Math.abs(w - u.width) > 1) u.setSize({ width: w, height });
  });
  observer.observe(container);
  u.pistaroDispose = () => {
    observer.disconnect();
    if (group && groups.has(group)) {
      const members = groups.get(group).filter((m) => m !== u);
      if (members.length) groups.set(group, members);
      else groups.delete(group);
    }
    u.destroy();
  };
  return u;
}

// The distances shown for one corner: the corner and a margin on both sides for the approach.
export function cornerRange(corner) {
  const pad = Math.max(40, 0.25 * (corner.end_m - corner.start_m));
  return [corner.start_m - pad, corner.end_m + pad];
}

// Shows the distances [min, max] on every chart of the group; without a range, the whole lap.
export function zoomGroup(group, min, max) {
  const members = groups.get(group);
  if (!members || !members.length) return;
  const u = members[0];
  if (min == null || max == null) {
    const x = u.data[0];
    [min, max] = [x[0], x[x.length - 1]];
  }
  u.setScale('x', { min, max });
}

// Charts made for one view; dispose() frees them when the view is left.
export class ChartSet {
  constructor() {
    this.charts = [];
  }

  add(chart) {
    this.charts.push(chart);
    return chart;
  }

  dispose() {
    for (const c of this.charts) c.pistaroDispose();
    this.charts = [];
  }
}

export const percentTicks = (u, values) => values.map((v) => `${Math.round(v * 100)}%`);
export const percentValue = (v) => `${Math.round(v * 100)} %`;
export const speedValue = (v) => `${v.toFixed(0)} km/h`;
// Rounded first, so a value that shows as zero carries no minus sign.
export const signedValue = (v, decimals) => {
  const r = Number(v.toFixed(decimals)) || 0;
  return `${r > 0 ? '+' : ''}${r.toFixed(decimals)}`;
};
export const deltaValue = (v) => `${signedValue(v, 3)} s`;
export const rpmValue = (v) => `${Math.round(v)} rpm`;
export const gearText = (v) => (v < 0 ? 'R' : v === 0 ? 'N' : String(Math.round(v)));
export const steeringValue = (v) => `${v > 0 ? '+' : ''}${Math.round(v * 100)} %`;
export const steeringTicks = (u, values) => values.map((v) => `${Math.round(v * 100)}%`);
