// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { createHoldRegistry } from '../bridge/port.js';
import { LocalStoreError } from '../native/localStore.js';
import { postGroupsOf } from '../posts/groups.js';
import { textsFor } from '../texts/index.js';
import ComposeAll from './ComposeAll.vue';
import ComposeChecklist from './ComposeChecklist.vue';
import ComposeView from './ComposeView.vue';
import PreviewDialog from './PreviewDialog.vue';
import { COMPOSE_PORTS_KEY } from './context.js';
import { CHANNELS, IG, LI, draft, jpeg } from '../../tests/support/composer.js';
import { servicePost } from '../../tests/support/records.js';

const texts = textsFor('de');
const c = texts.app.compose;
vi.setConfig({ testTimeout: 30_000 });

function mountComposer({ drafts = [], itemKey = null, saveDraft, scheduleDraft } = {}) {
  const appState = reactive({ session: { userId: 'abababab-abab-4bab-8bab-abababababab' }, channels: CHANNELS, posts: [], drafts, editorUnsaved: false });
  const toasts = [];
  const closed = [];
  const spine = {
    appState,
    texts: computed(() => texts),
    uiLocale: ref('de'),
    uiTimeZone: ref('Europe/Berlin'),
    postGroups: computed(() => postGroupsOf(appState.drafts, appState.posts)),
    channelName: (id) => CHANNELS.find((ch) => ch.id === id)?.name ?? '?',
    showToast: (text, bad = false) => toasts.push({ text, bad }),
    requestReload: vi.fn(async () => undefined),
    showView: vi.fn(),
    logUnexpected: vi.fn(),
    errorText: () => 'Fehler',
    upsertDraft: vi.fn(),
    loadDrafts: vi.fn(async () => undefined),
    mediaDisplayUrl: vi.fn(async (medium) => `blob:${medium.fileName}`),
    mediaTools: { logoVariantForImage: vi.fn(async () => 'light') },
  };
  const localStore = {
    saveDraft: saveDraft ?? vi.fn(async () => undefined),
    getDraft: vi.fn(),
    deleteDraft: vi.fn(async () => undefined),
  };
  const ports = {
    localStore,
    api: {},
    holds: createHoldRegistry(async () => {}),
    media: { importFile: vi.fn(), checkMediaPresence: vi.fn(async () => new Set()), readMedia: vi.fn(), fingerprint: vi.fn() },
    logoState: ref(null),
    uploads: { for: () => ({}) },
    scheduleDraft,
    log: vi.fn(),
  };
  const view = mount(ComposeView, {
    props: { itemKey },
    global: { provide: { [SPINE_KEY]: spine, [COMPOSE_PORTS_KEY]: ports } },
    attachTo: document.body,
  });
  view.vm.$.vnode.props.onClose = () => closed.push(true);
  return { view, toasts, closed, spine, ports };
}

const byText = (view, text) => view.findAll('button').find((b) => b.text().includes(text));
const summary = (view) => view.get('.actionbar .summary');
async function choose(view, id) {
  await view.get(`input[type="checkbox"][value="${id}"]`).setValue(true);
}

beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-03-20T10:00:00Z'), toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] }));
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('ComposeView', () => {
  it('a long text for LinkedIn and Instagram: the Instagram line offers an own version, which fixes it', async () => {
    const { view, toasts } = mountComposer({ drafts: [{ draft: draft({ channelIds: [LI, IG], text: 'a'.repeat(2500), media: [jpeg()] }), postIds: [] }], itemKey: `draft:${draft().id}` });
    await flushPromises();
    expect(view.get('h1#t-compose').text()).toBe(c.titleEdit);
    const lines = view.findAll('.req li').map((li) => li.text());
    expect(lines).toEqual([c.fits('Anna LinkedIn', 'LinkedIn-Profil'), `anna.insta: Text ist 300 Zeichen zu lang${c.makeOwn}`]);
    expect(summary(view).text()).toBe(c.summaryBad('anna.insta'));
    expect(summary(view).classes()).toContain('bad');
    await byText(view, c.makeOwn).trigger('click');
    expect(toasts.at(-1)).toEqual({ text: c.ownCreated, bad: false });
    const selectedTab = view.get('[role="tab"][aria-selected="true"]');
    expect(selectedTab.text()).toContain('anna.insta');
    expect(selectedTab.text()).toContain(c.own);
    expect(view.get(`textarea[aria-label="${c.textFor('anna.insta')}"]`).element.value).toHaveLength(2500);
  });

  it('each opening puts the focus on the title, for a new post as for a draft', async () => {
    for (const itemKey of [null, `draft:${draft().id}`]) {
      const { view } = mountComposer({ drafts: [{ draft: draft(), postIds: [] }], itemKey });
      await flushPromises();
      expect(document.activeElement).toBe(view.get('h1#t-compose').element);
      view.unmount();
    }
  });

  it('the text tabs follow the arrow keys, Home and End; only the selected tab is in the Tab order', async () => {
    const { view } = mountComposer();
    await choose(view, LI);
    await choose(view, IG);
    const tabs = () => view.findAll('[role="tab"]');
    const selected = () => view.get('[role="tab"][aria-selected="true"]').text();
    const press = async (key) => {
      await view.get('[role="tablist"]').trigger('keydown', { key });
      await flushPromises();
    };
    expect(view.get('[role="tablist"]').attributes('aria-label')).toBe(c.step2);
    expect(tabs().map((b) => b.attributes('tabindex'))).toEqual(['0', '-1', '-1']);
    await press('ArrowRight');
    expect(selected()).toContain('Anna LinkedIn');
    expect(document.activeElement.textContent).toContain('Anna LinkedIn');
    expect(tabs().map((b) => b.attributes('tabindex'))).toEqual(['-1', '0', '-1']);
    await press('End');
    expect(selected()).toContain('anna.insta');
    await press('ArrowRight');
    expect(selected()).toBe(c.forAll);
    await press('ArrowLeft');
    expect(selected()).toContain('anna.insta');
    await press('Home');
    expect(selected()).toBe(c.forAll);
    expect(document.activeElement.textContent.trim()).toBe(c.forAll);
  });

  it('the summary follows the rules in order, and the go button with it', async () => {
    const { view } = mountComposer();
    await flushPromises();
    expect(summary(view).text()).toBe(c.pickChannel);
    await choose(view, LI);
    await view.get('#compose-all').setValue('Hallo');
    expect(summary(view).text()).toBe(c.summaryOk(1));
    const go = () => view.get('.actionbar .btn.primary');
    expect(go().text()).toBe(c.scheduleFor('Sa. 21.03., 8:30 Uhr'));
    expect(go().attributes('disabled')).toBeUndefined();

    await view.get('input[type="date"]').setValue('2026-03-29');
    await view.get('input[type="time"]').setValue('02:30');
    expect(summary(view).text()).toBe(c.timeNonexistent);
    expect(go().attributes('disabled')).toBeDefined();
    await view.get('input[type="time"]').setValue('09:00');
    await view.get('input[type="date"]').setValue('2026-03-19');
    expect(summary(view).text()).toBe(c.timePast);

    await view.get('input[name="when"][value="now"]').setValue(true);
    expect(go().text()).toBe(c.publishNow);
    await view.get('input[name="when"][value="none"]').setValue(true);
    expect(view.find('.actionbar .btn.primary').exists()).toBe(false);
    expect(byText(view, c.saveDraft)).toBeDefined();
  });

  it('the go button follows the day and time as typed, before the field is left; one click schedules that time and names the group it is listed under now', async () => {
    const scheduleDraft = vi.fn(async () => []);
    const saveDraft = vi.fn(async () => undefined);
    const { view, spine } = mountComposer({ scheduleDraft, saveDraft });
    // The reload after scheduling finds the draft with its service post.
    spine.requestReload.mockImplementation(async () => {
      const [saved] = saveDraft.mock.calls.at(-1);
      spine.appState.drafts = [{ draft: saved, postIds: ['p9'] }];
      spine.appState.posts = [servicePost('p9', LI, { groupId: 'g9' })];
    });
    await flushPromises();
    await choose(view, LI);
    await view.get('#compose-all').setValue('Hallo');
    const go = () => view.get('.actionbar .btn.primary');
    const type = async (selector, value) => {
      const field = view.get(selector);
      field.element.value = value;
      await field.trigger('input');
    };
    await type('input[type="date"]', '2026-03-24');
    await type('input[type="time"]', '11:45');
    expect(go().text()).toBe(c.scheduleFor('Di. 24.03., 11:45 Uhr'));
    await go().trigger('click');
    await flushPromises();
    expect(scheduleDraft).toHaveBeenCalledTimes(1);
    expect(scheduleDraft.mock.calls[0][2]).toEqual({ at: '2026-03-24T11:45:00+01:00', timeZone: 'Europe/Berlin' });
    // Closing names the group the post is listed under now, for the posts list to open on.
    expect(view.emitted('close')).toEqual([['group:g9']]);
  });

  it('autosaves 800 ms after the last edit and shows a refusal as changed elsewhere, also when closing', async () => {
    const saveDraft = vi.fn(async () => undefined);
    const { view, toasts, spine } = mountComposer({ saveDraft });
    await flushPromises();
    await choose(view, LI);
    await view.get('#compose-all').setValue('Erster Satz');
    await vi.advanceTimersByTimeAsync(799);
    expect(saveDraft).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    saveDraft.mockRejectedValue(new LocalStoreError('conflict', 'geändert'));
    await view.get('#compose-all').setValue('Zweiter Satz');
    await vi.advanceTimersByTimeAsync(800);
    await flushPromises();
    expect(view.get('.topbar .sub.bad').text()).toBe(c.changedElsewhere);
    expect(spine.appState.editorUnsaved).toBe(true);
    view.unmount();
    await flushPromises();
    expect(spine.appState.editorUnsaved).toBe(false);
    expect(toasts.at(-1)).toEqual({ text: c.leaveChangedElsewhere, bad: true });
  });

  it('the preview asks for a channel first, then shows the text per channel', async () => {
    const { view, toasts } = mountComposer({
      drafts: [{ draft: draft({ channelIds: [LI, IG], text: 'Für alle', variants: [{ channelId: IG, text: 'Nur Insta' }] }), postIds: [] }],
      itemKey: `draft:${draft().id}`,
    });
    await flushPromises();
    await choose(view, LI);
    await view.get(`input[type="checkbox"][value="${LI}"]`).setValue(false);
    await view.get(`input[type="checkbox"][value="${IG}"]`).setValue(false);
    await byText(view, c.preview).trigger('click');
    expect(toasts.at(-1)).toEqual({ text: texts.app.preview.pickFirst, bad: false });
    expect(document.querySelector('.pv')).toBeNull();
    await choose(view, LI);
    await choose(view, IG);
    await byText(view, c.preview).trigger('click');
    expect(document.querySelector('.pv .pv-text').textContent).toBe('Für alle');
    const tabs = [...document.querySelectorAll('.dialog [role="tab"]')];
    tabs[1].click();
    await flushPromises();
    expect(document.querySelector('.pv .pv-text').textContent).toBe('anna.insta Nur Insta');
  });

  it('the channel tiles and the preview head show the channel avatar: two initials for a profile', async () => {
    const { view } = mountComposer();
    await flushPromises();
    const tiles = view.findAll('label.ch').map((tile) => [tile.get('b').text(), tile.get('.avatar.sm').text()]);
    expect(tiles).toEqual([
      ['Anna LinkedIn', 'AL'],
      ['Firma LinkedIn', 'FL'],
      ['Anna Seite', 'A'],
      ['anna.insta', 'A'],
    ]);
    await choose(view, LI);
    await byText(view, c.preview).trigger('click');
    const head = document.querySelector('.pv .pv-head .avatar');
    expect([head.textContent, head.getAttribute('aria-hidden')]).toEqual(['AL', 'true']);
  });

  it('deleting a draft asks first, then tells and closes', async () => {
    const { view, toasts, closed, ports } = mountComposer({ drafts: [{ draft: draft(), postIds: [] }], itemKey: `draft:${draft().id}` });
    await flushPromises();
    await byText(view, c.deleteDraft).trigger('click');
    expect(document.querySelector('.dialog').textContent).toContain(c.deleteDraftConfirm);
    document.querySelector('.dialog .btn.danger').click();
    await flushPromises();
    expect(ports.localStore.deleteDraft).toHaveBeenCalledWith(draft().id);
    expect(toasts.at(-1)).toEqual({ text: c.draftDeleted, bad: false });
    expect(closed).toEqual([true]);
  });
});

describe('the composer parts need the controller', () => {
  it.each([
    { component: ComposeAll, name: 'ComposeAll' },
    { component: ComposeChecklist, name: 'ComposeChecklist', props: { ids: [] } },
    { component: PreviewDialog, name: 'PreviewDialog' },
  ])('$name', ({ component, name, props }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(() => mount(component, { props, global: { provide: { [SPINE_KEY]: {} } } })).toThrow(`${name} ohne Editor`);
  });
});
