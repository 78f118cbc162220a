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

function distanceTicks(u, values) {
  return values.map((v) => (v >= 1000 || v <= -1000 ? `${(v / 1000).toFixed(1)} km` : `${v} m`));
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

// Zooming one chart of a group zooms the others to the same distances.
function groupZoom(key) {
  return {
    hooks: {
      setScale: [(u, scaleKey) => {
        if (scaleKey !== 'x' || !key) return;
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
    data, series, height = 200, yRange, yTicks, yValue, events, group, showZero = false,
  } = opts;
  const width = Math.max(320, container.clientWidth || 800);
  const plugins = [eventMarkers(events), groupZoom(group)];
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
        value: (self, v) => (v == null ? '—' : (s.value || yValue || ((x) => x.toFixed(1)))(v)),
      })),
    ],
    axes: [
      axis({ values: distanceTicks, space: 70 }),
      axis({ size: 56, values: yTicks }),
    ],
    plugins,
  }, data, container);
  if (group) {
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group).push(u);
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
export const deltaValue = (v) => `${v > 0 ? '+' : ''}${v.toFixed(3)} s`;
