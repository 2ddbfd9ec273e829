import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError, createApiClient } from './client.js';
import { failure } from '../../tests/support/common.js';

const ME = {
  accountId: '0b7c7a8e-8f51-4a57-9f0e-6d3c1f7a2b10',
  email: 'ada@example.org',
  settings: { locale: 'de', timeZone: 'Europe/Berlin', requireApproval: true, assistantMayApprove: false },
};

// A fetch that answers from a list of canned responses and records every request.
function fakeFetch(...answers) {
  const calls = [];
  const fn = async (url, init = {}) => {
    calls.push({ url, init });
    const next = answers.length > 1 ? answers.shift() : answers[0];
    if (typeof next === 'function') return next(url, init);
    return next;
  };
  fn.calls = calls;
  return fn;
}

const answer = (status, body, type = 'application/json') =>
  new Response(body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'content-type': type },
  });

function client(fetch, token = 'tok-1', baseUrl = 'http://api.test') {
  return createApiClient({ baseUrl, client: 'desktop', accessToken: async () => token, fetch });
}

describe('answers and their errors', () => {
  const rows = [
    {
      name: 'a valid error body keeps the service code, status and details',
      res: () => answer(500, { error: { code: 'rate_limited', message: 'x' } }),
      call: (c) => c.me(),
      want: { code: 'rate_limited', message: 'x', status: 500, details: { code: 'rate_limited', message: 'x' } },
    },
    {
      name: 'a 401 with a valid error body keeps the service code and message',
      res: () => answer(401, { error: { code: 'unauthorized', message: 'Token abgelaufen' } }),
      call: (c) => c.channels(),
      want: { code: 'unauthorized', message: 'Token abgelaufen', status: 401 },
    },
    {
      name: 'a 401 with an HTML body is unauthorized by status',
      res: () => answer(401, '<html>nope</html>', 'text/html'),
      call: (c) => c.me(),
      want: { code: 'unauthorized', message: 'HTTP 401', status: 401, details: null },
    },
    {
      name: 'another status without an error body is internal',
      res: () => answer(502, ''),
      call: (c) => c.notices(),
      want: { code: 'internal', message: 'HTTP 502', status: 502, details: null },
    },
    {
      name: 'an error code the contract does not list is not an error body',
      res: () => answer(409, { error: { code: 'brand_new_code', message: 'x' } }),
      call: (c) => c.me(),
      want: { code: 'internal', message: 'HTTP 409', status: 409, details: null },
    },
    {
      name: 'no answer is a network failure with the platform message',
      res: () => Promise.reject(new TypeError('Failed to fetch')),
      call: (c) => c.me(),
      want: { code: 'network', message: 'Failed to fetch', status: null, details: null },
    },
    {
      name: 'a send failure without a message reads Netzwerkfehler',
      res: () => Promise.reject({}),
      call: (c) => c.me(),
      want: { code: 'network', message: 'Netzwerkfehler', status: null },
    },
    {
      name: 'a 2xx that fails its schema is invalid_response naming method and path',
      res: () => answer(200, { accountId: 'nope' }),
      call: (c) => c.me(),
      want: { code: 'invalid_response', status: 200, details: null },
      message: /^GET \/me: /,
    },
    {
      name: 'an empty 204 to a checked method is invalid_response',
      res: () => answer(204),
      call: (c) => c.post('5c0b9d61-0d7d-4b0f-9a44-3c0bdbf6c7a1'),
      want: { code: 'invalid_response', status: 204 },
      message: /^GET \/posts\/5c0b9d61-0d7d-4b0f-9a44-3c0bdbf6c7a1: /,
    },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const e = await failure(row.call(client(fakeFetch(row.res))));
      expect(e).toBeInstanceOf(ApiClientError);
      expect(e.name).toBe('ApiClientError');
      expect(e).toMatchObject(row.want);
      if (row.message) expect(e.message).toMatch(row.message);
    });
  }

  it('an empty 204 to a method without a check succeeds', async () => {
    await expect(client(fakeFetch(() => answer(204))).removeChannel('x')).resolves.toBeUndefined();
  });

  it('a valid answer is returned read through the contract, defaults filled in', async () => {
    const me = await client(fakeFetch(() => answer(200, { ...ME, extra: 1 }))).me();
    expect(me.terms).toEqual({ acceptedVersion: null, pending: null });
    expect(me).not.toHaveProperty('extra');
  });

  it('a body that cannot be read on success is a network failure without status', async () => {
    const broken = { status: 200, text: () => Promise.reject(new Error('reset')) };
    const e = await failure(client(fakeFetch(() => broken)).me());
    expect(e).toMatchObject({ code: 'network', message: 'reset', status: null });
  });

  it('a body that cannot be read on an error status counts as empty', async () => {
    const broken = { status: 503, text: () => Promise.reject(new Error('reset')) };
    const e = await failure(client(fakeFetch(() => broken)).me());
    expect(e).toMatchObject({ code: 'internal', message: 'HTTP 503', status: 503 });
  });
});

