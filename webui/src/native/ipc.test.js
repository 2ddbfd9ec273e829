import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createServer } from 'node:http';
import { createShellClient, createSseParser, testHostTransport } from './ipc.js';

describe('server-sent event parser', () => {
  const cases = [
    { name: 'one event in one piece', pieces: ['event: drafts-changed\ndata: null\n\n'], want: [['drafts-changed', 'null']] },
    { name: 'split inside a line and between lines', pieces: ['event: dra', 'fts-changed\nda', 'ta: {"a":1}\n', '\n'], want: [['drafts-changed', '{"a":1}']] },
    { name: 'CRLF split between CR and LF', pieces: ['event: x\r', '\ndata: 1\r\n\r', '\n'], want: [['x', '1']] },
    { name: 'several data lines joined', pieces: ['data: a\ndata: b\n\n'], want: [['message', 'a\nb']] },
    { name: 'comments and events without data are skipped', pieces: [': ping\n\nevent: y\n\n'], want: [] },
    { name: 'no space after the colon', pieces: ['event:z\ndata:[1]\n\n'], want: [['z', '[1]']] },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const got = [];
      const p = createSseParser((e) => got.push([e.event, e.data]));
      for (const piece of c.pieces) p.push(piece);
      expect(got).toEqual(c.want);
    });
  }
});

describe('answers', () => {
  const respond = (status, type, body) => () =>
    Promise.resolve(new Response(body, { status, headers: type ? { 'content-type': type } : {} }));
  const cases = [
    { name: 'JSON value', res: respond(200, 'application/json', '[1,2]'), resolves: [1, 2] },
    { name: 'null for nothing', res: respond(200, 'application/json', 'null'), resolves: null },
    { name: 'command error object', res: respond(422, 'application/json', '{"code":"store","message":"kein Konto geöffnet (profile_open)"}'), rejects: { code: 'store', message: 'kein Konto geöffnet (profile_open)' } },
    { name: 'plain text refusal', res: respond(400, 'text/plain', 'Command nope not found'), rejects: 'Command nope not found' },
    { name: 'wrong key', res: respond(401, 'text/plain', 'invalid invoke key'), rejects: 'invalid invoke key' },
    { name: 'grant refusal', res: respond(403, 'text/plain', 'plugin:updater|check not allowed on window main'), rejects: 'plugin:updater|check not allowed on window main' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const client = createShellClient({ post: c.res });
      const call = client.invoke('x');
      if ('resolves' in c) await expect(call).resolves.toEqual(c.resolves);
      else await expect(call).rejects.toEqual(c.rejects);
    });
  }

  test('raw answer is an ArrayBuffer of the bytes', async () => {
    const client = createShellClient({ post: respond(200, 'application/octet-stream', new Uint8Array([0, 255, 7])) });
    const got = await client.invoke('library_read', { fileName: 'a.png' });
    expect(got).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(got)]).toEqual([0, 255, 7]);
  });
});

describe('raw bodies', () => {
  const capture = () => {
    const sent = [];
    return { sent, post: (command, body, headers) => (sent.push({ command, body, headers }), Promise.resolve(new Response('null', { headers: { 'content-type': 'application/json' } }))) };
  };
  test('bytes go as octet-stream with the command headers', async () => {
    const t = capture();
    await createShellClient(t, { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit' }).invokeRaw('media_stage', new Uint8Array([1, 2]), { 'x-offset': '0' });
    expect(t.sent[0].headers).toEqual({ 'x-offset': '0', 'content-type': 'application/octet-stream' });
    expect([...t.sent[0].body]).toEqual([1, 2]);
  });
  test('on Android the bytes go as a base64 text', async () => {
    const t = capture();
    await createShellClient(t, { userAgent: 'Mozilla/5.0 (Linux; Android 14)' }).invokeRaw('media_stage', new Uint8Array([1, 2, 3]), {});
    expect(t.sent[0].headers['content-type']).toBe('application/json');
    expect(JSON.parse(t.sent[0].body)).toBe('AQID');
  });
});

describe('test host transport against an HTTP server', () => {
  let server;
  let base;
  const calls = [];
  let stream = null;
  beforeAll(async () => {
    server = createServer((req, res) => {
      if (req.headers['x-invoke-key'] !== 'k1') {
        res.writeHead(401, { 'content-type': 'text/plain' }).end('invalid invoke key');
        return;
      }
      if (req.url === '/events') {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write(': hello\n\n');
        stream = res;
        return;
      }
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        calls.push({ url: req.url, body, type: req.headers['content-type'] });
        res.writeHead(200, { 'content-type': 'application/json' }).end('null');
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  afterAll(() => {
    stream?.end();
    server.closeAllConnections();
    server.close();
  });

  test('calls carry the key; events reach their listeners until unlisten', async () => {
    const client = createShellClient(testHostTransport({ key: 'k1', base }));
    await client.invoke('drafts_list');
    expect(calls.at(-1)).toEqual({ url: '/ipc/drafts_list', body: '{}', type: 'application/json' });

    const seen = [];
    const stop = await client.listen('drafts-changed', (e) => seen.push(e.payload));
    const other = [];
    await client.listen('deep-link://new-url', (e) => other.push(e.payload));
    stream.write('event: drafts-changed\ndata: null\n\n');
    stream.write('event: deep-link://new-url\ndata: ["velmari://connected?code=1"]\n\n');
    await expect.poll(() => other.length).toBe(1);
    expect(seen).toEqual([null]);
    expect(other).toEqual([['velmari://connected?code=1']]);
    await stop();
    stream.write('event: drafts-changed\ndata: null\n\n');
    stream.write('event: deep-link://new-url\ndata: []\n\n');
    await expect.poll(() => other.length).toBe(2);
    expect(seen).toEqual([null]);
  });

  test('a wrong key is refused with the plain text', async () => {
    const client = createShellClient(testHostTransport({ key: 'nope', base }));
    await expect(client.invoke('drafts_list')).rejects.toBe('invalid invoke key');
    await expect(client.listen('x', () => {})).rejects.toBe('invalid invoke key');
  });
});
