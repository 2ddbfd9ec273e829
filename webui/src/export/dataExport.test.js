// The export flow on fakes: a service client and a download fetch that answer from tables, and a
// shell that records every command call.
import { describe, expect, it } from 'vitest';

import server from '../../../export/tests/fixtures/server.json';
import {
  DataExportError,
  EXPORT_CHUNK_BYTES,
  exportAndReveal,
  exportData,
  mediaExtension,
  postMediaIds,
  runSettingsExport,
  stageServerMedium,
} from './dataExport.js';
import { createActionRunner } from '../texts/actionRunner.js';

const ACCOUNT = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const MEDIUM = '55555555-5555-4555-8555-555555555555';
const COVER = '12345678-1234-4234-8234-123456789abc';

const me = {
  accountId: ACCOUNT,
  email: server.account.email,
  settings: server.account.settings,
  terms: { acceptedVersion: 1, pending: null },
  license: server.account.license,
  trialEndsAt: null,
};

// A download answer whose body arrives in the given pieces.
function download(pieces, { status = 200, type = 'image/png' } = {}) {
  const body = new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    },
  });
  return new Response(status === 204 ? null : body, { status, headers: type === null ? {} : { 'content-type': type } });
}

// n bytes of the pattern 0, 1, ..., 250, 0, ... that starts at position `seed` of it.
const PATTERN = Uint8Array.from({ length: 2 * 251 * 64 }, (_, i) => i % 251);
function bytes(n, seed = 0) {
  const b = new Uint8Array(n);
  const start = seed % 251;
  const step = 251 * 64;
  for (let at = 0; at < n; at += step) b.set(PATTERN.subarray(start, start + Math.min(step, n - at)), at);
  return b;
}

// The context of one run: `downloads` maps a media id to a function giving its response;
// `failing` maps a command to a function of its call number (from 1) that gives the error to
// throw, or nothing.
function fakeContext({ posts = server.posts, downloads = {}, failing = {}, writeAnswer } = {}) {
  const calls = [];
  const chunks = [];
  const counts = {};
  const failure = (command) => {
    counts[command] = (counts[command] ?? 0) + 1;
    return failing[command]?.(counts[command]);
  };
  const context = {
    api: {
      me: async () => me,
      channels: async () => server.channels,
      posts: async ({ from, limit }) => {
        calls.push(['posts', from, limit]);
        return posts;
      },
      mediaDownloadUrl: async (id) => `https://storage.example/${id}`,
    },
    fetch: async (url, init) => {
      calls.push(['fetch', url, init]);
      const id = url.split('/').pop();
      return downloads[id]();
    },
    invoke: async (command, args) => {
      calls.push([command, args]);
      const error = failure(command);
      if (error !== undefined) throw error;
      if (command === 'data_export_write') return writeAnswer === undefined ? '/home/u/Downloads/velmari-export-2026-03-01.zip' : writeAnswer;
      return null;
    },
    invokeRaw: async (command, body, headers) => {
      calls.push([command, headers['x-file'], headers['x-offset'], body.length]);
      chunks.push({ file: headers['x-file'], offset: Number(headers['x-offset']), bytes: body.slice() });
      const error = failure(command);
      if (error !== undefined) throw error;
      return null;
    },
  };
  return { context, calls, chunks };
}

const commandsOf = (calls) => calls.map((c) => c[0]);

describe('postMediaIds', () => {
  const post = (media) => ({ content: media === null ? null : { media } });
  it.each([
    ['no posts', [], []],
    ['sent posts and posts without media', [post(null), post([]), {}], []],
    ['one medium used twice, and as a cover', [post([{ mediaId: 'b' }]), post([{ mediaId: 'a', coverMediaId: 'b' }])], ['a', 'b']],
    ['default text order', [post([{ mediaId: 'b' }, { mediaId: 'B' }, { mediaId: 'a1' }, { mediaId: 'a' }])], ['B', 'a', 'a1', 'b']],
  ])('%s', (_, posts, ids) => {
    expect(postMediaIds(posts)).toEqual(ids);
  });
});

describe('mediaExtension', () => {
  it.each([
    ['image/jpeg', 'jpg'],
    ['  image/jpeg ; charset=binary', 'jpg'],
    ['video/quicktime', 'mov'],
    ['application/pdf', 'pdf'],
  ])('%s gives %s', (type, ext) => {
    expect(mediaExtension(type)).toBe(ext);
  });
  it.each([
    ['image/webp', 'Medium mit unbekanntem Typ: image/webp'],
    [null, 'Medium mit unbekanntem Typ: '],
    ['constructor', 'Medium mit unbekanntem Typ: constructor'],
  ])('%s is refused', (type, message) => {
    expect(() => mediaExtension(type)).toThrow(new DataExportError(message));
  });
});

