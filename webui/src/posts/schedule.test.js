import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError } from '../api/client.js';
import { LogoError } from '../media/logo.js';
import {
  CONFIRMED_REUSE_MS,
  UNCONFIRMED_REUSE_MS,
  buildScheduleRequest,
  createUploadReuse,
  scheduleDraft,
  unscheduleAndSave,
  uploadMedium,
} from './schedule.js';
import { DRAFT_ID, FB, IG, LI, M1, M2, P1, P2, draft, jpeg, post } from '../../tests/support/composer.js';
import { uuid } from '../../tests/support/common.js';

const SEND = { at: '2026-07-01T09:00:00+02:00', timeZone: 'Europe/Berlin' };

// A service, a storage and a store that write down every call in one log.
function world({ clock = { now: 1_000_000 } } = {}) {
  const log = [];
  let n = 0;
  const failures = { schedule: [], complete: [], put: [] };
  const api = {
    createUpload: async (facts) => {
      n += 1;
      log.push(['create', facts]);
      return { mediaId: uuid(n), uploadUrl: `https://storage.test/put/${n}` };
    },
    completeUpload: async (id) => {
      log.push(['complete', id]);
      const f = failures.complete.shift();
      if (f) throw f;
      return {};
    },
    schedulePosts: async (request) => {
      log.push(['schedule', request]);
      const f = failures.schedule.shift();
      if (f) throw f;
      return request.channelIds.map((channelId, i) => post(uuid(100 + i), channelId));
    },
    unscheduleDraft: async (id, posts) => log.push(['unschedule', id, posts]),
  };
  const fetch = async (url, init) => {
    log.push(['put', url, init.headers['content-type'], init.body.size]);
    const status = failures.put.shift() ?? 200;
    return { status };
  };
  const store = { markDraftScheduled: async (id, ids) => log.push(['mark', id, ids]) };
  const reuse = createUploadReuse(() => clock.now);
  const context = {
    api,
    store,
    fetch,
    readMedia: async (m) => new Blob([new Uint8Array(m.facts.sizeBytes % 1000 || 10)], { type: m.facts.mimeType }),
    fingerprint: async (m) => `fp-${m.id}`,
    logo: null,
    uploads: reuse.for('user-a'),
  };
  return { log, failures, context, clock, reuse, kinds: () => log.map((e) => e[0]) };
}

describe('the upload-reuse cache', () => {
  it.each([
    { name: 'confirmed, just inside 12 h', confirmed: true, age: CONFIRMED_REUSE_MS - 1, kept: true },
    { name: 'confirmed, at 12 h', confirmed: true, age: CONFIRMED_REUSE_MS, kept: false },
    { name: 'unconfirmed, just inside 1 h', confirmed: false, age: UNCONFIRMED_REUSE_MS - 1, kept: true },
    { name: 'unconfirmed, at 1 h', confirmed: false, age: UNCONFIRMED_REUSE_MS, kept: false },
  ])('$name', ({ confirmed, age, kept }) => {
    const clock = { now: 5_000 };
    const cache = createUploadReuse(() => clock.now).for('u');
    cache.set('k', { mediaId: M1, uploadUrl: 'x', createdAtMs: 5_000, confirmed });
    clock.now += age;
    expect(cache.get('k') !== undefined).toBe(kept);
  });

  it('windows are half the unattached media age and half the upload link validity', () => {
    expect([CONFIRMED_REUSE_MS, UNCONFIRMED_REUSE_MS]).toEqual([43_200_000, 3_600_000]);
  });

  it('starts empty for another signed-in user', () => {
    const reuse = createUploadReuse();
    reuse.for('a').set('k', { mediaId: M1, uploadUrl: 'x', createdAtMs: Date.now(), confirmed: true });
    expect(reuse.for('a').get('k')).toBeDefined();
    expect(reuse.for('b').get('k')).toBeUndefined();
    expect(reuse.for('a').get('k')).toBeUndefined();
  });
});

