// @vitest-environment happy-dom
// The small post components: platform marks, state tags, origin tags and the channel filter.
import { describe, expect, it } from 'vitest';
import { computed, reactive } from 'vue';
import { mount } from '@vue/test-utils';
import { SPINE_KEY } from '../../app/context.js';
import { textsFor } from '../../texts/index.js';
import ChannelSelect from './ChannelSelect.vue';
import OriginTag from './OriginTag.vue';
import PlatIcon from './PlatIcon.vue';
import StatusTag from './StatusTag.vue';
import ItemThumb from './ItemThumb.vue';
import { draftGroup } from '../../posts/groups.js';
import { record } from '../../../tests/support/posts.js';

function fakeSpine(channels = []) {
  return { appState: reactive({ channels }), texts: computed(() => textsFor('de')) };
}
const withSpine = (component, props, spine = fakeSpine()) =>
  mount(component, { props, global: { provide: { [SPINE_KEY]: spine } } });

describe('PlatIcon and StatusTag', () => {
  it.each([
    ['linkedin', false, ['plat', 'li'], 'in'],
    ['facebook', true, ['plat', 'fb', 'sm'], 'f'],
    ['instagram', false, ['plat', 'ig'], 'ig'],
  ])('%s', (platform, small, classes, text) => {
    const el = mount(PlatIcon, { props: { platform, small } }).get('span');
    expect(el.classes().sort()).toEqual([...classes].sort());
    expect(el.text()).toBe(text);
    expect(el.attributes('aria-hidden')).toBe('true');
  });

  it('a state tag carries its state class and label', () => {
    const el = mount(StatusTag, { props: { state: 'failed', label: 'Nicht erschienen' } }).get('span');
    expect([el.classes(), el.text()]).toEqual([['status', 'st-failed'], 'Nicht erschienen']);
  });
});

describe('OriginTag', () => {
  it.each([
    ['the user', { kind: 'self' }, ['origin', 'self'], 'Du', 'Von dir'],
    ['an assistant without name', { kind: 'assistant', app: null }, ['origin'], 'KI', 'Von deiner KI'],
    ['Claude Desktop', { kind: 'assistant', app: 'Claude Desktop' }, ['origin', 'claude'], 'C', 'Von Claude Desktop'],
    ['Mistral', { kind: 'assistant', app: 'Mistral Le Chat' }, ['origin', 'lechat'], 'M', 'Von Mistral Le Chat'],
    ['Grok', { kind: 'assistant', app: 'grok' }, ['origin', 'grok'], 'X', 'Von grok'],
    ['ChatGPT', { kind: 'assistant', app: 'ChatGPT' }, ['origin', 'chatgpt'], 'G', 'Von ChatGPT'],
    ['an app not in the list', { kind: 'assistant', app: 'zed' }, ['origin'], 'Z', 'Von zed'],
  ])('%s', (_, origin, classes, letter, text) => {
    const tag = withSpine(OriginTag, { origin });
    expect(tag.get('span').classes()).toEqual(classes);
    expect(tag.get('.letter').text()).toBe(letter);
    expect(tag.text()).toBe(`${letter}${text}`);
  });
});

describe('ChannelSelect', () => {
  const channel = (id, platform, kind, name) => ({ id, platform, channel: { kind }, name });

  it('groups the channels by platform in a fixed order and sets the model', async () => {
    const spine = fakeSpine([
      channel('i1', 'instagram', 'instagram_account', 'Insta'),
      channel('l1', 'linkedin', 'linkedin_organization', 'Firma'),
      channel('l2', 'linkedin', 'linkedin_member', 'Ich'),
    ]);
    const select = withSpine(ChannelSelect, { label: 'Kanal', all: 'Alle Kanäle', modelValue: '' }, spine);
    expect(select.get('select').attributes('aria-label')).toBe('Kanal');
    expect(select.findAll('optgroup').map((g) => g.attributes('label'))).toEqual(['LinkedIn', 'Instagram']);
    expect(select.findAll('option').map((o) => o.text())).toEqual([
      'Alle Kanäle',
      'Firma (LinkedIn-Firmenseite)',
      'Ich (LinkedIn-Profil)',
      'Insta (Instagram)',
    ]);
    await select.get('select').setValue('l2');
    expect(select.emitted('update:modelValue')).toEqual([['l2']]);
  });

  it('an account with only Instagram channels has one group', () => {
    const spine = fakeSpine([channel('i1', 'instagram', 'instagram_account', 'Insta')]);
    const select = withSpine(ChannelSelect, { label: 'Kanal', all: 'Alle' }, spine);
    expect(select.findAll('optgroup')).toHaveLength(1);
    expect(select.findAll('option')).toHaveLength(2);
  });
});

