// The relayed actions on a fake store, service, library and scheduling: the failure mapping, the
// order of the checks before a draft changes, each action's effect and reply, and the listener.
import { describe, expect, it } from 'vitest';
import { ApiClientError } from '../api/client.js';
import { LocalStoreError } from '../native/localStore.js';
import { MediaFactsError } from '../media/import.js';
import { LibraryError, defaultImageName } from '../media/library.js';
import { CallFailure, answerBridgeCall, failureReply, listenBridgeCalls, timeSavedText } from './calls.js';
import { AT, CH, CH2, D, IMG, NEW, draft } from '../../tests/support/bridge.js';

const ACCOUNT = '5a0c1e2d-3b4f-4a6c-8d7e-9f0a1b2c3d4e';
const M1 = 'aaaaaaaa-1111-4111-8111-111111111111';
const M2 = 'bbbbbbbb-2222-4222-8222-222222222222';
const POST = 'dddddddd-4444-4444-8444-444444444444';
const NOW = new Date('2026-06-01T10:00:00.000Z');

const facts = { kind: 'image', mimeType: 'image/png', sizeBytes: 100, widthPx: 10, heightPx: 10 };
const medium = (id) => ({ id, fileName: `${id}.png`, facts });

// A call context over fakes; `record` is the stored draft record (null: none).
function fakeContext({ record = { draft: draft(), postIds: [] }, busy = [], accountId = ACCOUNT, ...over } = {}) {
  const log = [];
  let stored = record;
  const ctx = {
    log,
    stored: () => stored,
    accountId,
    busy,
    now: () => NOW,
    store: {
      getDraft: async (id) => {
        log.push(['getDraft', id]);
        if (!stored || stored.draft.id !== id) throw new LocalStoreError('not_found', 'Entwurf nicht gefunden');
        return stored;
      },
      saveDraft: async (d, account, base) => {
        log.push(['saveDraft', account, base]);
        if (stored && stored.draft.updatedAt !== base) throw new LocalStoreError('conflict', 'neuer gespeichert');
        stored = { draft: d, postIds: stored?.postIds ?? [] };
      },
      deleteDraft: async (id) => {
        log.push(['deleteDraft', id]);
        stored = null;
      },
      listDrafts: async () => ({ records: stored ? [stored] : [], unreadable: 0 }),
      deletePostStats: async (ids) => log.push(['deletePostStats', ids]),
    },
    api: {
      assistantTool: async (name, app, input) => {
        log.push(['assistantTool', name, app, input]);
        return { ok: true };
      },
    },
    schedule: () => ({ scheduling: 'context' }),
    scheduleDraftPosts: async (context, d, time, earlier, app) => {
      log.push(['scheduleDraftPosts', context, d.sendTime, time, earlier, app]);
      return [
        {
          id: POST,
          channelId: CH,
          state: 'scheduled',
          version: 1,
          sendTime: time,
          content: { text: d.text, media: [] },
          platformUrl: null,
          lastError: null,
          followUps: [],
        },
      ];
    },
    callFile: async (id, name) => {
      log.push(['callFile', id, name]);
      return new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' });
    },
    library: {
      importFile: async (file) => {
        log.push(['importFile', file.name]);
        if (file.name.endsWith('.txt')) throw new MediaFactsError('unsupported_type', 'Dateityp nicht unterstützt');
        return { id: NEW, fileName: `${NEW}.png`, facts };
      },
      find: async (id) => {
        if (id !== IMG) throw new LibraryError('not_found', id);
        return { id: IMG, name: 'Portrait', fileName: `${IMG}.jpg` };
      },
      fileOf: async (image) => new File([new Uint8Array([9])], `${image.name}.jpg`, { type: 'image/jpeg' }),
      touch: async (image) => log.push(['touch', image.id]),
      add: async (file, name) => {
        log.push(['add', file.name, name]);
        return { id: IMG, name };
      },
      remove: async (id) => {
        log.push(['remove', id]);
        return id === IMG;
      },
    },
    ...over,
  };
  return ctx;
}

