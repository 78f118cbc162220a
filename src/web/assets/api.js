// The panel's JSON API. Every failure becomes an Error carrying the server's message.
import { query, requestJson } from './request.js';

function request(method, path, body) {
  const init = { method, headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return requestJson(path, init, 'O painel não respondeu. O Pistaro ainda está aberto?');
}

// A file's bytes as the body, for the import.
function sendFile(path, file) {
  return requestJson(path, {
    method: 'POST',
    headers: { Accept: 'application/json', 'Content-Type': 'application/octet-stream' },
    body: file,
  }, 'O painel não respondeu. O Pistaro ainda está aberto?');
}

const seg = encodeURIComponent;
// The files a lap is exported as: ours, and the MoTeC i2 log with its lap markers.
const EXPORT_FORMATS = ['csv', 'json', 'ld', 'ldx'];

export const api = {
  laps: (filter = {}) => request('GET', `/api/laps${query(filter)}`).then((d) => d.laps),
  lap: (id) => request('GET', `/api/laps/${seg(id)}`),
  deleteLap: (id) => request('DELETE', `/api/laps/${seg(id)}`),
  assignLap: (id, pilotId) => request('PUT', `/api/laps/${seg(id)}/pilot`, { pilot_id: pilotId }),
  compare: (a, b) => request('GET', `/api/compare${query({ a, b })}`),
  pilots: () => request('GET', '/api/pilots').then((d) => d.pilots),
  createPilot: (fields) => request('POST', '/api/pilots', fields),
  updatePilot: (id, fields) => request('PATCH', `/api/pilots/${seg(id)}`, fields),
  deletePilot: (id) => request('DELETE', `/api/pilots/${seg(id)}`),
  uploads: () => request('GET', '/api/uploads').then((d) => d.uploads),
  retryUpload: (id) => request('POST', `/api/laps/${seg(id)}/upload`),
  setReference: (id) => request('POST', `/api/laps/${seg(id)}/reference`),
  exportUrl: (id, format) => `/api/laps/${seg(id)}/export.${EXPORT_FORMATS.includes(format) ? format : 'json'}`,
  theoreticalBest: (filter) => request('GET', `/api/theoretical-best${query(filter)}`),
  linkLaps: (pilotId) => request('POST', `/api/pilots/${seg(pilotId)}/link-laps`),
  importPreview: (file, name) => sendFile(`/api/import/preview${query({ name })}`, file),
  importLap: (file, fields) => sendFile(`/api/import${query(fields)}`, file),
  importLegacy: (pilotId) => request('POST', '/api/import-legacy', { pilot_id: pilotId || '' }),
  leagueLeaderboard: (track, car) => request('GET', `/api/league/leaderboard${query({ track, car })}`),
  leagueReference: (id, track, car) => request('POST', '/api/league/reference', { id, track, car }),
};