describe('uploadMedium', () => {
  it('uploads fresh: slot, PUT with the type, complete; the next time it reuses without a request', async () => {
    const w = world();
    const medium = jpeg(M1);
    expect(await uploadMedium(w.context, medium, null)).toEqual({ mediaId: uuid(1), reused: false });
    expect(w.log).toEqual([
      ['create', { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 10, widthPx: 1080, heightPx: 1080 }],
      ['put', 'https://storage.test/put/1', 'image/jpeg', 10],
      ['complete', uuid(1)],
    ]);
    expect(await uploadMedium(w.context, medium, null)).toEqual({ mediaId: uuid(1), reused: true });
    expect(w.log).toHaveLength(3);
  });

  it('stores an unconfirmed upload again at its address and answers it as reused', async () => {
    const w = world();
    w.failures.complete.push(new ApiClientError('internal', 'kaputt', 500));
    await expect(uploadMedium(w.context, jpeg(M1), null)).rejects.toMatchObject({ code: 'internal' });
    expect(await uploadMedium(w.context, jpeg(M1), null)).toEqual({ mediaId: uuid(1), reused: true });
    expect(w.kinds()).toEqual(['create', 'put', 'complete', 'put', 'complete']);
  });

  it.each([
    { name: 'unknown upload', complete: new ApiClientError('not_found', 'weg', 404), put: 200 },
    { name: 'expired link', complete: new ApiClientError('media_not_ready', 'fehlt', 409), put: 403 },
  ])('falls back from a stale unconfirmed upload to a fresh one: $name', async ({ complete, put }) => {
    const w = world();
    w.failures.complete.push(new ApiClientError('internal', 'kaputt', 500));
    await expect(uploadMedium(w.context, jpeg(M1), null)).rejects.toThrow();
    w.failures.put.push(put);
    w.failures.complete.push(complete);
    expect(await uploadMedium(w.context, jpeg(M1), null)).toEqual({ mediaId: uuid(2), reused: false });
    expect(w.kinds()).toEqual(['create', 'put', 'complete', 'put', 'complete', 'create', 'put', 'complete']);
  });

  it('reports a refused storage PUT as network with its status', async () => {
    const w = world();
    w.failures.put.push(500);
    await expect(uploadMedium(w.context, jpeg(M1), null)).rejects.toMatchObject({ code: 'network', message: 'Upload: 500', status: 500 });
  });

  it('reports a medium it cannot read as network', async () => {
    const w = world();
    w.context.readMedia = async () => {
      throw new Error('Datei fehlt');
    };
    await expect(uploadMedium(w.context, jpeg(M1), null)).rejects.toMatchObject({ code: 'network', message: 'Datei fehlt' });
  });

  it('burns the logo into JPEG and PNG only, and keys those by the burned bytes', async () => {
    const w = world();
    const keys = [];
    const original = w.context.uploads.set;
    w.context.uploads.set = (key, entry) => {
      keys.push(key);
      original(key, entry);
    };
    const burn = vi.fn(async (blob) => new Blob([await blob.arrayBuffer(), new Uint8Array(5)], { type: blob.type }));
    const gif = { ...jpeg(M2), facts: { kind: 'image', mimeType: 'image/gif', sizeBytes: 10, widthPx: 5, heightPx: 5 } };
    await uploadMedium(w.context, gif, burn);
    expect(burn).not.toHaveBeenCalled();
    await uploadMedium(w.context, jpeg(M1), burn);
    expect(burn).toHaveBeenCalledTimes(1);
    expect(w.log.filter((e) => e[0] === 'create').map((e) => e[1].sizeBytes)).toEqual([10, 15]);
    expect(keys).toEqual([`image/gif:file:fp-${M2}`, expect.stringMatching(/^image\/jpeg:sha256:[0-9a-f]{64}$/)]);
    // another stored file with the same burned bytes is the same upload
    expect(await uploadMedium(w.context, jpeg('12121212-1212-4212-8212-121212121212'), burn)).toEqual({ mediaId: uuid(2), reused: true });
  });
});

describe('the storage time limit', () => {
  afterEach(() => vi.useRealTimers());
  it.each([
    { bytes: 125_000, limit: 61_000 },
    { bytes: 125_001, limit: 62_000 },
  ])('a PUT of $bytes bytes is aborted after $limit ms', async ({ bytes, limit }) => {
    vi.useFakeTimers();
    const w = world();
    w.context.readMedia = async () => new Blob([new Uint8Array(bytes)], { type: 'image/jpeg' });
    let aborted = null;
    w.context.fetch = (url, init) =>
      new Promise((_, reject) => {
        init.signal.addEventListener('abort', () => {
          aborted = Date.now();
          reject(init.signal.reason);
        });
      });
    const start = Date.now();
    const run = uploadMedium(w.context, jpeg(M1), null);
    const settled = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(aborted).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(aborted - start).toBe(limit);
    expect(await settled).toMatchObject({ code: 'network' });
  });
});

