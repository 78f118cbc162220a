// The league's page addresses. A pilot's profile is "<base>/<name>" (one segment, as the program
// opens it); every other page has two segments or more, so no pilot name can stand for one.
import { BASE } from './base.js';
import { query } from './request.js';

const seg = encodeURIComponent;

export const homeLink = () => `${BASE}/`;
export const pilotLink = (name) => `${BASE}/${seg(name)}`;
export const lapLink = (id) => `${BASE}/laps/${seg(id)}`;
export const compareLink = (a, b) => `${BASE}/compare/${seg(a)}${b ? `/${seg(b)}` : ''}`;
export const bestLink = ({ track, car, pilot } = {}) =>
  `${BASE}/best/theoretical${query({ track, car, pilot })}`;
