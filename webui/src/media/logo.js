// The account's logo state: null when no logo is set, else the stored settings and, per variant
// that has a picture, its file, object address and size; and the changes the settings screen
// makes (a new picture for a variant, corner, size and default, removing a variant), each stored
// first and installed after.
//
// Invariants: every object address handed out is revoked when its variant leaves the state; a
// load whose session check no longer holds changes nothing and frees what it made; a failed store
// leaves the state as it was (a stored picture stays for the media sweep).
import { shallowRef } from 'vue';
import { LogoError } from './overlay.js';

export const FIRST_LOGO = Object.freeze({ corner: 'bottom_right', size: 'medium', defaultOn: true });
const LOGO_TYPES = { 'image/png': 'png', 'image/jpeg': 'jpg' };

// Ports: store (the local-store port: `logo()`, `setLogo(settings|null)`), readMedia(fileName) ->
// bytes of a stored medium, measure(url) -> {width, height} of a picture, the page's object-address
// functions, and for the changes factsOf(file) -> media facts, saveMedia(fileName, blob) and
// newId() -> a random UUID.
export function createLogoState({
  store,
  readMedia,
  measure,
  factsOf = null,
  saveMedia = null,
  newId = () => crypto.randomUUID(),
  createUrl = (blob) => URL.createObjectURL(blob),
  revokeUrl = (url) => URL.revokeObjectURL(url),
}) {
  const logoState = shallowRef(null);

  const free = (variants, keep = {}) => {
    const kept = new Set(Object.values(keep).map((v) => v.url));
    for (const variant of Object.values(variants ?? {})) if (!kept.has(variant.url)) revokeUrl(variant.url);
  };

  async function pictureOf(file, blob) {
    const url = createUrl(blob);
    try {
      const size = await measure(url);
      return { file, url, width: size.width, height: size.height };
    } catch (error) {
      revokeUrl(url);
      throw error;
    }
  }

  async function loadVariants(settings, current) {
    const variants = {};
    try {
      for (const name of ['light', 'dark']) {
        const file = settings[name];
        if (!file) continue;
        const known = current?.variants?.[name];
        if (known && known.file?.fileName === file.fileName) {
          variants[name] = known;
          continue;
        }
        const bytes = await readMedia(file.fileName);
        variants[name] = await pictureOf(file, new Blob([bytes], { type: file.mimeType }));
      }
    } catch (error) {
      free(variants, current?.variants);
      throw error;
    }
    return variants;
  }

  const install = (next) => {
    const before = logoState.value;
    logoState.value = next;
    free(before?.variants, next?.variants);
  };

  // Reads the settings and prepares the pictures; its failures are the caller's to log.
  async function load(check) {
    const settings = await store.logo();
    const current = logoState.value;
    const variants = settings ? await loadVariants(settings, current) : {};
    if (!check()) {
      free(variants, logoState.value?.variants);
      return;
    }
    install(settings ? { settings, variants } : null);
  }

  function clear() {
    install(null);
  }

  // Stores a PNG or JPEG as the variant's picture and the settings naming it.
  async function setLogoVariant(variant, file) {
    let facts;
    try {
      facts = await factsOf(file);
    } catch {
      throw new LogoError('Logo nicht lesbar', 'unsupported');
    }
    const ext = LOGO_TYPES[facts.mimeType];
    if (facts.kind !== 'image' || !ext) throw new LogoError(`Logo als ${facts.mimeType} nicht möglich`, 'unsupported');
    const logoFile = { fileName: `${newId()}.${ext}`, mimeType: facts.mimeType };
    await saveMedia(logoFile.fileName, file);
    const current = logoState.value;
    const settings = { ...FIRST_LOGO, ...(current?.settings ?? {}), [variant]: logoFile };
    await store.setLogo(settings);
    const picture = await pictureOf(logoFile, file);
    install({ settings, variants: { ...(logoState.value?.variants ?? {}), [variant]: picture } });
  }

  async function updateLogoSettings(patch) {
    const current = logoState.value;
    if (!current) return;
    const settings = { ...current.settings };
    for (const key of ['corner', 'size', 'defaultOn']) if (patch[key] !== undefined) settings[key] = patch[key];
    await store.setLogo(settings);
    install({ settings, variants: logoState.value?.variants ?? {} });
  }

  async function removeLogoVariant(variant) {
    const current = logoState.value;
    if (!current) return;
    const other = variant === 'light' ? 'dark' : 'light';
    if (!current.settings[other]) {
      await store.setLogo(null);
      install(null);
      return;
    }
    const { corner, size, defaultOn } = current.settings;
    const settings = { corner, size, defaultOn, [other]: current.settings[other] };
    await store.setLogo(settings);
    const variants = {};
    if (current.variants[other]) variants[other] = current.variants[other];
    install({ settings, variants });
  }

  // null without a logo, else the settings and a reader of the variants' pictures.
  function logoForUploads() {
    const current = logoState.value;
    if (!current) return null;
    const { settings } = current;
    return {
      settings,
      async read(variant) {
        const file = settings[variant];
        if (!file) throw new LogoError(`kein ${variant} Logo`);
        return new Blob([await readMedia(file.fileName)], { type: file.mimeType });
      },
    };
  }

  return { logoState, load, clear, setLogoVariant, updateLogoSettings, removeLogoVariant, logoForUploads };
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
export { LogoError };
