// Test doubles of the media module's ports: a media port over an in-memory media folder (with a
// scripted conversion), an image decoder whose encodings have scripted sizes, and library entries.
import { uuid } from './common.js';
import { bytesReader } from './mediaBytes.js';

// The ids of the media tests' entries (see common.js).
export { uuid };

// A valid library entry of a small JPEG, "Bild <n>", with its thumbnail at uuid(1000 + n).
export const libraryEntry = (n, extra = {}) => ({
  id: uuid(n),
  fileName: `${uuid(n)}.jpg`,
  thumbFileName: `${uuid(1000 + n)}.jpg`,
  facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 10, widthPx: 40, heightPx: 30 },
  name: `Bild ${n}`,
  addedAt: '2026-01-01T00:00:00.000Z',
  usedAt: null,
  ...extra,
});

// files: Map fileName -> Uint8Array. convert(blob, options, onProgress) -> {bytes, size?} | throws
// (size: the size the conversion answers, when it is not the bytes' length).
export function memoryMediaPort({ convert = null, decodeImage = async () => null } = {}) {
  const files = new Map();
  const calls = [];
  return {
    files,
    calls,
    async save(fileName, blob) {
      calls.push(['save', fileName, blob]);
      files.set(fileName, new Uint8Array(await blob.arrayBuffer()));
    },
    async convertVideo(blob, options, onProgress) {
      calls.push(['convertVideo', options]);
      const { bytes, size } = await convert(blob, options, onProgress);
      files.set(options.fileName, bytes);
      return size ?? bytes.length;
    },
    async readRange(fileName) {
      const bytes = files.get(fileName);
      if (!bytes) throw { code: 'not_found', message: `Datei fehlt: ${fileName}` };
      return bytesReader(bytes);
    },
    async read(fileName) {
      const bytes = files.get(fileName);
      if (!bytes) throw { code: 'not_found', message: `Datei fehlt: ${fileName}` };
      return bytes;
    },
    async remove(fileName) {
      calls.push(['remove', fileName]);
      files.delete(fileName);
    },
    decodeImage: async (blob) => {
      calls.push(['decodeImage']);
      return decodeImage(blob);
    },
    missing: async (names) => names.filter((n) => !files.has(n)),
    fingerprint: async (name) => `fp-${name}`,
  };
}

// A decoder that reads {width, height} from a table by the blob's size (or a fixed size), fails
// for the types in `fails`, and encodes JPEGs whose byte size is size(width, height, quality).
// Every encoding is recorded in `encodings`; open pictures are counted in `open`.
export function scriptedDecoder({ sizeOf = () => ({ width: 100, height: 80 }), fails = [], jpegSize = () => 1000 } = {}) {
  const state = { encodings: [], open: 0 };
  return Object.assign(state, {
    async decode(blob) {
      if (fails.includes(blob.type)) throw new Error(`cannot decode ${blob.type}`);
      const { width, height } = sizeOf(blob);
      state.open += 1;
      let released = false;
      return {
        width,
        height,
        release() {
          if (!released) state.open -= 1;
          released = true;
        },
      };
    },
    async encodeJpeg(_image, width, height, quality) {
      state.encodings.push([width, height, quality]);
      return new Blob([new Uint8Array(jpegSize(width, height, quality))], { type: 'image/jpeg' });
    },
  });
}
