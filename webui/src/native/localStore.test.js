import { describe, expect, it } from 'vitest';
import { LocalStoreError, createLocalStore, createProfileQueue, storedDraftMatches } from './localStore.js';
import { storedDraft } from '../../tests/support/records.js';

const ACCOUNT = '0b7c7a8e-8f51-4a57-9f0e-6d3c1f7a2b10';
const DRAFT_ID = '6f1d3c2a-4b5e-4f60-8a71-92b3c4d5e6f7';

const draft = (over = {}) =>
  storedDraft({ id: DRAFT_ID, createdAt: '2026-03-01T10:00:00Z', updatedAt: '2026-03-01T10:05:00Z', ...over });

// A shell stand-in: answers per command, records each call as [command, args].
function fakeInvoke(answers = {}) {
  const calls = [];
  const invoke = async (...call) => {
    calls.push(call);
    const a = answers[call[0]];
    if (a instanceof Function) return a(call[1]);
    return a === undefined ? null : a;
  };
  invoke.calls = calls;
  return invoke;
}

const rejecting = (value) => async () => {
  throw value;
};

describe('checks before a call', () => {
  const rows = [
    { name: 'openProfile with an id that is not a UUID', run: (s) => s.openProfile('not-an-id') },
    { name: 'deleteProfile with an empty id', run: (s) => s.deleteProfile('') },
    { name: 'saveDraft with an account id that is not a UUID', run: (s) => s.saveDraft(draft(), 'x', null) },
    { name: 'saveDraft with a draft that breaks the contract', run: (s) => s.saveDraft(draft({ text: 5 }), ACCOUNT, null) },
    {
      name: 'saveDraft with a draft that breaks the composition rules',
      run: (s) => s.saveDraft(draft({ channelIds: [DRAFT_ID, DRAFT_ID] }), ACCOUNT, null),
    },
    { name: 'recordPostStats with a day that is no date', run: (s) => s.recordPostStats('p', '2026-3-1', {}) },
    { name: 'recordAccountStats with a day that is no date', run: (s) => s.recordAccountStats('c', 'gestern', {}) },
    { name: 'setLogo with settings that name no image', run: (s) => s.setLogo({ corner: 'nowhere' }) },
  ];
  for (const row of rows) {
    it(`${row.name} fails and sends nothing`, async () => {
      const invoke = fakeInvoke();
      const error = await row.run(createLocalStore(invoke)).catch((e) => e);
      expect(error).toBeInstanceOf(Error);
      expect(error).not.toBeInstanceOf(LocalStoreError);
      expect(invoke.calls).toEqual([]);
    });
  }

  it('sends the checked draft with camelCase arguments', async () => {
    const invoke = fakeInvoke();
    const { media, ...withoutMedia } = draft();
    await createLocalStore(invoke).saveDraft(withoutMedia, ACCOUNT, '2026-03-01T10:00:00Z');
    expect(invoke.calls).toEqual([
      ['draft_save', { accountId: ACCOUNT, draft: { ...withoutMedia, media }, baseUpdatedAt: '2026-03-01T10:00:00Z' }],
    ]);
  });

  it('setLogo(null) sends settings null; the commands without arguments send none', async () => {
    const invoke = fakeInvoke({ logo_get: null });
    const store = createLocalStore(invoke);
    await store.setLogo(null);
    await store.closeProfile();
    await store.logo();
    expect(invoke.calls).toEqual([['logo_set', { settings: null }], ['profile_close'], ['logo_get']]);
  });
});

