// The settings the page keeps across starts: what a stored value gives back, what is stored, and
// a storage that refuses to be read or written.
import { describe, expect, it } from 'vitest';
import { FONT_SIZE_KEY, LOCALE_KEY, useLocalSettings } from './useLocalSettings.js';

const memory = (items = {}) => {
  const map = new Map(Object.entries(items));
  return { map, getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) };
};

describe('useLocalSettings', () => {
  it.each([
    ['de', 'de'],
    ['en', 'en'],
    ['fr', null],
    ['DE', null],
    [null, null],
  ])('a stored language of %s is taken back as %s', (stored, want) => {
    const settings = useLocalSettings(memory(stored === null ? {} : { [LOCALE_KEY]: stored }));
    expect(settings.storedLocale.value).toBe(want);
  });

  it.each([
    ['en', 'en'],
    ['de', 'de'],
    ['fr', 'de'],
    [undefined, 'de'],
  ])("the account's language %s leaves %s stored and taken", (locale, want) => {
    const storage = memory({ [LOCALE_KEY]: 'de' });
    const settings = useLocalSettings(storage);
    settings.keepLocale(locale);
    expect(settings.storedLocale.value).toBe(want);
    expect(storage.map.get(LOCALE_KEY)).toBe(want);
  });

  it('a kept font size is what the next start reads', () => {
    const storage = memory();
    useLocalSettings(storage).keepFontSize(20);
    expect(storage.map.get(FONT_SIZE_KEY)).toBe('20');
    expect(useLocalSettings(storage).storedFontSize()).toBe(20);
  });

  it('a storage that throws, or none, counts as empty and takes nothing', () => {
    const refusing = {
      getItem: () => {
        throw new Error('gesperrt');
      },
      setItem: () => {
        throw new Error('voll');
      },
    };
    for (const storage of [refusing, undefined]) {
      const settings = useLocalSettings(storage);
      expect(settings.storedLocale.value).toBeNull();
      expect(settings.storedFontSize()).toBe(16);
      expect(() => settings.keepFontSize(18)).not.toThrow();
      settings.keepLocale('en');
      expect(settings.storedLocale.value).toBe('en');
    }
  });
});