describe('scheduleDraft', () => {
  const scheduled = (extra) => draft({ channelIds: [LI, IG], media: [jpeg(M1)], ...extra });

  it('uploads each medium once, sends the request with clientRef and records the posts', async () => {
    const w = world();
    const d = scheduled({ variants: [{ channelId: IG, media: [jpeg(M1), jpeg(M2)] }] });
    const created = await scheduleDraft(w.context, d, SEND);
    expect(w.kinds()).toEqual(['create', 'put', 'complete', 'create', 'put', 'complete', 'schedule', 'mark']);
    const request = w.log[6][1];
    expect(Object.keys(request)).toEqual(['clientRef', 'sendTime', 'channelIds', 'text', 'media', 'variants']);
    expect(request.clientRef).toBe(`${DRAFT_ID}@2026-03-01T09:00:00Z`);
    expect(request.media).toEqual([{ mediaId: uuid(1) }]);
    expect(request.variants[0].media).toEqual([{ mediaId: uuid(1) }, { mediaId: uuid(2) }]);
    expect(w.log[7]).toEqual(['mark', DRAFT_ID, created.map((p) => p.id)]);
  });

  it.each([
    { name: 'a post sending', state: 'publishing', code: 'state_conflict' },
    { name: 'a post with an unclear outcome', state: 'unclear', code: 'state_conflict' },
    { name: 'a post already published on a chosen channel', state: 'published', code: 'draft_already_scheduled' },
  ])('refuses before any upload with $name', async ({ state, code }) => {
    const w = world();
    await expect(scheduleDraft(w.context, scheduled(), SEND, [post(P1, LI, { state })])).rejects.toMatchObject({ code, status: null });
    expect(w.log).toEqual([]);
  });

  it('keeps a published post of an unchosen channel ahead of the new ids and replaces the open ones', async () => {
    const w = world();
    const published = post(P1, FB, { state: 'published' });
    const open = post(P2, LI, { state: 'failed', version: 3 });
    const created = await scheduleDraft(w.context, scheduled(), SEND, [published, open], 'Claude');
    const request = w.log.find((e) => e[0] === 'schedule')[1];
    expect(request.replaces).toEqual([{ id: P2, version: 3 }]);
    expect(request.assistantApp).toBe('Claude');
    expect(w.log.at(-1)).toEqual(['mark', DRAFT_ID, [P1, ...created.map((p) => p.id)]]);
  });

  it('uploads a refused reused medium anew and sends once more; a second refusal ends it', async () => {
    const w = world();
    w.failures.schedule.push(new ApiClientError('internal', 'kaputt', 500));
    await expect(scheduleDraft(w.context, scheduled(), SEND)).rejects.toMatchObject({ code: 'internal' });
    const notReady = () => new ApiClientError('media_not_ready', 'nicht fertig', 409, { code: 'media_not_ready', message: '', mediaId: uuid(1) });
    w.failures.schedule.push(notReady());
    w.log.length = 0;
    await scheduleDraft(w.context, scheduled(), SEND);
    expect(w.kinds()).toEqual(['schedule', 'create', 'put', 'complete', 'schedule', 'mark']);

    const again = world();
    again.failures.schedule.push(new ApiClientError('internal', 'kaputt', 500));
    await expect(scheduleDraft(again.context, scheduled(), SEND)).rejects.toThrow();
    again.failures.schedule.push(notReady(), new ApiClientError('media_not_ready', 'immer noch', 409, { code: 'media_not_ready', message: '', mediaId: uuid(2) }));
    await expect(scheduleDraft(again.context, scheduled(), SEND)).rejects.toMatchObject({ message: 'immer noch' });
  });

  it('reuses the confirmed uploads after a failed request and forgets them once attached', async () => {
    const w = world();
    w.failures.schedule.push(new ApiClientError('network', 'weg'));
    await expect(scheduleDraft(w.context, scheduled(), SEND)).rejects.toThrow('weg');
    w.log.length = 0;
    await scheduleDraft(w.context, scheduled(), SEND);
    expect(w.kinds()).toEqual(['schedule', 'mark']);
    w.log.length = 0;
    await scheduleDraft(w.context, scheduled(), SEND);
    expect(w.kinds()).toEqual(['create', 'put', 'complete', 'schedule', 'mark']);
  });

  it('sends the same clientRef again after the local record failed, so the service creates nothing twice', async () => {
    const w = world();
    let failMark = true;
    w.context.store.markDraftScheduled = async (id, ids) => {
      w.log.push(['mark', id, ids]);
      if (failMark) {
        failMark = false;
        throw new Error('Speicher voll');
      }
    };
    await expect(scheduleDraft(w.context, scheduled(), SEND)).rejects.toThrow('Speicher voll');
    await scheduleDraft(w.context, scheduled(), SEND);
    const refs = w.log.filter((e) => e[0] === 'schedule').map((e) => e[1].clientRef);
    expect(refs).toEqual([`${DRAFT_ID}@2026-03-01T09:00:00Z`, `${DRAFT_ID}@2026-03-01T09:00:00Z`]);
  });

  it('takes a send time of now anew when it has fallen behind the grace during the uploads', async () => {
    const w = world();
    const stamped = { at: '2026-05-01T12:00:00.000Z', timeZone: 'Europe/Berlin' };
    w.context.immediate = true;
    w.context.now = () => Date.parse('2026-05-01T12:05:00Z');
    await scheduleDraft(w.context, scheduled(), stamped);
    expect(w.log.find((e) => e[0] === 'schedule')[1].sendTime).toEqual({ at: '2026-05-01T12:05:00.000Z', timeZone: 'Europe/Berlin' });
    w.context.now = () => Date.parse('2026-05-01T12:00:30Z');
    w.log.length = 0;
    await scheduleDraft(w.context, scheduled({ updatedAt: '2026-03-02T00:00:00Z' }), stamped);
    expect(w.log.find((e) => e[0] === 'schedule')[1].sendTime).toEqual(stamped);
  });

  it('reads the logo images once and turns a burn-in failure into a LogoError', async () => {
    const w = world();
    const image = vi.fn(async (variant) => `${variant}-logo`);
    w.context.logo = { settings: { defaultOn: true, corner: 'bottom_right', size: 'medium' }, image };
    w.context.brand = vi.fn(async (blob) => blob);
    await scheduleDraft(w.context, scheduled({ media: [jpeg(M1), jpeg(M2)] }), SEND);
    expect(image).toHaveBeenCalledTimes(2);
    expect(w.context.brand).toHaveBeenCalledTimes(2);
    w.context.brand = async () => {
      throw new Error('kein Zeichenkontext');
    };
    await expect(scheduleDraft(w.context, scheduled({ media: [jpeg('13131313-1313-4313-8313-131313131313')] }), SEND)).rejects.toBeInstanceOf(LogoError);
    w.context.brand = vi.fn();
    await scheduleDraft(w.context, scheduled({ logo: false, media: [jpeg('14141414-1414-4414-8414-141414141414')] }), SEND);
    expect(w.context.brand).not.toHaveBeenCalled();
  });
});