const call = (action, body) => ({ id: 'call-1', action, body });
const ref = (extra = {}) => ({ draftId: D, expectedUpdatedAt: AT, ...extra });
const fail = (status, error, message) => ({ status, body: { error, message } });

describe('failureReply', () => {
  const cases = [
    ['own failure keeps its status', new CallFailure(409, 'conflict', 'busy'), fail(409, 'conflict', 'busy')],
    ['library not found', new LibraryError('not_found', 'x'), fail(404, 'not_found', 'no library image x; call list_library_images')],
    ['library full', new LibraryError('full'), fail(400, 'invalid_request', 'the library holds at most 500 images; remove some first')],
    [
      'media import, in the assistant\'s words',
      new MediaFactsError('image_too_large', 'zu groß'),
      fail(400, 'invalid_request', "image_too_large: the image cannot be brought within the platforms' size limits"),
    ],
    ['media import of a code without a text', new MediaFactsError('other', 'Grund'), fail(400, 'invalid_request', 'other: Grund')],
    [
      'service code with its status, in the assistant\'s words',
      new ApiClientError('version_conflict', 'Version', 409, { code: 'version_conflict', message: 'Beitrag hat Version 5, nicht 4' }),
      fail(409, 'version_conflict', 'the post changed since you read it; call list_posts and use its current version'),
    ],
    [
      'service code with further fields',
      new ApiClientError('content_invalid', 'x', 422, { code: 'content_invalid', message: 'Der Inhalt passt nicht', issues: [{ channelId: CH }] }),
      fail(
        422,
        'content_invalid',
        `the content does not meet the rules of every channel (platformRules of list_channels); each channel's issues follow\n{"issues":[{"channelId":"${CH}"}]}`,
      ),
    ],
    [
      'this application\'s own refusal, in the assistant\'s words',
      new ApiClientError('unauthorized', 'Nicht angemeldet'),
      fail(502, 'unauthorized', 'velmari is not signed in; ask the user to sign in'),
    ],
    [
      'the scheduling\'s own refusal',
      new ApiClientError('state_conflict', 'Ein Beitrag des Entwurfs sendet gerade oder sein Ausgang ist unklar'),
      fail(502, 'state_conflict', 'a post of this draft is being sent or its outcome is unclear; see list_posts'),
    ],
    [
      'the service\'s refusal in the assistant\'s words, not the service\'s',
      new ApiClientError('unauthorized', 'x', 401, { code: 'unauthorized', message: 'Sitzung abgelaufen' }),
      fail(401, 'unauthorized', "velmari's sign-in has ended; ask the user to sign in to velmari again"),
    ],
    [
      'the platform\'s refusal, by the platform\'s code',
      new ApiClientError('platform_error', 'x', 502, { code: 'platform_error', message: 'Plattformfehler', platformError: { code: 'token_invalid' } }),
      fail(
        502,
        'platform_error',
        'the platform refused this: the platform no longer accepts the channel\'s access; ask the user to connect the channel again in velmari\n{"platformError":{"code":"token_invalid"}}',
      ),
    ],
    [
      'a medium the service does not have, by its id',
      new ApiClientError('not_found', 'x', 404, { code: 'not_found', message: 'Medium nicht gefunden', mediaId: M1 }),
      fail(404, 'not_found', `media ${M1} is not on velmari's server for this account; use mediaIds from list_posts\n{"mediaId":"${M1}"}`),
    ],
    [
      'the client\'s own refusal of a request',
      new ApiClientError('invalid_request', 'Kanal unbekannt: x'),
      fail(502, 'invalid_request', "velmari's server refused the request as malformed; check the input against the tool's description"),
    ],
    [
      'service out of reach',
      new ApiClientError('network', 'Netzwerkfehler'),
      fail(502, 'internal', 'velmari server not reachable: no connection; check the internet connection and try again'),
    ],
    [
      'answer of another shape',
      new ApiClientError('invalid_response', 'GET /x: ungültig'),
      fail(502, 'internal', 'velmari server not reachable: its answer could not be read; try again later'),
    ],
    [
      'store failure, in the assistant\'s words',
      new LocalStoreError('store', 'Datenbank voll'),
      fail(500, 'internal', 'velmari could not read or write its data on this computer; ask the user to check that velmari works'),
    ],
    ['command error object', { code: 'not_found', message: 'no such call' }, fail(500, 'internal', 'not_found: no such call')],
    ['plain text', 'kaputt', fail(500, 'internal', 'kaputt')],
  ];
  it.each(cases)('%s', (_name, failure, reply) => {
    expect(failureReply(failure)).toEqual(reply);
  });
});