describe('command errors', () => {
  const rows = [
    { name: 'conflict from draft_save', rejected: { code: 'conflict', message: 'Entwurf x wurde inzwischen geändert' }, code: 'conflict' },
    { name: 'store without an open profile', rejected: { code: 'store', message: 'kein Konto geöffnet (profile_open)' }, code: 'store' },
    { name: 'not_found', rejected: { code: 'not_found', message: 'Entwurf x gibt es nicht' }, code: 'not_found' },
    { name: 'invalid', rejected: { code: 'invalid', message: 'ungültige Kontokennung: x' }, code: 'invalid' },
    { name: 'secret', rejected: { code: 'secret', message: 'Schlüsselbund' }, code: 'secret' },
    { name: 'library_full passes through', rejected: { code: 'library_full', message: 'voll' }, code: null },
    { name: 'a plain text passes through', rejected: 'invalid args `id` for command draft_get: missing', code: null },
    { name: 'a known code without a text message passes through', rejected: { code: 'store', message: 3 }, code: null },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const store = createLocalStore(rejecting(row.rejected));
      const error = await store.getDraft(DRAFT_ID).catch((e) => e);
      if (row.code === null) {
        expect(error).toBe(row.rejected);
      } else {
        expect(error).toBeInstanceOf(LocalStoreError);
        expect(error).toMatchObject({ name: 'LocalStoreError', code: row.code, message: row.rejected.message });
      }
    });
  }

  it('an answer that does not match is a validation error, not a store error', async () => {
    const store = createLocalStore(fakeInvoke({ profile_delete: 'yes', draft_get: { draft: {} } }));
    for (const run of [() => store.deleteProfile(ACCOUNT), () => store.getDraft(DRAFT_ID)]) {
      const e = await run().catch((x) => x);
      expect(e).toBeInstanceOf(Error);
      expect(e).not.toBeInstanceOf(LocalStoreError);
    }
  });
});

describe('listDrafts', () => {
  it('keeps the readable records in order and counts the others', async () => {
    const other = { draft: draft({ id: '7a2e4c1b-0d3f-4e5a-9b6c-1d2e3f4a5b6c' }), postIds: [] };
    const store = createLocalStore(
      fakeInvoke({ drafts_list: [{ draft: draft(), postIds: [] }, { draft: { id: 'x' }, postIds: [] }, other] }),
    );
    const { records, unreadable } = await store.listDrafts();
    expect(records.map((r) => r.draft.id)).toEqual([DRAFT_ID, other.draft.id]);
    expect(unreadable).toBe(1);
  });

  it('an answer that is not a list throws', async () => {
    const store = createLocalStore(fakeInvoke({ drafts_list: { drafts: [] } }));
    await expect(store.listDrafts()).rejects.toThrow();
  });
});

describe('storedDraftMatches', () => {
  const record = { draft: draft({ updatedAt: '2026-03-01T11:05:00+01:00' }), postIds: ['p1'] };
  const rows = [
    ['no record and no base', null, null, [], true],
    ['no record but a base: deleted meanwhile', null, '2026-03-01T10:05:00Z', [], false],
    ['a record but no base: stored meanwhile', record, null, ['p1'], false],
    ['the same instant in another offset, post ids known', record, '2026-03-01T10:05:00.000Z', ['p1', 'p2'], true],
    ['another instant', record, '2026-03-01T10:05:01Z', ['p1'], false],
    ['a post id the composer does not know', record, '2026-03-01T10:05:00Z', [], false],
  ];
  for (const [name, rec, base, postIds, want] of rows) {
    it(name, () => expect(storedDraftMatches(rec, base, postIds)).toBe(want));
  }
});

describe('profileQueue', () => {
  it('runs opens, closes and deletes one after another in call order, failures reaching only their caller', async () => {
    const log = [];
    const gates = [];
    const gate = () => new Promise((resolve) => gates.push(resolve));
    const store = {
      openProfile: async (id) => {
        log.push(`open ${id} start`);
        await gate();
        log.push(`open ${id} end`);
        if (id === 'bad') throw new Error('kaputt');
      },
      closeProfile: async () => {
        log.push('close');
      },
      deleteProfile: async (id) => {
        log.push(`delete ${id}`);
        return true;
      },
    };
    const queue = createProfileQueue(store);
    const opened = queue.openProfile('bad');
    const closed = queue.closeProfile();
    const deleted = queue.deleteProfile('a');
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(['open bad start']);
    gates.shift()();
    await expect(opened).rejects.toThrow('kaputt');
    await expect(closed).resolves.toBeUndefined();
    await expect(deleted).resolves.toBe(true);
    expect(log).toEqual(['open bad start', 'open bad end', 'close', 'delete a']);
  });
});
