// The settings the page keeps in its own storage from one start to the next: the font size, and
// the language last taken from the account, which the page speaks before any account is loaded.
//
// Invariants: a storage that cannot be read or written counts as empty and never throws; the
// page then keeps its values for this run only. Only "de" and "en" are stored or taken back.
import { ref } from 'vue';

export const FONT_SIZES = Object.freeze([16, 18, 20]);
export const FONT_SIZE_KEY = 'velmari.fontSize';
export const LOCALE_KEY = 'velmari.locale';

// Local storage that never throws: an unreadable or unwritable storage counts as empty.
function safeStorage(storage) {
  return {
    get(key) {
      try {
        return storage?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage?.setItem(key, value);
      } catch {
        // a full or refused storage keeps the page's value only
      }
    },
  };
}

// storage: the page's local storage {getItem, setItem}, or none.
export function useLocalSettings(storage) {
  const local = safeStorage(storage);
  const stored = local.get(LOCALE_KEY);
  // the language stored by an earlier run, or null
  const storedLocale = ref(stored === 'de' || stored === 'en' ? stored : null);

  // The stored font size; 16 where none, or one the page does not offer, is stored.
  const storedFontSize = () => {
    const size = Number(local.get(FONT_SIZE_KEY));
    return size === 18 || size === 20 ? size : 16;
  };
  const keepFontSize = (size) => local.set(FONT_SIZE_KEY, String(size));
  // The account's language, for the next start; any other value is left alone.
  const keepLocale = (locale) => {
    if (locale !== 'de' && locale !== 'en') return;
    local.set(LOCALE_KEY, locale);
    storedLocale.value = locale;
  };

  return { storedLocale, storedFontSize, keepFontSize, keepLocale };
}