describe('requests as they go out', () => {
  it('sends the client kind, the bearer token and accept; content-type only with a body', async () => {
    const fetch = fakeFetch(() => answer(200, ME), () => answer(204));
    const c = client(fetch, 'tok-9');
    await c.me();
    await c.acceptTerms(3);
    const [get, post] = fetch.calls;
    expect(get.init.method).toBe('GET');
    expect(get.init.headers).toEqual({ accept: 'application/json', 'x-velmari-client': 'desktop', authorization: 'Bearer tok-9' });
    expect(get.init.body).toBeUndefined();
    expect(post.init.headers['content-type']).toBe('application/json');
    expect(JSON.parse(post.init.body)).toEqual({ version: 3 });
  });

  it('asks for the token before every request', async () => {
    const tokens = ['a', 'b'];
    const fetch = fakeFetch(() => answer(200, ME));
    const c = createApiClient({ baseUrl: 'http://api.test', client: 'desktop', accessToken: async () => tokens.shift(), fetch });
    await c.me();
    await c.me();
    expect(fetch.calls.map((x) => x.init.headers.authorization)).toEqual(['Bearer a', 'Bearer b']);
  });

  it("a posts page's answer is told before its check", async () => {
    const fetch = fakeFetch(answer(200, { posts: [{ id: 'not a post' }] }));
    const c = client(fetch);
    const told = [];
    const error = await failure(c.posts({ limit: 500 }, { received: (v) => told.push(v) }));
    expect(told).toEqual([{ posts: [{ id: 'not a post' }] }]);
    expect(error.code).toBe('invalid_response');
  });

  it('the check of a posts page waits for what its receiver gives back', async () => {
    const fetch = fakeFetch(answer(200, { posts: [] }));
    let open;
    const gate = new Promise((r) => (open = r));
    let settled = false;
    const page = client(fetch)
      .posts({ limit: 500 }, { received: () => gate })
      .then((posts) => ((settled = true), posts));
    await new Promise((r) => setTimeout(r, 5));
    expect(settled).toBe(false);
    open();
    expect(await page).toEqual([]);
  });

  it('without a session the requests carry no authorization header', async () => {
    const fetch = fakeFetch(() => answer(200, ME));
    await client(fetch, null).me();
    expect(fetch.calls[0].init.headers).not.toHaveProperty('authorization');
  });

  const urls = [
    {
      name: 'a list query key repeats, absent keys are left out, the limit is decimal text',
      call: (c) => c.posts({ state: ['scheduled', 'failed'], limit: 500, channelId: undefined }),
      res: { posts: [] },
      url: 'http://api.test/v1/posts?state=scheduled&state=failed&limit=500',
    },
    {
      name: 'query values are encoded',
      call: (c) => c.posts({ from: '2026-01-01T00:00:00+01:00' }),
      res: { posts: [] },
      url: 'http://api.test/v1/posts?from=2026-01-01T00%3A00%3A00%2B01%3A00',
    },
    {
      name: 'an identifier in a path is percent-encoded',
      call: (c) => c.removeChannel('a/b c?d'),
      url: 'http://api.test/v1/channels/a%2Fb%20c%3Fd',
    },
    {
      name: 'trailing slashes of the base are removed once',
      base: 'http://api.test///',
      call: (c) => c.me(),
      res: ME,
      url: 'http://api.test/v1/me',
    },
    {
      name: 'the canva design list sends its continuation only when given',
      call: (c) => c.canvaDesigns(undefined),
      res: { designs: [], continuation: null },
      url: 'http://api.test/v1/canva/designs',
    },
  ];
  for (const row of urls) {
    it(row.name, async () => {
      const fetch = fakeFetch(() => (row.res === undefined ? answer(204) : answer(200, row.res)));
      await row.call(client(fetch, 't', row.base ?? 'http://api.test')).catch((e) => {
        if (e.code !== 'invalid_response') throw e;
      });
      expect(fetch.calls[0].url).toBe(row.url);
    });
  }

  it('startConnect posts the client kind to the provider path and returns the address alone', async () => {
    const fetch = fakeFetch(() => answer(200, { authorizeUrl: 'https://auth.example/authorize?x=1' }));
    const url = await client(fetch).startConnect('meta', 'desktop');
    expect(url).toBe('https://auth.example/authorize?x=1');
    expect(fetch.calls[0].url).toBe('http://api.test/v1/connections/meta/start');
    expect(fetch.calls[0].init.method).toBe('POST');
    expect(JSON.parse(fetch.calls[0].init.body)).toEqual({ client: 'desktop' });
  });

  it('names placed unencoded in a path must be the contract names; nothing is sent otherwise', async () => {
    const fetch = fakeFetch(() => answer(200, {}));
    const c = client(fetch);
    expect(await failure(c.startConnect('../me', 'desktop'))).toMatchObject({ code: 'invalid_request' });
    expect(await failure(c.assistantTool('../../me', 'Claude', {}))).toMatchObject({ code: 'invalid_request' });
    expect(await failure(c.assistantTool('toString', 'Claude', {}))).toMatchObject({ code: 'invalid_request' });
    expect(fetch.calls).toHaveLength(0);
  });
});