describe('a draft is changed only when it may be', () => {
  const busyMsg = 'the user has this draft open in velmari; ask them to close it';
  const gone = `no unscheduled draft ${D}: it was scheduled or deleted; call list_drafts`;
  const changed = 'the draft changed since you read it; call list_drafts again';
  const cases = [
    ['busy comes before reading', { busy: [D], record: null }, ref(), fail(409, 'conflict', busyMsg), []],
    ['gone', { record: null }, ref(), fail(404, 'not_found', gone), [['getDraft', D]]],
    [
      'scheduled comes before stale',
      { record: { draft: draft({ updatedAt: '2026-05-02T10:00:00.000Z' }), postIds: [POST] } },
      ref(),
      fail(404, 'not_found', `draft ${D} is already scheduled; see list_posts`),
      [['getDraft', D]],
    ],
    ['stale', {}, ref({ expectedUpdatedAt: '2026-05-01T09:00:00.000Z' }), fail(409, 'conflict', changed), [['getDraft', D]]],
    [
      'the same instant written otherwise is stale',
      {},
      ref({ expectedUpdatedAt: '2026-05-01T12:00:00.000+02:00' }),
      fail(409, 'conflict', changed),
      [['getDraft', D]],
    ],
  ];
  it.each(cases)('%s', async (_name, setup, body, reply, log) => {
    const ctx = fakeContext(setup);
    expect(await answerBridgeCall(ctx, call('delete_draft', body))).toEqual(reply);
    expect(ctx.log).toEqual(log);
  });

  it('a store that refuses the save as stale answers the conflict', async () => {
    const ctx = fakeContext();
    ctx.store.saveDraft = async () => {
      throw new LocalStoreError('conflict', 'neuer gespeichert');
    };
    expect(await answerBridgeCall(ctx, call('remove_draft_media', ref({ mediaId: M1 })))).toEqual(
      fail(404, 'not_found', `no media ${M1} in this draft`),
    );
    const withMedia = fakeContext({ record: { draft: draft({ media: [medium(M1)] }), postIds: [] } });
    withMedia.store.saveDraft = ctx.store.saveDraft;
    expect(await answerBridgeCall(withMedia, call('remove_draft_media', ref({ mediaId: M1 })))).toEqual(
      fail(409, 'conflict', changed),
    );
  });

  it('nobody signed in: a change is not saved', async () => {
    const ctx = fakeContext({ accountId: null, record: { draft: draft({ media: [medium(M1)] }), postIds: [] } });
    expect(await answerBridgeCall(ctx, call('remove_draft_media', ref({ mediaId: M1 })))).toEqual(
      fail(503, 'app_not_ready', 'velmari is not signed in; ask the user to sign in'),
    );
  });
});

