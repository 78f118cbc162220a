// The panel's addresses: a lap, a comparison and a theoretical best can be bookmarked, reloaded
// and reached again with the back button.
import { query } from './request.js';

export const lapLink = (id) => `#/laps/${encodeURIComponent(id)}`;
export const compareLink = (a, b) => `#/compare${query({ a, b })}`;
export const bestLink = ({ track, car, pilot_id: pilotId } = {}) => `#/best${query({ track, car, pilot_id: pilotId })}`;