describe('raw requests', () => {
  it('a thumbnail comes back as a binary object, with the bearer and no accept header', async () => {
    const fetch = fakeFetch(() => new Response(new Uint8Array([1, 2, 3]), { status: 200, headers: { 'content-type': 'image/png' } }));
    const blob = await client(fetch).canvaThumbnail('D1', undefined);
    expect(blob.size).toBe(3);
    expect(fetch.calls[0].url).toBe('http://api.test/v1/canva/designs/D1/thumbnail');
    expect(fetch.calls[0].init.headers).toEqual({ 'x-velmari-client': 'desktop', authorization: 'Bearer tok-1' });
  });

  it('the seed image goes with its own type; an answer that fails its schema names the route', async () => {
    const fetch = fakeFetch(() => answer(200, { nope: true }));
    const image = new Blob([new Uint8Array([9])], { type: 'image/jpeg' });
    const e = await failure(client(fetch).uploadCanvaSeed(image));
    expect(fetch.calls[0].init.headers['content-type']).toBe('image/jpeg');
    expect(e).toMatchObject({ code: 'invalid_response', status: 200 });
    expect(e.message).toMatch(/^POST \/canva\/assets: /);
  });

  it('a failed raw answer is mapped like a JSON one', async () => {
    const fetch = fakeFetch(() => answer(404, { error: { code: 'not_found', message: 'weg' } }));
    expect(await failure(client(fetch).canvaExportFile('J1', 2))).toMatchObject({ code: 'not_found', status: 404 });
    expect(fetch.calls[0].url).toBe('http://api.test/v1/canva/exports/J1/files/2');
  });
});

describe('deadlines', () => {
  afterEach(() => vi.useRealTimers());

  // A fetch that never answers but, like the platform's, rejects when its signal aborts.
  const hanging = () => (_url, init) =>
    new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal.reason)));

  it('a backup request without an answer within 60,000 ms fails as network naming the deadline', async () => {
    vi.useFakeTimers();
    const result = failure(client(fakeFetch(hanging())).backup());
    await vi.advanceTimersByTimeAsync(59_999);
    let settled = false;
    result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({ code: 'network', status: null, message: 'Keine Antwort nach 60000 ms' });
  });

  it('a late body counts too, even when the fetch ignores the signal', async () => {
    vi.useFakeTimers();
    const stuckBody = { status: 200, text: () => new Promise(() => {}) };
    const result = failure(client(fakeFetch(() => stuckBody)).deleteBackup());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await result).toMatchObject({ code: 'network', message: 'Keine Antwort nach 60000 ms' });
  });

  it('a backup answer in time clears its timer', async () => {
    vi.useFakeTimers();
    const c = client(fakeFetch(() => answer(200, { backup: null })));
    await expect(c.backup()).resolves.toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('other requests have no deadline of their own; withDeadline gives them one', async () => {
    vi.useFakeTimers();
    const fetch = fakeFetch(hanging());
    const plain = client(fetch).me();
    const timed = failure(client(fetch).withDeadline(60_000).me());
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await timed).toMatchObject({ code: 'network', message: 'Keine Antwort nach 60000 ms' });
    let settled = false;
    plain.then(
      () => (settled = true),
      () => (settled = true),
    );
    await Promise.resolve();
    expect(settled).toBe(false);
  });
});