describe('bodies', () => {
  const cases = [
    ['missing expectedUpdatedAt', 'delete_draft', { draftId: D }, /^expectedUpdatedAt: /],
    ['tool outside the service tools', 'tool', { app: 'Claude', name: 'create_draft', input: {} }, /^name: /],
    ['blank app', 'tool', { app: '   ', name: 'list_posts', input: {} }, /^app: /],
    ['nested path', 'add_draft_media', ref({ filePath: '' }), /^filePath: /],
  ];
  it.each(cases)('%s', async (_name, action, body, message) => {
    const reply = await answerBridgeCall(fakeContext(), call(action, body));
    expect(reply.status).toBe(400);
    expect(reply.body.error).toBe('invalid_request');
    expect(reply.body.message).toMatch(message);
  });

  it('several issues are joined with a semicolon', async () => {
    const reply = await answerBridgeCall(fakeContext(), call('delete_draft', {}));
    expect(reply.body.message).toMatch(/^draftId: .+; expectedUpdatedAt: /);
  });

  it('an action this version does not know is an unknown path', async () => {
    expect(await answerBridgeCall(fakeContext(), call('rename_draft', {}))).toEqual(fail(404, 'not_found', 'unknown path'));
    expect(await answerBridgeCall(fakeContext(), call('constructor', {}))).toEqual(fail(404, 'not_found', 'unknown path'));
  });
});

describe('schedule_draft', () => {
  const body = (extra = {}) => ref({ app: 'Claude', sendTime: null, ...extra });
  const future = { at: '2026-06-02T08:00:00.000Z', timeZone: 'Europe/Berlin' };
  const past = { at: '2026-06-01T09:59:00.000Z', timeZone: 'Europe/Berlin' };
  const cases = [
    ['no time', {}, body(), fail(400, 'invalid_request', 'the draft has no time; pass localTime')],
    ['past time', {}, body({ sendTime: past }), fail(400, 'invalid_request', 'the time is in the past; pass a future localTime')],
    ['the time now is past', {}, body({ sendTime: { ...past, at: NOW.toISOString() } }), fail(400, 'invalid_request', 'the time is in the past; pass a future localTime')],
    [
      'past comes before no channels',
      { record: { draft: draft({ channelIds: [] }), postIds: [] } },
      body({ sendTime: past }),
      fail(400, 'invalid_request', 'the time is in the past; pass a future localTime'),
    ],
    [
      'no channels',
      { record: { draft: draft({ channelIds: [] }), postIds: [] } },
      body({ sendTime: future }),
      fail(400, 'invalid_request', 'the draft has no channels; set channelIds with update_draft first'),
    ],
    [
      'nobody signed in, with a time: the save answers',
      { accountId: null },
      body({ sendTime: future }),
      fail(503, 'app_not_ready', 'velmari is not signed in; ask the user to sign in'),
    ],
    [
      'nobody signed in, with the draft time: the scheduling context answers',
      {
        accountId: null,
        record: { draft: draft({ sendTime: future }), postIds: [] },
        schedule: () => {
          throw new ApiClientError('unauthorized', 'Nicht angemeldet');
        },
      },
      body(),
      fail(502, 'unauthorized', 'velmari is not signed in; ask the user to sign in'),
    ],
  ];
  it.each(cases)('%s', async (_name, setup, callBody, reply) => {
    expect(await answerBridgeCall(fakeContext(setup), call('schedule_draft', callBody))).toEqual(reply);
  });

  it('a time of its own is saved first, then the draft is scheduled with the assistant app', async () => {
    const ctx = fakeContext();
    const reply = await answerBridgeCall(ctx, call('schedule_draft', body({ sendTime: future })));
    expect(reply.status).toBe(200);
    expect(reply.body.posts).toEqual([
      expect.objectContaining({ id: POST, channelId: CH, localTime: '2026-06-02T10:00:00', timeZone: 'Europe/Berlin', text: 'Hallo' }),
    ]);
    expect(ctx.log).toEqual([
      ['getDraft', D],
      ['saveDraft', ACCOUNT, AT],
      ['scheduleDraftPosts', { scheduling: 'context' }, future, future, [], 'Claude'],
    ]);
    expect(ctx.stored().draft.updatedAt).toBe(NOW.toISOString());
  });

  it('the draft time is used without saving', async () => {
    const ctx = fakeContext({ record: { draft: draft({ sendTime: future }), postIds: [] } });
    expect((await answerBridgeCall(ctx, call('schedule_draft', body()))).status).toBe(200);
    expect(ctx.log.map((e) => e[0])).toEqual(['getDraft', 'scheduleDraftPosts']);
  });

  // A time of its own is saved before the scheduling: a refusal then names the draft's new
  // updatedAt; without one nothing was saved and the refusal is the assistant's text alone.
  const tooSoon = 'the time is in the past or does not exist in its time zone (clock change); pass another localTime';
  it.each([
    ['with a time of its own', { sendTime: future }, `${tooSoon}\n${timeSavedText(NOW.toISOString())}`, NOW.toISOString()],
    ['with the draft time', {}, tooSoon, AT],
  ])('a service refusal of the scheduling, %s', async (_name, extra, message, updatedAt) => {
    const ctx = fakeContext({
      record: { draft: draft({ sendTime: future }), postIds: [] },
      scheduleDraftPosts: async () => {
        throw new ApiClientError('send_time_invalid', 'x', 422, { code: 'send_time_invalid', message: 'Sendezeitpunkt liegt in der Vergangenheit' });
      },
    });
    expect(await answerBridgeCall(ctx, call('schedule_draft', body(extra)))).toEqual(fail(422, 'send_time_invalid', message));
    expect(ctx.stored().draft.updatedAt).toBe(updatedAt);
  });

  it('a failure of the scheduling context after the save names the new updatedAt too', async () => {
    const ctx = fakeContext({
      schedule: () => {
        throw new ApiClientError('unauthorized', 'Nicht angemeldet');
      },
    });
    const reply = await answerBridgeCall(ctx, call('schedule_draft', body({ sendTime: future })));
    expect(reply.status).toBe(502);
    expect(reply.body.message.endsWith(`\n${timeSavedText(NOW.toISOString())}`)).toBe(true);
  });
});

