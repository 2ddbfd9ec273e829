import { describe, expect, it } from 'vitest';
import { createLogoState } from './logo.js';

const SETTINGS = { light: { fileName: 'l.png', mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true };

function fixture(settings = SETTINGS, { failMeasure = false } = {}) {
  let n = 0;
  const revoked = [];
  const logo = createLogoState({
    store: { logo: async () => settings },
    readMedia: async () => new Uint8Array([1]),
    measure: async () => {
      if (failMeasure) throw new Error('kaputt');
      return { width: 40, height: 20 };
    },
    createUrl: () => `blob:${++n}`,
    revokeUrl: (url) => revoked.push(url),
  });
  return { logo, revoked };
}

describe('logo state', () => {
  it('loads the settings with the pictures, frees them when cleared', async () => {
    const { logo, revoked } = fixture();
    await logo.load(() => true);
    expect(logo.logoState.value).toEqual({ settings: SETTINGS, variants: { light: { url: 'blob:1', width: 40, height: 20 } } });
    logo.clear();
    expect(logo.logoState.value).toBeNull();
    expect(revoked).toEqual(['blob:1']);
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