describe('stageServerMedium', () => {
  const MiB = 1_048_576;
  it.each([
    ['an empty medium: one empty chunk', [], [[0, 0]]],
    ['one byte', [1], [[0, 1]]],
    ['exactly one chunk', [3 * MiB, 3 * MiB, 2 * MiB], [[0, EXPORT_CHUNK_BYTES]]],
    ['one byte more: two chunks', [EXPORT_CHUNK_BYTES + 1], [[0, EXPORT_CHUNK_BYTES], [EXPORT_CHUNK_BYTES, 1]]],
    ['a piece split across three chunks', [1, 2 * EXPORT_CHUNK_BYTES], [[0, EXPORT_CHUNK_BYTES], [EXPORT_CHUNK_BYTES, EXPORT_CHUNK_BYTES], [2 * EXPORT_CHUNK_BYTES, 1]]],
  ])('%s', async (_, sizes, expected) => {
    let seed = 0;
    const pieces = sizes.map((n) => {
      const piece = bytes(n, seed);
      seed += n;
      return piece;
    });
    const { context, chunks } = fakeContext({ downloads: { [MEDIUM]: () => download(pieces) } });
    const staged = await stageServerMedium(context, MEDIUM);
    const file = `server/${MEDIUM}.png`;
    expect(staged).toEqual({ mediaId: MEDIUM, file });
    expect(chunks.map((c) => [c.offset, c.bytes.length])).toEqual(expected);
    expect(chunks.every((c) => c.file === file)).toBe(true);
    // The chunks together are the medium, byte for byte.
    const total = sizes.reduce((a, b) => a + b, 0);
    const joined = new Uint8Array(total);
    for (const c of chunks) joined.set(c.bytes, c.offset);
    expect(Buffer.compare(joined, bytes(total))).toBe(0);
  }, 30_000);

  it('asks for the download address, then a plain GET without the app\'s authorisation', async () => {
    const { context, calls } = fakeContext({ downloads: { [MEDIUM]: () => download([bytes(3)]) } });
    await stageServerMedium(context, MEDIUM);
    expect(calls[0]).toEqual(['fetch', `https://storage.example/${MEDIUM}`, undefined]);
  });

  it.each([
    ['403', () => download([bytes(3)], { status: 403 }), `Medium ${MEDIUM}: HTTP 403`],
    ['no body', () => download([], { status: 204 }), `Medium ${MEDIUM}: HTTP 204`],
    ['unknown type', () => download([bytes(3)], { type: 'image/webp' }), 'Medium mit unbekanntem Typ: image/webp'],
    ['no type', () => download([bytes(3)], { type: null }), 'Medium mit unbekanntem Typ: '],
  ])('%s fails before any chunk', async (_, answer, message) => {
    const { context, chunks } = fakeContext({ downloads: { [MEDIUM]: answer } });
    await expect(stageServerMedium(context, MEDIUM)).rejects.toThrow(new DataExportError(message));
    expect(chunks).toEqual([]);
  });
});