describe('media', () => {
  const variantDraft = () => draft({ media: [medium(M1)], variants: [{ channelId: CH2, text: 'Eigen' }] });

  it('add_draft_media: the attached file by its last path segment goes to the shared media', async () => {
    const ctx = fakeContext({ record: { draft: variantDraft(), postIds: [] } });
    const reply = await answerBridgeCall(
      ctx,
      call('add_draft_media', ref({ filePath: 'C:\\Users\\ada/Bilder\\foto.png', altText: 'Ein Foto', aiGenerated: true })),
    );
    expect(reply.status).toBe(200);
    expect(reply.body.draft.media).toEqual([medium(M1), { id: NEW, fileName: `${NEW}.png`, facts, altText: 'Ein Foto', aiGenerated: true }]);
    expect(reply.body.draft.variants).toEqual([{ channelId: CH2, text: 'Eigen' }]);
    expect(reply.body.draft.updatedAt).toBe(NOW.toISOString());
    expect(ctx.log.slice(0, 3)).toEqual([['getDraft', D], ['callFile', 'call-1', 'foto.png'], ['importFile', 'foto.png']]);
  });

  it('add_draft_media for a channel: into that variant, which gets a list of its own', async () => {
    const ctx = fakeContext({ record: { draft: variantDraft(), postIds: [] } });
    const reply = await answerBridgeCall(ctx, call('add_draft_media', ref({ filePath: '/tmp/a.png', channelId: CH2 })));
    expect(reply.body.draft.media).toEqual([medium(M1)]);
    expect(reply.body.draft.variants[0].media).toEqual([{ id: NEW, fileName: `${NEW}.png`, facts }]);
  });

  it('a channel without its own version is refused before the file is read', async () => {
    const ctx = fakeContext({ record: { draft: variantDraft(), postIds: [] } });
    const reply = await answerBridgeCall(ctx, call('add_draft_media', ref({ filePath: '/tmp/a.png', channelId: CH })));
    expect(reply).toEqual(
      fail(400, 'invalid_request', `channel ${CH} has no own version in this draft; add a variant with update_draft first`),
    );
    expect(ctx.log).toEqual([['getDraft', D]]);
  });

  it('a file the import refuses: the import code, nothing saved', async () => {
    const ctx = fakeContext();
    expect(await answerBridgeCall(ctx, call('add_draft_media', ref({ filePath: '/tmp/notes.txt' })))).toEqual(
      fail(400, 'invalid_request', 'unsupported_type: velmari imports images, MP4 and QuickTime videos and PDF documents only'),
    );
    expect(ctx.log.map((e) => e[0])).not.toContain('saveDraft');
  });

  it('add_library_media reads the image back, attaches it and records the use after saving', async () => {
    const ctx = fakeContext();
    const reply = await answerBridgeCall(ctx, call('add_library_media', ref({ libraryImageId: IMG })));
    expect(reply.status).toBe(200);
    expect(ctx.log.map((e) => e[0])).toEqual(['getDraft', 'importFile', 'saveDraft', 'touch']);
    expect(ctx.log[1]).toEqual(['importFile', 'Portrait.jpg']);
    expect(await answerBridgeCall(fakeContext(), call('add_library_media', ref({ libraryImageId: M2 })))).toEqual(
      fail(404, 'not_found', `no library image ${M2}; call list_library_images`),
    );
  });

  it('add_library_media answers the saved draft when only the use mark fails', async () => {
    const ctx = fakeContext();
    ctx.library.touch = async () => {
      throw new Error('library_touch: disk full');
    };
    const reply = await answerBridgeCall(ctx, call('add_library_media', ref({ libraryImageId: IMG })));
    expect(reply.status).toBe(200);
    expect(reply.body.draft.media).toHaveLength(1);
    expect(ctx.stored().draft.media).toEqual(reply.body.draft.media);
  });

  it('remove_draft_media removes the id from the shared media and every variant', async () => {
    const d = draft({
      media: [medium(M1), medium(M2)],
      variants: [
        { channelId: CH, media: [medium(M2)] },
        { channelId: CH2, text: 'ohne Liste' },
      ],
    });
    const ctx = fakeContext({ record: { draft: d, postIds: [] } });
    const reply = await answerBridgeCall(ctx, call('remove_draft_media', ref({ mediaId: M2 })));
    expect(reply.body.draft.media).toEqual([medium(M1)]);
    expect(reply.body.draft.variants).toEqual([
      { channelId: CH, media: [] },
      { channelId: CH2, text: 'ohne Liste' },
    ]);
    const onlyVariant = fakeContext({ record: { draft: draft({ variants: [{ channelId: CH, media: [medium(M2)] }] }), postIds: [] } });
    expect((await answerBridgeCall(onlyVariant, call('remove_draft_media', ref({ mediaId: M2 })))).body.draft.variants).toEqual([
      { channelId: CH, media: [] },
    ]);
  });

  it.each([
    ['/tmp/Sommer am See.jpeg', undefined, 'Sommer am See'],
    ['/tmp/.png', undefined, 'Bild'],
    ['/tmp/logo.png', 'Unser Logo', 'Unser Logo'],
  ])('add_library_image %s', async (filePath, name, expected) => {
    const ctx = fakeContext();
    const reply = await answerBridgeCall(ctx, call('add_library_image', name ? { filePath, name } : { filePath }));
    expect(reply).toEqual({ status: 200, body: { image: { id: IMG, name: expected } } });
  });

  it('defaultImageName cuts long names to 200 characters', () => {
    expect(defaultImageName(`${'x'.repeat(250)}.png`)).toBe('x'.repeat(200));
    expect(defaultImageName('  Bild vom Markt  .webp')).toBe('Bild vom Markt');
  });

  it('remove_library_image answers removed only for an entry the library had', async () => {
    const ctx = fakeContext();
    expect(await answerBridgeCall(ctx, call('remove_library_image', { imageId: IMG }))).toEqual({ status: 200, body: { removed: true } });
    expect(await answerBridgeCall(ctx, call('remove_library_image', { imageId: NEW }))).toEqual(
      fail(404, 'not_found', `no library image ${NEW}; call list_library_images`),
    );
    expect(ctx.log).toEqual([['remove', IMG], ['remove', NEW]]);
  });
});

