// The call context over a fake shell: the attached file, the library through its commands, the
// scheduling context only for a signed-in user, and modules that are not there yet.
import { describe, expect, it } from 'vitest';
import { answerBridgeCall } from './calls.js';
import { createCallContexts, fileFromBytes } from './wiring.js';

const IMG = 'eeeeeeee-5555-4555-8555-555555555555';
const D = '0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b';
const image = {
  id: IMG,
  fileName: `${IMG}.png`,
  thumbFileName: `${IMG}.jpg`,
  facts: { kind: 'image', mimeType: 'image/png', sizeBytes: 3, widthPx: 1, heightPx: 1 },
  name: 'Logo',
  addedAt: '2026-01-01T00:00:00Z',
  usedAt: null,
};

function contexts({ session = { userId: 'u-1' }, ...ports } = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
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
    ['bild.heic', 'image/heic'],
    ['notes.txt', ''],
    ['ohne', ''],
  ])('fileFromBytes %s', (name, type) => {
    const file = fileFromBytes(new Uint8Array([1]), name);
    expect([file.name, file.type, file.size]).toEqual([name, type, 1]);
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
    await ctx.library.touch(IMG);
    expect(calls.at(-1)).toEqual(['library_touch', { id: IMG, usedAt: '2026-06-01T10:00:00.000Z' }]);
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
