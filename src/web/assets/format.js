// Text forms of the panel's numbers, matching the program's own.

// Whole minutes, ":", seconds with three decimals zero-filled to six characters; 91.4 -> 1:31.400.
export function formatLapTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '--:--.---';
  // Round to the millisecond first, then split: 59.9996 s is 1:00.000, never 0:60.000.
  const millis = Math.round(Number(seconds.toFixed(3)) * 1000);
  const minutes = Math.floor(millis / 60000);
  const rest = (millis - minutes * 60000) / 1000;
  return `${minutes}:${rest.toFixed(3).padStart(6, '0')}`;
}

// A figure with its sign, "+0.532", "−1.204": the sign is the shown figure's, so what rounds to
// zero reads "±0.000", never "−0.000".
export function signedFigure(value, digits) {
  const shown = Math.abs(value).toFixed(digits);
  const sign = Number(shown) === 0 ? '±' : value > 0 ? '+' : '−';
  return `${sign}${shown}`;
}

// Signed seconds, "+0.532 s" / "−1.204 s".
export function formatGap(seconds, digits = 3) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '--.--- s';
  return `${signedFigure(seconds, digits)} s`;
}

export function formatDate(epochSeconds) {
  if (!Number.isFinite(epochSeconds) || epochSeconds <= 0) return '—';
  return new Date(epochSeconds * 1000).toLocaleString('pt-BR', {
    day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

export function formatSpeed(kmh) {
  return Number.isFinite(kmh) ? `${kmh.toFixed(0)} km/h` : '—';
}

export function formatDistance(metres) {
  if (!Number.isFinite(metres)) return '—';
  return metres >= 1000 ? `${(metres / 1000).toFixed(2)} km` : `${metres.toFixed(0)} m`;
}

export function formatPercent(fraction) {
  return Number.isFinite(fraction) ? `${Math.round(fraction * 100)} %` : '—';
}

export function formatCount(n) {
  return Number.isFinite(n) ? n.toLocaleString('pt-BR') : '—';
}
