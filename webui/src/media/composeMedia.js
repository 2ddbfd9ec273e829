// The least of the media module that the composer needs: the presence check of stored files,
// object addresses of stored media, their bytes and fingerprints for the uploads, and an import of
// pictures and PDFs into the profile's media folder (staged in chunks, then committed under a new
// stored name). The media area's own module replaces these with the full import (video
// conversion, normalisation to the media targets, content credentials).
import { z } from 'zod';
import { Id, IMAGE_MAX_BYTES } from '@velmari/contract';
import { invoke, invokeRaw } from '../native/ipc.js';

export const UPLOAD_CHUNK_BYTES = 8388608;

export class MediaFactsError extends Error {
  constructor(code, message = code) {
    super(message);
    this.name = 'MediaFactsError';
    this.code = code;
  }
}

const TYPES = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'application/pdf': 'pdf',
};

export async function checkMediaPresence(fileNames, call = invoke) {
  if (fileNames.length === 0) return new Set();
  return new Set(z.array(z.string()).parse(await call('media_missing', { fileNames })));
}

// The bytes of a stored medium (a DraftMedia) typed with its MIME type.
export async function readMedia(medium, call = invoke) {
  const bytes = await call('media_read', { fileName: medium.fileName });
  return new Blob([bytes], { type: medium.facts.mimeType });
}

export const fingerprint = async (medium, call = invoke) =>
  z.string().regex(/^[0-9a-f]{64}$/).parse(await call('media_fingerprint', { fileName: medium.fileName }));

const urls = new Map();
export function mediaDisplayUrl(medium) {
  let url = urls.get(medium.fileName);
  if (!url) {
    url = readMedia(medium).then((blob) => URL.createObjectURL(blob));
    urls.set(medium.fileName, url);
    url.catch(() => urls.delete(medium.fileName));
  }
  return url;
}

async function pictureSize(file) {
  const bitmap = await createImageBitmap(file);
  const size = { widthPx: bitmap.width, heightPx: bitmap.height };
  bitmap.close?.();
  return size;
}

export async function importFile(file, progress = () => {}) {
  const mimeType = file.type;
  const ext = TYPES[mimeType];
  if (!ext) throw new MediaFactsError('unsupported_type');
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new MediaFactsError('unreadable');
  }
  let facts;
  if (ext === 'pdf') {
    facts = { kind: 'document', mimeType, sizeBytes: bytes.length };
  } else {
    if (bytes.length > IMAGE_MAX_BYTES) throw new MediaFactsError('image_too_large');
    let size;
    try {
      size = await pictureSize(file);
    } catch {
      throw new MediaFactsError('unreadable');
    }
    facts = { kind: 'image', mimeType, sizeBytes: bytes.length, ...size };
  }
  const id = Id.parse(crypto.randomUUID());
  const stage = crypto.randomUUID();
  for (let offset = 0; offset < bytes.length || offset === 0; offset += UPLOAD_CHUNK_BYTES) {
    const chunk = bytes.subarray(offset, offset + UPLOAD_CHUNK_BYTES);
    await invokeRaw('media_stage', chunk, { 'x-stage': stage, 'x-ext': ext, 'x-offset': String(offset) });
    progress(Math.min(1, (offset + chunk.length) / Math.max(1, bytes.length)));
    if (bytes.length === 0) break;
  }
  const fileName = `${id}.${ext}`;
  await invoke('media_commit', { stage, ext, fileName });
  return { id, fileName, facts };
}
