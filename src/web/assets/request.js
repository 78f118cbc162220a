// What the panel's and the site's API clients share: the query string and one JSON request.
// Every failure becomes an Error carrying the server's message.

// "?a=1&b=2" of the parameters that have a value; "" when none has.
export function query(params) {
  const q = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') q.set(key, value);
  }
  const text = q.toString();
  return text ? `?${text}` : '';
}

// The answer's JSON, read by `parse`; `unreachable` is the message when no answer came at all.
export async function requestJson(url, init, unreachable, parse = JSON.parse) {
  let response;
  try {
    response = await fetch(url, init);
  } catch {
    throw new Error(unreachable);
  }
  let data = null;
  try {
    data = parse(await response.text());
  } catch {
    data = null;
  }
  if (!response.ok) {
    throw new Error(data && typeof data.error === 'string' ? data.error : `Erro ${response.status}`);
  }
  return data;
}
