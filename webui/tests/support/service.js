// The signed-in user and the service as a spine's full reload meets them, for the tests that run
// the real spine over a fake fetch.

// The user as the sign-in client gives the session's owner.
export const USER = { userId: '0b7c7a8e-8f51-4a57-9f0e-6d3c1f7a2b10', email: 'ada@example.org' };

// The user's account (GET /v1/me): German, in Berlin, posts need an OK, the terms accepted.
export const ME = {
  accountId: USER.userId,
  email: USER.email,
  settings: { locale: 'de', timeZone: 'Europe/Berlin', requireApproval: true, assistantMayApprove: false },
  terms: { acceptedVersion: 1, pending: null },
};

// A fetch of the service: `routes` ("METHOD /path" to a function of the URL and the request's
// init) first, then the reload's requests with `me`, no channels, posts or notices; anything
// else is not_found. `requests` lists the key of every request in order.
export function reloadFetch({ me = ME, routes = {} } = {}) {
  const requests = [];
  const fetch = async (url, init) => {
    const u = new URL(url);
    const key = `${init.method} ${u.pathname}`;
    requests.push(key);
    const route = routes[key];
    if (route) return route(u, init);
    if (key === 'GET /v1/me') return Response.json(me);
    if (key === 'GET /v1/channels') return Response.json({ channels: [] });
    if (key === 'GET /v1/posts') return Response.json({ posts: [] });
    if (key === 'GET /v1/notices') return Response.json({ notices: [] });
    return Response.json({ error: { code: 'not_found', message: key } }, { status: 404 });
  };
  return { fetch, requests };
}
