// The account's logo state as the application shell loads and clears it: null when no logo is
// set, else the stored settings and, per variant that has a picture, its object address and size.
//
// Invariants: every object address handed out is revoked when the state is cleared or replaced; a
// load whose session check no longer holds changes nothing and frees what it made.
import { shallowRef } from 'vue';

// Ports: store (the local-store port: `logo()`), readMedia(fileName) -> bytes of a stored medium,
// measure(url) -> {width, height} of a picture, and the page's object-address functions.
export function createLogoState({
  store,
  readMedia,
  measure,
  createUrl = (blob) => URL.createObjectURL(blob),
  revokeUrl = (url) => URL.revokeObjectURL(url),
}) {
  const logoState = shallowRef(null);

  const free = (state) => {
    for (const variant of Object.values(state?.variants ?? {})) revokeUrl(variant.url);
  };

  async function loadVariants(settings) {
    const variants = {};
    try {
      for (const name of ['light', 'dark']) {
        const file = settings[name];
        if (!file) continue;
        const bytes = await readMedia(file.fileName);
        const url = createUrl(new Blob([bytes], { type: file.mimeType }));
        variants[name] = { url };
        const size = await measure(url);
        variants[name] = { url, width: size.width, height: size.height };
      }
    } catch (error) {
      free({ variants });
      throw error;
    }
    return variants;
  }

  // Reads the settings and prepares the pictures; its failures are the caller's to log.
  async function load(check) {
    const settings = await store.logo();
    const variants = settings ? await loadVariants(settings) : {};
    if (!check()) {
      free({ variants });
      return;
    }
    free(logoState.value);
    logoState.value = settings ? { settings, variants } : null;
  }

  function clear() {
    free(logoState.value);
    logoState.value = null;
  }

  return { logoState, load, clear };
}

// The natural size of a picture at an object address.
export function measurePicture(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error('Logo nicht lesbar'));
    img.src = url;
  });
}

// The failure of drawing the logo into an image (its `name` is "LogoError").
export class LogoError extends Error {
  constructor(message) {
    super(message);
    this.name = 'LogoError';
  }
}
