// The logo actions of the brand tab over the store port: a chosen PNG or JPEG becomes a stored
// medium (staged in chunks, then committed under a fresh name) and the settings' variant; the
// corner, size and default can be changed; removing the last variant removes the logo.
//
// A picture of any other type is refused before anything is stored (`LogoPictureError`).
export class LogoPictureError extends Error {
  constructor(message) {
    super(message);
    this.name = 'LogoPictureError';
  }
}

// The chunk size of the media uploads.
export const UPLOAD_CHUNK_BYTES = 8_388_608;
const EXTENSIONS = Object.freeze({ 'image/png': 'png', 'image/jpeg': 'jpg' });
export const FIRST_LOGO = Object.freeze({ corner: 'bottom_right', size: 'medium', defaultOn: true });

// Ports: store (setLogo), invoke, invokeRaw, logo ({logoState, load(check)}), current (session
// check), newId() -> a fresh UUID.
export function createLogoActions({ store, invoke, invokeRaw, logo, current, newId = () => crypto.randomUUID() }) {
  const settingsNow = () => logo.logoState.value?.settings ?? null;
  const save = async (settings) => {
    await store.setLogo(settings);
    await logo.load(current());
  };

  async function storePicture(file) {
    const ext = EXTENSIONS[file.type];
    if (ext === undefined) throw new LogoPictureError(`Logo als ${file.type || 'unbekannter Typ'}`);
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.byteLength === 0) throw new LogoPictureError('Logo ohne Inhalt');
    const stage = newId();
    try {
      for (let offset = 0; offset < bytes.byteLength; offset += UPLOAD_CHUNK_BYTES) {
        const chunk = bytes.subarray(offset, Math.min(offset + UPLOAD_CHUNK_BYTES, bytes.byteLength));
        await invokeRaw('media_stage', chunk, { 'x-stage': stage, 'x-ext': ext, 'x-offset': String(offset) });
      }
      const fileName = `${newId()}.${ext}`;
      await invoke('media_commit', { stage, ext, fileName });
      return { fileName, mimeType: file.type };
    } catch (error) {
      await invoke('media_stage_discard', { stage, ext }).catch(() => {});
      throw error;
    }
  }

  return {
    async setLogoPicture(variant, file) {
      const picture = await storePicture(file);
      await save({ ...(settingsNow() ?? FIRST_LOGO), [variant]: picture });
    },
    async updateLogoSettings(patch) {
      const settings = settingsNow();
      if (settings === null) return;
      await save({ ...settings, ...patch });
    },
    async removeLogoVariant(variant) {
      const settings = settingsNow();
      if (settings === null) return;
      const rest = { ...settings };
      delete rest[variant];
      await save(rest.light === undefined && rest.dark === undefined ? null : rest);
    },
    isUnusablePicture: (error) => error?.name === 'LogoPictureError' || error?.name === 'MediaFactsError',
  };
}