describe('ItemThumb', () => {
  const group = (media, draftMedia = null) => ({
    media,
    draft: draftMedia === null ? null : { draft: { media: draftMedia }, postIds: [] },
  });
  const image = (fileName) => ({ id: fileName, fileName, facts: { kind: 'image' } });
  const spineWith = (mediaDisplayUrl) => ({ ...fakeSpine(), mediaDisplayUrl });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['text only', { kind: 'none' }, ['thumb', 'g-text'], 'Aa'],
    ['a document', { kind: 'document' }, ['thumb', 'g-doc'], 'PDF'],
    ['a video without draft', { kind: 'video' }, ['thumb', 'g-video'], '▶'],
    ['two images without draft', { kind: 'image', count: 2 }, ['thumb', 'g-video'], '2'],
  ])('%s', (_, media, classes, text) => {
    const thumb = withSpine(ItemThumb, { item: group(media) }, spineWith(async () => 'blob:x'));
    expect(thumb.get('div').classes()).toEqual(classes);
    expect(thumb.text()).toBe(text);
    expect(thumb.find('img').exists()).toBe(false);
  });

  // The thumbnail of `item` with every lookup answered, and the files it looked up.
  async function lookedUp(item) {
    const asked = [];
    const thumb = withSpine(
      ItemThumb,
      { item },
      spineWith(async (m) => {
        asked.push(m.fileName);
        return `blob:${m.fileName}`;
      }),
    );
    await settle();
    return { thumb, asked };
  }

  it('two images of a draft show the first image and the count; a failed lookup shows none', async () => {
    const { thumb, asked } = await lookedUp(group({ kind: 'image', count: 2 }, [image('a.jpg'), image('b.jpg')]));
    expect(asked).toEqual(['a.jpg']);
    expect(thumb.get('img').attributes('src')).toBe('blob:a.jpg');
    expect(thumb.get('.n').text()).toBe('2');

    const failed = withSpine(
      ItemThumb,
      { item: group({ kind: 'image', count: 1 }, [image('a.jpg')]) },
      spineWith(async () => Promise.reject(new Error('gone'))),
    );
    await settle();
    expect(failed.find('img').exists()).toBe(false);
  });

  it("a draft whose photo is only in a channel's own version shows that photo", async () => {
    const own = { channelId: 'c2', text: 'Nur hier', media: [image('eigen.jpg')] };
    const { thumb, asked } = await lookedUp(draftGroup(record('d1', [], { text: '', channelIds: ['c1', 'c2'], variants: [own] })));
    expect(asked).toEqual(['eigen.jpg']);
    expect(thumb.get('img').attributes('src')).toBe('blob:eigen.jpg');
  });

  it('a lookup overtaken by a newer medium leaves the newer image', async () => {
    const pending = {};
    const spine = spineWith((m) => new Promise((r) => (pending[m.fileName] = r)));
    const thumb = withSpine(ItemThumb, { item: group({ kind: 'image', count: 1 }, [image('old.jpg')]) }, spine);
    await thumb.setProps({ item: group({ kind: 'image', count: 1 }, [image('new.jpg')]) });
    pending['new.jpg']('blob:new');
    await settle();
    pending['old.jpg']('blob:old');
    await settle();
    expect(thumb.get('img').attributes('src')).toBe('blob:new');
  });
});
