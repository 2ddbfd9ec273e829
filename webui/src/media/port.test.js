// The media port over a recording fake of the shell's command calls, and the media URL registry.
import { describe, expect, it, vi } from 'vitest';
import { MediaFactsError } from './import.js';
import { UPLOAD_CHUNK_BYTES, chunkOffsets, createMediaPort, createMediaUrls } from './port.js';

// Room for a machine busy with other suites; nothing here waits on time.
vi.setConfig({ testTimeout: 60_000 });

const STAGE = '11111111-2222-4333-8444-555555555555';
const NAME = '0b7c6f1e-3a52-4c1d-9e8f-1a2b3c4d5e6f.mp4';

// A shell whose commands answer from `answers` (a value, or a function of the arguments that
// may throw); every call is recorded, raw calls with their headers and body size.
function fakeShell(answers = {}) {
  const calls = [];
  const handlers = new Map();
  const answer = async (command, args) => {
    const a = answers[command];
    return typeof a === 'function' ? a(args) : a ?? null;
  };
  return {
    calls,
    emit: (event, payload) => handlers.get(event)?.({ event, id: 1, payload }),
    invoke: async (command, args) => {
      calls.push([command, args]);
      return answer(command, args);
    },
    invokeRaw: async (command, bytes, headers) => {
      calls.push([command, headers, bytes.length]);
      return answer(command, headers);
    },
    listen: async (event, handler) => {
      calls.push(['listen', event]);
      handlers.set(event, handler);
      return async () => {
        calls.push(['unlisten', event]);
        handlers.delete(event);
      };
    },
  };
}

const portOver = (shell) => createMediaPort({ ...shell, newId: () => STAGE });
const blobOf = (size) => new Blob([new Uint8Array(size)]);

describe('staging in chunks', () => {
  it.each([
    [0, []],
    [1, [0]],
    [UPLOAD_CHUNK_BYTES, [0]],
    [UPLOAD_CHUNK_BYTES + 1, [0, 8388608]],
    [20 * 1048576, [0, 8388608, 16777216]],
  ])('%i bytes go at offsets %j', (size, offsets) => {
    expect(chunkOffsets(size)).toEqual(offsets);
  });

  it('sends a 20 MiB file as three chunks, then commits', async () => {
    const shell = fakeShell();
    await portOver(shell).save('a.jpg', blobOf(20 * 1048576));
    expect(shell.calls).toEqual([
      ['media_stage', { 'x-stage': STAGE, 'x-ext': 'jpg', 'x-offset': '0' }, 8388608],
      ['media_stage', { 'x-stage': STAGE, 'x-ext': 'jpg', 'x-offset': '8388608' }, 8388608],
      ['media_stage', { 'x-stage': STAGE, 'x-ext': 'jpg', 'x-offset': '16777216' }, 4194304],
      ['media_commit', { stage: STAGE, ext: 'jpg', fileName: 'a.jpg' }],
    ]);
  });

  const refused = { code: 'invalid', message: 'Stück außer der Reihe: erwartet ab Byte 0, gekommen ab 8388608' };
  it.each([
    [
      'a refused chunk',
      {
        media_stage: (h) => {
          if (h['x-offset'] !== '0') throw refused;
        },
      },
      ['media_stage', 'media_stage', 'media_stage_discard'],
    ],
    [
      'a failed commit',
      {
        media_commit: () => {
          throw refused;
        },
      },
      ['media_stage', 'media_stage', 'media_commit', 'media_stage_discard'],
    ],
    [
      'a failed commit whose discard fails too',
      {
        media_commit: () => {
          throw refused;
        },
        media_stage_discard: () => {
          throw { code: 'store', message: 'weg' };
        },
      },
      ['media_stage', 'media_stage', 'media_commit', 'media_stage_discard'],
    ],
  ])('discards the stage after %s and passes the error on', async (_name, answers, commands) => {
    const shell = fakeShell(answers);
    await expect(portOver(shell).save('a.png', blobOf(UPLOAD_CHUNK_BYTES + 5))).rejects.toBe(refused);
    expect(shell.calls.map(([c]) => c)).toEqual(commands);
    expect(shell.calls.at(-1)).toEqual(['media_stage_discard', { stage: STAGE, ext: 'png' }]);
  });
});

