// The call context over a fake shell: the attached file, the library through its commands, the
// scheduling context only for a signed-in user, and modules that are not there yet.
import { describe, expect, it } from 'vitest';
import { answerBridgeCall } from './calls.js';
import { AT, CH, D, IMG, NEW, draft } from '../../tests/support/bridge.js';
import { createCallContexts } from './wiring.js';

const OTHER = 'ffffffff-6666-4666-8666-666666666666';
const image = {
  id: IMG,
  fileName: `${IMG}.png`,
  thumbFileName: `${IMG}.jpg`,
  facts: { kind: 'image', mimeType: 'image/png', sizeBytes: 3, widthPx: 1, heightPx: 1 },
  name: 'Logo',
  addedAt: '2026-01-01T00:00:00Z',
  usedAt: null,
};
// `answers` replaces the fake shell's answer of a command: a function of its arguments (which may
// throw, as a failing command rejects with its command error).
function contexts({ session = { userId: 'u-1' }, answers = {}, ...ports } = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    if (Object.hasOwn(answers, command)) return answers[command](args);
    if (command === 'library_list') return [image, { id: 'broken' }];
    if (command === 'library_read' || command === 'bridge_call_file') return new Uint8Array([1, 2, 3]).buffer;
    return null;
  };
  const make = createCallContexts({
    api: {},
    store: {},
    invoke,
    session: () => session,
    busy: () => ['b'],
    now: () => new Date('2026-06-01T10:00:00Z'),
    ...ports,
  });
  return { calls, ctx: make() };
}

describe('call context', () => {
  it.each([
    ['foto.PNG', 'image/png'],
    ['clip.mov', 'video/quicktime'],
    ['clip.m4v', 'video/x-m4v'],
    ['bild.heic', 'image/heic'],
    ['bild.HEIF', 'image/heif'],
    ['notes.txt', ''],
    ['ohne', ''],
  ])('the attached file %s is typed by its extension', async (name, type) => {
    const file = await contexts().ctx.callFile('call-1', name);
    expect([file.name, file.type, file.size]).toEqual([name, type, 3]);
  });

  it('the attached file comes from bridge_call_file under the given name', async () => {
    const { calls, ctx } = contexts();
    const file = await ctx.callFile('call-9', 'foto.png');
    expect(calls).toEqual([['bridge_call_file', { id: 'call-9' }]]);
    expect([file.name, file.type, file.size]).toEqual(['foto.png', 'image/png', 3]);
    expect(ctx.busy).toEqual(['b']);
    expect(ctx.accountId).toBe('u-1');
  });

  it('library images are found among the readable entries and read back under their name', async () => {
    const { calls, ctx } = contexts();
    const found = await ctx.library.find(IMG);
    const file = await ctx.library.fileOf(found);
    expect([file.name, file.type]).toEqual(['Logo.png', 'image/png']);
    await expect(ctx.library.find('broken')).rejects.toMatchObject({ name: 'LibraryError', code: 'not_found' });
    await ctx.library.touch(found);
    expect(calls.at(-1)).toEqual(['library_touch', { id: IMG, usedAt: '2026-06-01T10:00:00.000Z' }]);
    await ctx.library.remove(IMG);
    expect(calls.at(-1)).toEqual(['library_remove', { id: IMG }]);
  });

  // A library image added to a draft on one channel, over the fake shell; `log` holds the
  // import's and the save's calls, `calls` the shell's commands.
  async function addFromLibrary({ answers, imported } = {}) {
    const log = [];
    const importFile = async (file) => {
      log.push(['importFile', file.name, file.type, file.size]);
      return imported;
    };
    const { calls, ctx } = contexts({ answers, media: { importFile } });
    ctx.store = {
      getDraft: async () => ({ draft: draft({ channelIds: [CH] }), postIds: [] }),
      saveDraft: async (saved) => log.push(['saveDraft', saved.media]),
    };
    const body = { draftId: D, expectedUpdatedAt: AT, libraryImageId: IMG };
    const reply = await answerBridgeCall(ctx, { id: 'c', action: 'add_library_media', body });
    return { reply, log, calls };
  }

  // Each way the library can fail gives the assistant its answer, and a failed call neither
  // imports, saves nor records a use.
  const commandError = (code, message) => () => {
    throw { code, message };
  };
  const notFound = { status: 404, body: { error: 'not_found', message: `no library image ${IMG}; call list_library_images` } };
  it.each([
    ['the image is not in the list', { library_list: () => [{ ...image, id: OTHER }] }, notFound],
    ['the entry does not validate', { library_list: () => [{ ...image, facts: { kind: 'image' } }] }, notFound],
    ['the listing is no list', { library_list: () => ({ images: [image] }) }, notFound],
    ['the listing is empty', { library_list: () => null }, notFound],
    ['the listing fails', { library_list: commandError('io_error', 'library.json unreadable') }, { status: 500, body: { error: 'internal', message: 'io_error: library.json unreadable' } }],
    ['the file is gone', { library_read: commandError('not_found', 'no such media file') }, { status: 500, body: { error: 'internal', message: 'not_found: no such media file' } }],
    ['the shell refuses the read', { library_read: () => { throw 'invalid file name'; } }, { status: 500, body: { error: 'internal', message: 'invalid file name' } }],
    ['the read answers no bytes', { library_read: () => ({}) }, { status: 500, body: { error: 'internal', message: `library file ${IMG}.png read without bytes` } }],
  ])('add_library_media when %s', async (_case, answers, want) => {
    const { reply, log, calls } = await addFromLibrary({ answers });
    expect(reply).toEqual(want);
    expect(log).toEqual([]);
    expect(calls.map(([command]) => command)).not.toContain('library_touch');
  });

  it('add_library_media imports the file read back, saves the draft and then records the use', async () => {
    const { reply, log, calls } = await addFromLibrary({ imported: { id: NEW, fileName: `${NEW}.png`, facts: image.facts } });
    expect(reply.status).toBe(200);
    expect(log).toEqual([
      ['importFile', 'Logo.png', 'image/png', 3],
      ['saveDraft', [{ id: NEW, fileName: `${NEW}.png`, facts: image.facts }]],
    ]);
    expect(calls).toEqual([
      ['library_list', undefined],
      ['library_read', { fileName: `${IMG}.png` }],
      ['library_touch', { id: IMG, usedAt: '2026-06-01T10:00:00.000Z' }],
    ]);
  });

  it('the scheduling context needs a signed-in user', () => {
    const signedIn = contexts({ scheduling: { scheduleDraftPosts: async () => [], context: (id) => ({ uploads: id }) } }).ctx;
    expect(signedIn.schedule()).toEqual({ api: {}, store: {}, uploads: 'u-1' });
    const signedOut = contexts({ session: null }).ctx;
    expect(signedOut.accountId).toBe(null);
    expect(() => signedOut.schedule()).toThrow(expect.objectContaining({ name: 'ApiClientError', code: 'unauthorized', status: null }));
  });

  it('an action whose module is not there answers unknown path', async () => {
    const { ctx } = contexts();
    ctx.store = { getDraft: async () => ({ draft: { id: D, updatedAt: '2026-01-01T00:00:00Z', channelIds: [], variants: [], media: [] }, postIds: [] }) };
    const reply = await answerBridgeCall(ctx, {
      id: 'c',
      action: 'add_library_image',
      body: { filePath: '/tmp/x.png' },
    });
    expect(reply).toEqual({ status: 404, body: { error: 'not_found', message: 'unknown path' } });
  });
});