describe('tool and delete_draft', () => {
  it('a service tool answers through the service', async () => {
    const ctx = fakeContext();
    const reply = await answerBridgeCall(ctx, call('tool', { app: 'Claude', name: 'list_posts', input: { limit: 5 } }));
    expect(reply).toEqual({ status: 200, body: { ok: true } });
    expect(ctx.log).toEqual([['assistantTool', 'list_posts', 'Claude', { limit: 5 }]]);
  });

  it.each([
    ['the only post of a draft: the draft and the stats go', [POST], ['deleteDraft', 'deletePostStats']],
    ['one of several posts: the draft stays', [POST, NEW], ['deletePostStats']],
  ])('remove_post, %s', async (_name, postIds, effects) => {
    const ctx = fakeContext({ record: { draft: draft(), postIds } });
    const reply = await answerBridgeCall(ctx, call('tool', { app: 'Claude', name: 'remove_post', input: { postId: POST, version: 1 } }));
    expect(reply.status).toBe(200);
    expect(ctx.log.slice(1).map((e) => e[0])).toEqual(effects);
    expect(ctx.log.at(-1)).toEqual(['deletePostStats', [POST]]);
  });

  it('a failed clean-up after the service removed the post is still a failure', async () => {
    const ctx = fakeContext({ record: { draft: draft(), postIds: [POST] } });
    ctx.store.deleteDraft = async () => {
      throw new LocalStoreError('store', 'database is locked');
    };
    expect(await answerBridgeCall(ctx, call('tool', { app: 'Claude', name: 'remove_post', input: { postId: POST } }))).toEqual(
      fail(500, 'internal', 'velmari could not read or write its data on this computer; ask the user to check that velmari works'),
    );
  });

  // The service refuses in the user's language; the assistant gets a text of its own, chosen by
  // the code and the tool and input of the call.
  const refusal = (code, message, status, extra = {}) => new ApiClientError(code, message, status, { code, message, ...extra });
  it.each([
    [
      'get_post_stats of an unknown post',
      'get_post_stats', { postId: POST }, refusal('not_found', 'Beitrag nicht gefunden', 404),
      fail(404, 'not_found', `no post ${POST} on this account; use ids from list_posts`),
    ],
    [
      'get_channel_stats of an unknown channel',
      'get_channel_stats', { channelId: CH2 }, refusal('not_found', 'Kanal nicht gefunden', 404),
      fail(404, 'not_found', `channel ${CH2} is not connected to this account; use ids from list_channels`),
    ],
    [
      'cancel_post of a published post',
      'cancel_post', { postId: POST, version: 3 }, refusal('state_conflict', 'Nur wartende oder eingeplante Beiträge', 409),
      fail(409, 'state_conflict', `post ${POST} cannot be cancelled: only posts awaiting approval or scheduled can be; see its state in list_posts`),
    ],
    [
      'update_post of a post being sent',
      'update_post', { postId: POST, version: 3 }, refusal('state_conflict', 'lässt sich nicht mehr ändern', 409),
      fail(409, 'state_conflict', `post ${POST} can no longer be changed: only posts awaiting approval or scheduled can be; see its state in list_posts`),
    ],
    [
      'remove_post of a scheduled post',
      'remove_post', { postId: POST, version: 3 }, refusal('state_conflict', 'Nur veröffentlichte Beiträge', 409),
      fail(409, 'state_conflict', `post ${POST} cannot be removed: only published posts can be; see its state in list_posts`),
    ],
    [
      'retry_post of an older version',
      'retry_post', { postId: POST, version: 3 }, refusal('version_conflict', 'Beitrag hat Version 4, nicht 3', 409),
      fail(409, 'version_conflict', `post ${POST} changed since you read it; call list_posts and use its current version`),
    ],
    [
      'update_post of a scheduled post while the user approves in the app',
      'update_post', { postId: POST, version: 3 }, refusal('approval_in_app', 'Nur wartende Beiträge lassen sich ändern', 403),
      fail(
        403,
        'approval_in_app',
        `the user approves posts only in velmari, so only posts awaiting approval can be changed here; post ${POST} does not await approval; ask the user to change it under Posts in velmari`,
      ),
    ],
    [
      'approve_posts while the user approves in the app',
      'approve_posts', { postIds: [POST] }, refusal('approval_in_app', 'Freigabe nur in der App', 403),
      fail(403, 'approval_in_app', 'the user approves posts only in velmari; ask them to do this under Posts in velmari, or to allow approval on command in the settings'),
    ],
  ])('a refusal of the service: %s', async (_name, name, input, failure, reply) => {
    const ctx = fakeContext();
    ctx.api.assistantTool = async () => {
      throw failure;
    };
    expect(await answerBridgeCall(ctx, call('tool', { app: 'Claude', name, input }))).toEqual(reply);
  });

  it('delete_draft', async () => {
    const ctx = fakeContext();
    expect(await answerBridgeCall(ctx, call('delete_draft', ref()))).toEqual({ status: 200, body: { deleted: true } });
    expect(ctx.stored()).toBe(null);
  });
});