describe('exportData', () => {
  // Two posts that share the medium; one has a cover of its own.
  const posts = structuredClone(server.posts);
  posts[1].content = structuredClone(posts[0].content);
  posts[1].content.media[0].coverMediaId = COVER;
  const both = {
    [MEDIUM]: () => download([bytes(10)]),
    [COVER]: () => download([bytes(4)], { type: 'image/jpeg; q=1' }),
  };

  it('discards, gathers, stages each medium once, checks and writes', async () => {
    const { context, calls } = fakeContext({ posts, downloads: both });
    const path = await exportData(context, ACCOUNT);
    expect(path).toBe('/home/u/Downloads/velmari-export-2026-03-01.zip');
    expect(commandsOf(calls)).toEqual([
      'data_export_discard', 'posts', 'fetch', 'data_export_stage', 'fetch', 'data_export_stage', 'data_export_write',
    ]);
    expect(calls[1]).toEqual(['posts', '1970-01-01T00:00:00.000Z', 500]);
    const [, args] = calls.at(-1);
    expect(args.accountId).toBe(ACCOUNT);
    expect(args.server.serverMedia).toEqual([
      { mediaId: COVER, file: `server/${COVER}.jpg` },
      { mediaId: MEDIUM, file: `server/${MEDIUM}.png` },
    ]);
    // Only what the server part names goes on: not the account id, not the terms.
    expect(Object.keys(args.server.account).sort()).toEqual(['email', 'license', 'settings', 'trialEndsAt']);
    expect(args.server.channels).toHaveLength(2);
    expect(args.server.posts).toHaveLength(2);
  });

  it('an account without media stages nothing', async () => {
    const { context, calls } = fakeContext({ posts: [] });
    await exportData(context, ACCOUNT);
    expect(commandsOf(calls)).toEqual(['data_export_discard', 'posts', 'data_export_write']);
    expect(calls.at(-1)[1].server.serverMedia).toEqual([]);
  });

  const refused = { code: 'invalid', message: 'Stück außer der Reihe: erwartet ab Byte 0, gekommen ab 5' };
  it.each([
    ['a 403 medium', { downloads: { ...both, [MEDIUM]: () => download([], { status: 403 }) } },
      new DataExportError(`Medium ${MEDIUM}: HTTP 403`)],
    ['an unknown type', { downloads: { ...both, [COVER]: () => download([bytes(1)], { type: 'image/webp' }) } },
      new DataExportError('Medium mit unbekanntem Typ: image/webp')],
    ['a refused second chunk', { downloads: { ...both, [MEDIUM]: () => download([bytes(EXPORT_CHUNK_BYTES + 5)]) },
      failing: { data_export_stage: (n) => (n === 3 ? refused : undefined) } }, refused],
    ['a failing write', { downloads: both, failing: { data_export_write: () => ({ code: 'store', message: 'voll' }) } },
      { code: 'store', message: 'voll' }],
    ['a write that gives no path', { downloads: both, writeAnswer: null }, new DataExportError('Kern gab keinen Pfad zurück')],
    ['a failing second discard', { downloads: both, writeAnswer: 5,
      failing: { data_export_discard: (n) => (n === 2 ? { code: 'store', message: 'weg' } : undefined) } },
      new DataExportError('Kern gab keinen Pfad zurück')],
  ])('%s: discards once more and rejects with that failure', async (_, setup, failure) => {
    const { context, calls } = fakeContext({ posts, ...setup });
    await expect(exportData(context, ACCOUNT)).rejects.toEqual(failure);
    const commands = commandsOf(calls);
    expect(commands[0]).toBe('data_export_discard');
    expect(commands.at(-1)).toBe('data_export_discard');
    expect(commands.filter((c) => c === 'data_export_discard')).toHaveLength(2);
  });

  it('a server part that does not fit the contract is refused before the write', async () => {
    const broken = structuredClone(posts);
    broken[0].version = 0;
    const { context, calls } = fakeContext({ posts: broken, downloads: both });
    await expect(exportData(context, ACCOUNT)).rejects.toThrow();
    expect(commandsOf(calls)).not.toContain('data_export_write');
    expect(commandsOf(calls).at(-1)).toBe('data_export_discard');
  });

  it('a failing first discard ends the flow at once', async () => {
    const error = { code: 'store', message: 'kein Konto geöffnet (profile_open)' };
    const { context, calls } = fakeContext({ posts, downloads: both, failing: { data_export_discard: () => error } });
    await expect(exportData(context, ACCOUNT)).rejects.toEqual(error);
    expect(commandsOf(calls)).toEqual(['data_export_discard']);
  });
});

describe('exportAndReveal', () => {
  it.each([
    ['reveal works', false],
    ['reveal fails', true],
  ])('%s: the path is given', async (_, revealFails) => {
    const { context, calls } = fakeContext({
      posts: [],
      failing: revealFails ? { 'plugin:opener|reveal_item_in_dir': () => 'kein Dateimanager' } : {},
    });
    const path = await exportAndReveal(context, ACCOUNT);
    expect(path).toBe('/home/u/Downloads/velmari-export-2026-03-01.zip');
    expect(calls.at(-1)).toEqual(['plugin:opener|reveal_item_in_dir', { paths: [path] }]);
  });
});

describe('runSettingsExport', () => {
  it('does nothing while no account is loaded', async () => {
    const { context, calls } = fakeContext({ posts: [] });
    const toasts = [];
    const runner = createActionRunner(String);
    await runSettingsExport({ runner, me: () => null, context, toast: (p) => toasts.push(p) });
    expect(calls).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('runs once at a time under the busy key and toasts the path', async () => {
    const { context } = fakeContext({ posts: [] });
    const toasts = [];
    const seen = [];
    const runner = createActionRunner(String);
    const first = runSettingsExport({ runner, me: () => me, context, toast: (p) => toasts.push(p) });
    seen.push(runner.busy);
    await runSettingsExport({ runner, me: () => me, context, toast: (p) => toasts.push(`second ${p}`) });
    await first;
    expect(seen).toEqual(['export']);
    expect(toasts).toEqual(['/home/u/Downloads/velmari-export-2026-03-01.zip']);
    expect(runner.busy).toBe(null);
  });

  it('a failure goes to the runner, no toast', async () => {
    const error = { code: 'store', message: 'voll' };
    const { context } = fakeContext({ posts: [], failing: { data_export_write: () => error } });
    const failures = [];
    const runner = createActionRunner(() => 'Etwas ist schiefgegangen.', (e) => failures.push(e));
    const toasts = [];
    await runSettingsExport({ runner, me: () => me, context, toast: (p) => toasts.push(p) });
    expect(failures).toEqual([error]);
    expect(runner.error).toBe('Etwas ist schiefgegangen.');
    expect(toasts).toEqual([]);
  });
});
