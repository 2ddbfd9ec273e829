import { describe, expect, it } from 'vitest';
import { createLogoState } from './logo.js';

const SETTINGS = { light: { fileName: 'l.png', mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true };
const LIGHT = SETTINGS.light;

function fixture(settings = SETTINGS, { failMeasure = false, facts = { kind: 'image', mimeType: 'image/png' }, setLogoFails = false } = {}) {
  let n = 0;
  let ids = 0;
  const revoked = [];
  const stored = [];
  const saved = [];
  const logo = createLogoState({
    store: {
      logo: async () => settings,
      setLogo: async (s) => {
        if (setLogoFails) throw { code: 'invalid', message: 'nein' };
        stored.push(s);
      },
    },
    readMedia: async () => new Uint8Array([1]),
    measure: async () => {
      if (failMeasure) throw new Error('kaputt');
      return { width: 40, height: 20 };
    },
    factsOf: async () => {
      if (facts instanceof Error) throw facts;
      return facts;
    },
    saveMedia: async (name) => saved.push(name),
    newId: () => `id${++ids}`,
    createUrl: () => `blob:${++n}`,
    revokeUrl: (url) => revoked.push(url),
  });
  return { logo, revoked, stored, saved };
}

describe('logo state', () => {
  it('loads the settings with the pictures, frees them when cleared', async () => {
    const { logo, revoked } = fixture();
    await logo.load(() => true);
    expect(logo.logoState.value).toEqual({ settings: SETTINGS, variants: { light: { file: LIGHT, url: 'blob:1', width: 40, height: 20 } } });
    logo.clear();
    expect(logo.logoState.value).toBeNull();
    expect(revoked).toEqual(['blob:1']);
  });

  it('a second load keeps the picture of an unchanged file', async () => {
    const { logo, revoked } = fixture();
    await logo.load(() => true);
    const before = logo.logoState.value.variants.light;
    await logo.load(() => true);
    expect(logo.logoState.value.variants.light).toBe(before);
    expect(revoked).toEqual([]);
  });

  it('a load for an ended session changes nothing and frees what it made', async () => {
    const { logo, revoked } = fixture();
    await logo.load(() => false);
    expect(logo.logoState.value).toBeNull();
    expect(revoked).toEqual(['blob:1']);
  });

  it('a picture that cannot be read fails the load and leaves no address behind', async () => {
    const { logo, revoked } = fixture(SETTINGS, { failMeasure: true });
    await expect(logo.load(() => true)).rejects.toThrow('kaputt');
    expect(revoked).toEqual(['blob:1']);
  });

  it('no settings: no logo', async () => {
    const { logo } = fixture(null);
    await logo.load(() => true);
    expect(logo.logoState.value).toBeNull();
  });
});

describe('logo changes', () => {
  const png = new File([new Uint8Array(3)], 'logo.png', { type: 'image/png' });

  it('a first logo set as light gets the first-logo defaults', async () => {
    const { logo, stored, saved } = fixture(null);
    await logo.load(() => true);
    await logo.setLogoVariant('light', png);
    expect(saved).toEqual(['id1.png']);
    expect(stored).toEqual([{ corner: 'bottom_right', size: 'medium', defaultOn: true, light: { fileName: 'id1.png', mimeType: 'image/png' } }]);
    expect(logo.logoState.value.variants.light).toMatchObject({ width: 40, height: 20, file: { fileName: 'id1.png' } });
  });

  it.each([
    ['a GIF', { kind: 'image', mimeType: 'image/gif' }],
    ['a PDF', { kind: 'document', mimeType: 'application/pdf' }],
    ['an unreadable file', new Error('unreadable')],
  ])('refuses %s before anything is stored', async (_name, facts) => {
    const { logo, stored, saved } = fixture(null, { facts });
    await expect(logo.setLogoVariant('dark', png)).rejects.toMatchObject({ name: 'LogoError', code: 'unsupported' });
    expect([stored, saved]).toEqual([[], []]);
  });

  it('a failed store leaves the state unchanged', async () => {
    const { logo } = fixture(SETTINGS, { setLogoFails: true });
    await logo.load(() => true);
    const before = logo.logoState.value;
    await expect(logo.updateLogoSettings({ corner: 'top_left' })).rejects.toMatchObject({ code: 'invalid' });
    expect(logo.logoState.value).toBe(before);
  });

  it('merges corner, size and default, and ignores other keys', async () => {
    const { logo, stored } = fixture();
    await logo.load(() => true);
    await logo.updateLogoSettings({ corner: 'top_left', defaultOn: false, light: null });
    expect(stored).toEqual([{ ...SETTINGS, corner: 'top_left', defaultOn: false }]);
  });

  it('removing the only variant clears the settings; removing one of two keeps the rest', async () => {
    const only = fixture();
    await only.logo.load(() => true);
    await only.logo.removeLogoVariant('light');
    expect(only.stored).toEqual([null]);
    expect(only.logo.logoState.value).toBeNull();
    expect(only.revoked).toEqual(['blob:1']);

    const both = fixture({ ...SETTINGS, size: 'large', dark: { fileName: 'd.jpg', mimeType: 'image/jpeg' } });
    await both.logo.load(() => true);
    await both.logo.removeLogoVariant('light');
    expect(both.stored).toEqual([{ corner: 'bottom_right', size: 'large', defaultOn: true, dark: { fileName: 'd.jpg', mimeType: 'image/jpeg' } }]);
    expect(Object.keys(both.logo.logoState.value.variants)).toEqual(['dark']);
    expect(both.revoked).toEqual(['blob:1']);
  });

  it('reads the logos for uploads, and refuses a variant that is not there', async () => {
    const { logo } = fixture();
    expect(logo.logoForUploads()).toBeNull();
    await logo.load(() => true);
    const uploads = logo.logoForUploads();
    expect((await uploads.read('light')).type).toBe('image/png');
    await expect(uploads.read('dark')).rejects.toMatchObject({ name: 'LogoError', message: 'kein dark Logo' });
  });
});