describe('listenBridgeCalls', () => {
  function harness({ context = () => fakeContext(), replyFails = false } = {}) {
    const sent = [];
    const logged = [];
    let reloads = 0;
    let handler = null;
    let stopped = false;
    const stop = listenBridgeCalls({
      listen: (event, h) => {
        expect(event).toBe('bridge-call');
        handler = h;
        return () => {
          stopped = true;
        };
      },
      invoke: async (command, args) => {
        if (replyFails) throw { code: 'not_found', message: 'no pending call' };
        sent.push([command, args]);
      },
      context,
      reload: async () => {
        reloads += 1;
      },
      log: (e) => logged.push(e),
    });
    return { sent, logged, reloads: () => reloads, fire: (payload) => handler({ event: 'bridge-call', id: 1, payload }), stop, stopped: () => stopped };
  }

  it('replies with bridge_reply and reloads after a successful tool', async () => {
    const h = harness();
    await h.fire(call('tool', { app: 'Claude', name: 'list_posts', input: {} }));
    expect(h.sent).toEqual([['bridge_reply', { id: 'call-1', status: 200, body: { ok: true } }]]);
    expect(h.reloads()).toBe(1);
    await h.fire(call('delete_draft', ref()));
    expect(h.sent[1][1].status).toBe(200);
    expect(h.reloads()).toBe(1);
    await h.fire(call('tool', { app: 'Claude', name: 'nope', input: {} }));
    expect(h.sent[2][1].status).toBe(400);
    expect(h.reloads()).toBe(1);
    h.stop();
    expect(h.stopped()).toBe(true);
  });

  it('a payload of another shape is dropped without a reply', async () => {
    const h = harness();
    for (const payload of [null, 'x', { id: '', action: 'tool', body: {} }, { action: 'tool' }]) await h.fire(payload);
    expect(h.sent).toEqual([]);
  });

  it('a context that cannot be built is answered; a failed reply is only logged', async () => {
    const h = harness({
      context: () => {
        throw new Error('no shell');
      },
    });
    await h.fire(call('delete_draft', ref()));
    expect(h.sent).toEqual([['bridge_reply', { id: 'call-1', status: 500, body: { error: 'internal', message: 'no shell' } }]]);
    const broken = harness({ replyFails: true });
    await broken.fire(call('delete_draft', ref()));
    expect(broken.logged).toEqual([{ code: 'not_found', message: 'no pending call' }]);
  });
});