describe('buildScheduleRequest', () => {
  it('stops at a medium without an upload', () => {
    expect(() => buildScheduleRequest(draft({ media: [jpeg(M1)] }), SEND, new Map())).toThrow(`Medium ${M1} nicht hochgeladen`);
  });
  it('keeps alt text, title and a true AI mark only', () => {
    const d = draft({ media: [jpeg(M1, { altText: 'Bild', aiGenerated: false }), jpeg(M2, { title: 'Titel', aiGenerated: true })] });
    const request = buildScheduleRequest(d, SEND, new Map([[M1, uuid(1)], [M2, uuid(2)]]));
    expect(request.media).toEqual([{ mediaId: uuid(1), altText: 'Bild' }, { mediaId: uuid(2), title: 'Titel', aiGenerated: true }]);
  });
});

describe('unscheduleAndSave', () => {
  it('withdraws the open posts, then saves', async () => {
    const w = world();
    const save = vi.fn(async () => w.log.push(['save']));
    const onUnscheduled = vi.fn();
    const posts = [post(P1, LI, { version: 2 }), post(P2, IG, { state: 'published' })];
    expect(await unscheduleAndSave({ api: w.context.api, save, onUnscheduled }, draft(), posts)).toBe(true);
    expect(w.log).toEqual([['unschedule', DRAFT_ID, [{ id: P1, version: 2 }]], ['save']]);
    expect(onUnscheduled).toHaveBeenCalled();
  });
  it('answers false for an invalid value and does nothing', async () => {
    const w = world();
    const save = vi.fn();
    expect(await unscheduleAndSave({ api: w.context.api, save }, { ...draft(), id: 'nope' }, [post(P1, LI)])).toBe(false);
    expect(save).not.toHaveBeenCalled();
    expect(w.log).toEqual([]);
  });
  it('refuses while a post is sending', async () => {
    const w = world();
    await expect(unscheduleAndSave({ api: w.context.api, save: vi.fn() }, draft(), [post(P1, LI, { state: 'publishing' })])).rejects.toMatchObject({ code: 'state_conflict' });
  });
});
