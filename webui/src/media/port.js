// The web user interface's only way to the shell's media commands (`createMediaPort`), and the
// media URL registry that hands stored files to image elements (`createMediaUrls`).
//
// Invariants: uploads move in 8 MiB chunks, one after another, never as one body; a stage whose
// upload, commit or conversion failed is discarded before the error goes on; a conversion's
// progress subscription ends in every case. The registry holds one object URL per stored file for
// the interface's lifetime, and forgets a failed read so that the next call tries again.
import { MEDIA_CONVERT_PROGRESS_EVENT, MediaConvertErrorCode, MediaConvertProgress } from '@velmari/contract';
import { MediaFactsError } from './import.js';

export const UPLOAD_CHUNK_BYTES = 8388608;

export const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
export const toBytes = (value) => (value instanceof Uint8Array ? value : ArrayBuffer.isView(value) ? new Uint8Array(value.buffer, value.byteOffset, value.byteLength) : new Uint8Array(value));

const extensionOf = (fileName) => fileName.slice(fileName.lastIndexOf('.') + 1);

// The promise cached under `key`, made on first use; one that fails is dropped, so that the next
// call tries again.
export function cachedPromise(cache, key, make) {
  const known = cache.get(key);
  if (known) return known;
  const made = make();
  cache.set(key, made);
  made.catch(() => {
    if (cache.get(key) === made) cache.delete(key);
  });
  return made;
}

// The chunk offsets of an upload of `size` bytes.
export function chunkOffsets(size, chunk = UPLOAD_CHUNK_BYTES) {
  const offsets = [];
  for (let offset = 0; offset < size; offset += chunk) offsets.push(offset);
  return offsets;
}

// Ports: invoke(command, args), invokeRaw(command, bytes, headers), listen(event, handler) ->
// promise of an unlisten function, newId() -> a random UUID.
export function createMediaPort({ invoke, invokeRaw, listen, newId = () => crypto.randomUUID() }) {
  const discard = (stage, ext) => invoke('media_stage_discard', { stage, ext }).catch(() => {});

  async function stage(blob, ext) {
    const id = newId();
    try {
      for (const offset of chunkOffsets(blob.size)) {
        const bytes = new Uint8Array(await blob.slice(offset, offset + UPLOAD_CHUNK_BYTES).arrayBuffer());
        await invokeRaw('media_stage', bytes, { 'x-stage': id, 'x-ext': ext, 'x-offset': String(offset) });
      }
    } catch (error) {
      await discard(id, ext);
      throw error;
    }
    return id;
  }

  return {
    async save(fileName, blob) {
      const ext = extensionOf(fileName);
      const id = await stage(blob, ext);
      try {
        await invoke('media_commit', { stage: id, ext, fileName });
      } catch (error) {
        await discard(id, ext);
        throw error;
      }
    },

    async convertVideo(blob, { fileName, sourceExtension, sourceCodec }, onProgress) {
      const stop = await listen(MEDIA_CONVERT_PROGRESS_EVENT, ({ payload }) => {
        const read = MediaConvertProgress.safeParse(payload);
        if (read.success && read.data.fileName === fileName) onProgress?.(read.data.fraction);
      });
      try {
        const id = await stage(blob, sourceExtension);
        let size;
        try {
          size = await invoke('media_convert_video', { stage: id, ext: sourceExtension, fileName, sourceCodec: sourceCodec ?? null });
        } catch (error) {
          await discard(id, sourceExtension);
          if (error && typeof error === 'object' && MediaConvertErrorCode.safeParse(error.code).success) {
            throw new MediaFactsError(error.code === 'codec_missing' ? 'codec_missing' : 'convert_failed', String(error.message ?? ''));
          }
          throw error;
        }
        if (!Number.isInteger(size) || size <= 0) throw new MediaFactsError('convert_failed', `Größe ${JSON.stringify(size)} unlesbar`);
        return size;
      } finally {
        await Promise.resolve()
          .then(stop)
          .catch(() => {});
      }
    },

    async readRange(fileName) {
      return async (offset, length) => {
        const answer = await invoke('media_read_range', { fileName, offset, length });
        if (!isBytes(answer)) throw new MediaFactsError('unreadable', 'Ausschnitt ohne Bytes');
        return toBytes(answer);
      };
    },

    async read(fileName) {
      const answer = await invoke('media_read', { fileName });
      if (!isBytes(answer)) throw new MediaFactsError('unreadable', 'Datei ohne Bytes');
      return toBytes(answer);
    },

    remove: async (fileName) => {
      await invoke('media_remove', { fileName });
    },
    fingerprint: (fileName) => invoke('media_fingerprint', { fileName }),
    missing: (fileNames) => invoke('media_missing', { fileNames }),

    async decodeImage(blob) {
      let answer;
      try {
        answer = await invokeRaw('media_decode_image', new Uint8Array(await blob.arrayBuffer()), {});
      } catch (error) {
        if (error && typeof error === 'object' && error.code === 'unsupported') return null;
        throw error;
      }
      if (!isBytes(answer)) throw new MediaFactsError('unreadable', 'Bild ohne Bytes');
      return new Blob([toBytes(answer)], { type: 'image/jpeg' });
    },
  };
}

// The media URL registry and the stored-media helpers over a media port.
export function createMediaUrls(port, { createUrl = (b) => URL.createObjectURL(b), revokeUrl = (u) => URL.revokeObjectURL(u) } = {}) {
  const byFileName = new Map(); // fileName -> promise of an object URL
  const blobs = new Map(); // object URL -> blob

  const registerBlobUrl = (blob) => {
    const url = createUrl(blob);
    blobs.set(url, blob);
    return url;
  };
  const releaseBlobUrl = (url) => {
    if (blobs.delete(url)) revokeUrl(url);
  };
  const blobOfUrl = (url) => {
    const blob = blobs.get(url);
    if (blob === undefined) throw new Error('Unbekannte Medienadresse');
    return blob;
  };

  const readMediaBlob = async (item) => new Blob([await port.read(item.fileName)], { type: item.facts.mimeType });

  const mediaObjectUrl = (item) => cachedPromise(byFileName, item.fileName, () => readMediaBlob(item).then(registerBlobUrl));

  async function missingMedia(fileNames) {
    if (fileNames.length === 0) return new Set();
    const answer = await port.missing([...fileNames]);
    return new Set(Array.isArray(answer) ? answer : []);
  }

  return {
    registerBlobUrl,
    releaseBlobUrl,
    blobOfUrl,
    readMediaBlob,
    mediaObjectUrl,
    missingMedia,
    mediaFingerprint: (item) => port.fingerprint(item.fileName),
  };
}
