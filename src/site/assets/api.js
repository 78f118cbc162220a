// The league's JSON API, with the names the panel's shared views call (laps, compare, …).
// Every failure becomes an Error carrying the site's message.
import { BASE } from './base.js';
import { query, requestJson } from './request.js';

// Lap ids are 63-bit numbers, beyond what a JavaScript number holds exactly: they are read as
// their text. (Inside a JSON string a quotation mark is escaped, so this matches keys only.)
const parseWithTextIds = (text) => JSON.parse(text.replace(/"id":(-?\d+)/g, '"id":"$1"'));

function request(method, path) {
  return requestJson(`${BASE}${path}`, { method, headers: { Accept: 'application/json' } },
    'O site não respondeu. Verifique a conexão.', parseWithTextIds);
}

const seg = encodeURIComponent;

// The laps a shared view lists when it asks for "all laps" (the comparison's choice): those of
// one track and car, set by the router before the view is drawn.
let lapScope = {};
export function setLapScope(scope) {
  lapScope = scope || {};
}

const EXPORT_FORMATS = ['csv', 'ld', 'ldx'];

export const api = {
  league: () => request('GET', '/api/league'),
  home: () => request('GET', '/api/home'),
  pilot: (name) => request('GET', `/api/pilots/${seg(name)}`),
  laps: (filter) => request('GET', `/api/laps${query(filter || lapScope)}`).then((d) => d.laps),
  lap: (id) => request('GET', `/api/laps/${seg(id)}`),
  compare: (a, b) => request('GET', `/api/compare${query({ a, b })}`),
  leaderboard: (track, car) => request('GET', `/api/leaderboard${query({ track, car })}`),
  theoreticalBest: ({ track, car, pilot }) =>
    request('GET', `/api/theoretical-best${query({ track, car, pilot })}`),
  referenceUrl: (id) => `${BASE}/api/laps/${seg(id)}/reference`,
  exportUrl: (id, format = 'csv') =>
    `${BASE}/api/laps/${seg(id)}/export.${EXPORT_FORMATS.includes(format) ? format : 'csv'}`,
};
