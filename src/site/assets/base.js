// Where the league lives: every page of a league is under its secret path "/l/<token>", which
// the page reads from its own address (a proxy may serve the site under a prefix).
const match = window.location.pathname.match(/^(.*?\/l\/[A-Za-z0-9_-]+)(?:\/|$)/);

export const BASE = match ? match[1] : '';

// The address's path after the base, as decoded segments; null when one cannot be decoded.
export function pageSegments() {
  const rest = window.location.pathname.slice(BASE.length);
  try {
    return rest.split('/').filter(Boolean).map(decodeURIComponent);
  } catch {
    return null;
  }
}