describe('convertVideo', () => {
  it('passes on the progress of its own file only, and stops listening', async () => {
    const progress = [];
    let shell;
    shell = fakeShell({
      media_convert_video: () => {
        shell.emit('media-convert-progress', { fileName: NAME, fraction: 0.25 });
        shell.emit('media-convert-progress', { fileName: 'other.mp4', fraction: 0.5 });
        shell.emit('media-convert-progress', { fileName: NAME, fraction: null });
        shell.emit('media-convert-progress', { fileName: NAME, fraction: 1.5 });
        shell.emit('media-convert-progress', 'nonsense');
        shell.emit('media-convert-progress', { fileName: NAME, fraction: 1 });
        return 4096;
      },
    });
    const size = await portOver(shell).convertVideo(blobOf(10), { fileName: NAME, sourceExtension: 'mov', sourceCodec: null }, (f) =>
      progress.push(f),
    );
    expect(size).toBe(4096);
    expect(progress).toEqual([0.25, 1]);
    expect(shell.calls.map(([c]) => c)).toEqual(['listen', 'media_stage', 'media_convert_video', 'unlisten']);
    expect(shell.calls[2][1]).toEqual({ stage: STAGE, ext: 'mov', fileName: NAME, sourceCodec: null });
  });

  it.each([
    ['codec_missing', 'codec_missing'],
    ['convert_failed', 'convert_failed'],
    ['unsupported', 'convert_failed'],
  ])('turns the shell code %s into %s, discards and stops listening', async (shellCode, code) => {
    const shell = fakeShell({
      media_convert_video: () => {
        throw { code: shellCode, message: 'Umwandlung fehlgeschlagen' };
      },
    });
    const error = await portOver(shell)
      .convertVideo(blobOf(10), { fileName: NAME, sourceExtension: 'mp4', sourceCodec: 'hvc1' })
      .catch((e) => e);
    expect(error).toBeInstanceOf(MediaFactsError);
    expect(error).toMatchObject({ code, message: 'Umwandlung fehlgeschlagen' });
    expect(shell.calls.map(([c]) => c)).toEqual(['listen', 'media_stage', 'media_convert_video', 'media_stage_discard', 'unlisten']);
  });

  it.each([
    ['another command error', () => { throw { code: 'store', message: 'voll' }; }, { code: 'store', message: 'voll' }],
    ['a size of 0', () => 0, { code: 'convert_failed' }],
    ['a size that is no number', () => 'big', { code: 'convert_failed' }],
  ])('fails on %s', async (_name, answer, expected) => {
    const shell = fakeShell({ media_convert_video: answer });
    const error = await portOver(shell).convertVideo(blobOf(10), { fileName: NAME, sourceExtension: 'mp4', sourceCodec: null }).catch((e) => e);
    expect(error).toMatchObject(expected);
    expect(shell.calls.at(-1)).toEqual(['unlisten', 'media-convert-progress']);
  });
});

describe('reads and the decoding fallback', () => {
  it('reads ranges as bytes and refuses an answer without bytes', async () => {
    const shell = fakeShell({ media_read_range: ({ offset, length }) => new Uint8Array(length).fill(offset).buffer });
    const read = await portOver(shell).readRange(NAME);
    expect([...(await read(3, 2))]).toEqual([3, 3]);
    expect(shell.calls[0]).toEqual(['media_read_range', { fileName: NAME, offset: 3, length: 2 }]);
    const bad = await portOver(fakeShell({ media_read_range: { no: 'bytes' } })).readRange(NAME);
    await expect(bad(0, 2)).rejects.toMatchObject({ code: 'unreadable', message: 'Ausschnitt ohne Bytes' });
  });

  it.each([
    ['answers a JPEG blob', () => new Uint8Array([1, 2, 3]).buffer, (r) => expect(r.type).toBe('image/jpeg')],
    ['answers null for unsupported', () => { throw { code: 'unsupported', message: 'nicht auf diesem System' }; }, (r) => expect(r).toBeNull()],
  ])('decodeImage %s', async (_name, answer, check) => {
    check(await portOver(fakeShell({ media_decode_image: answer })).decodeImage(blobOf(4)));
  });

  it('decodeImage refuses an answer without bytes', async () => {
    await expect(portOver(fakeShell({ media_decode_image: null })).decodeImage(blobOf(4))).rejects.toMatchObject({
      code: 'unreadable',
      message: 'Bild ohne Bytes',
    });
  });
});

describe('the media URL registry', () => {
  const item = { fileName: NAME, facts: { mimeType: 'video/mp4' } };
  const registry = (read) => {
    let n = 0;
    const revoked = [];
    const urls = createMediaUrls({ read, missing: async (names) => names.slice(1) }, { createUrl: () => `blob:${++n}`, revokeUrl: (u) => revoked.push(u) });
    return { urls, revoked };
  };

  it('makes one URL per stored file, typed by its facts', async () => {
    let reads = 0;
    const { urls } = registry(async () => {
      reads += 1;
      return new Uint8Array([1]);
    });
    const [a, b] = await Promise.all([urls.mediaObjectUrl(item), urls.mediaObjectUrl(item)]);
    expect(a).toBe(b);
    expect(reads).toBe(1);
    expect(urls.blobOfUrl(a).type).toBe('video/mp4');
  });

  it('tries a failed read again on the next call', async () => {
    let fail = true;
    const { urls } = registry(async () => {
      if (fail) throw { code: 'not_found', message: 'Datei fehlt' };
      return new Uint8Array([1]);
    });
    await expect(urls.mediaObjectUrl(item)).rejects.toMatchObject({ code: 'not_found' });
    fail = false;
    await expect(urls.mediaObjectUrl(item)).resolves.toMatch(/^blob:/);
  });

  it('knows registered URLs only, until released', () => {
    const { urls, revoked } = registry(async () => new Uint8Array());
    expect(() => urls.blobOfUrl('blob:nowhere')).toThrow('Unbekannte Medienadresse');
    const url = urls.registerBlobUrl(new Blob(['x']));
    expect(urls.blobOfUrl(url).size).toBe(1);
    urls.releaseBlobUrl(url);
    urls.releaseBlobUrl(url);
    expect(revoked).toEqual([url]);
    expect(() => urls.blobOfUrl(url)).toThrow('Unbekannte Medienadresse');
  });

  it('asks for missing files only when there are names', async () => {
    const calls = [];
    const urls = createMediaUrls({ missing: async (names) => (calls.push(names), names.slice(1)) });
    expect(await urls.missingMedia([])).toEqual(new Set());
    expect(calls).toEqual([]);
    expect(await urls.missingMedia(['a.jpg', 'b.jpg'])).toEqual(new Set(['b.jpg']));
  });
});
