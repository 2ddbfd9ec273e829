// The image library's side in the web user interface: the library port over the shell's library
// commands, adding an image (through the one media import, plus a small JPEG thumbnail), listing,
// picking, finding and the thumbnail and image URLs. The assistant bridge's handler uses the same
// functions.
//
// Invariants: only images enter the library; a full library fails before anything is imported;
// entries are read through the contract and an entry that does not validate is left out; picking
// an image gives an independent File (the import makes a new copy in the media folder).
import { LIBRARY_MAX_IMAGES, LibraryImage } from '@velmari/contract';
import { canvasImageDecoder, classifyMediaFile, fileFromBytes } from './import.js';
import { cachedPromise, isBytes, toBytes } from './port.js';

export const THUMB_LONG_SIDE = 320;
export const THUMB_QUALITY = 0.8;
export const LIBRARY_ACCEPT = 'image/*,.heic,.heif';

const LIBRARY_MESSAGES = {
  full: () => `the library holds at most ${LIBRARY_MAX_IMAGES} images; remove some first`,
  not_image: (name) => `${name} is not an image`,
  not_found: (id) => `no library image ${id}; call list_library_images`,
};

export class LibraryError extends Error {
  constructor(code, subject) {
    super(LIBRARY_MESSAGES[code](subject));
    this.name = 'LibraryError';
    this.code = code;
  }
}

export function createLibraryPort(invoke) {
  return {
    list: () => invoke('library_list'),
    add: (image) => invoke('library_add', { image }),
    async read(fileName) {
      const answer = await invoke('library_read', { fileName });
      if (!isBytes(answer)) throw new Error(`library file ${fileName} read without bytes`);
      return toBytes(answer);
    },
    touch: (id, usedAt) => invoke('library_touch', { id, usedAt }),
    remove: (id) => invoke('library_remove', { id }),
  };
}

export async function listLibraryImages(context) {
  const answer = await context.port.list();
  const list = Array.isArray(answer) ? answer : [];
  return list.flatMap((item) => {
    const read = LibraryImage.safeParse(item);
    return read.success ? [read.data] : [];
  });
}

// The name without its last extension, trimmed, at most 200 characters; "Bild" when empty.
export function defaultImageName(fileName) {
  const text = String(fileName ?? '');
  const dot = text.lastIndexOf('.');
  const name = [...(dot === -1 ? text : text.slice(0, dot)).trim()].slice(0, 200).join('').trim();
  return name === '' ? 'Bild' : name;
}

// The thumbnail's size: the longer side at most 320 pixels, never enlarged.
export function thumbSize(width, height) {
  const scale = Math.min(1, THUMB_LONG_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// context: {port, importFile, readMedia, saveMedia, newId, now, images?}
export async function addLibraryImage(context, file, name) {
  if (classifyMediaFile(file)?.kind !== 'image') throw new LibraryError('not_image', file.name);
  const listed = await listLibraryImages(context);
  if (listed.length >= LIBRARY_MAX_IMAGES) throw new LibraryError('full');
  const imported = await context.importFile(file);
  if (imported.facts.kind !== 'image') throw new LibraryError('not_image', file.name);

  const images = context.images ?? canvasImageDecoder;
  const picture = await images.decode(await context.readMedia(imported));
  let thumbFileName;
  try {
    const size = thumbSize(picture.width, picture.height);
    const jpeg = await images.encodeJpeg(picture, size.width, size.height, THUMB_QUALITY);
    thumbFileName = `${context.newId()}.jpg`;
    await context.saveMedia(thumbFileName, jpeg);
  } finally {
    picture.release();
  }

  const entry = LibraryImage.parse({
    id: context.newId(),
    fileName: imported.fileName,
    thumbFileName,
    facts: imported.facts,
    name: name ?? defaultImageName(file.name),
    addedAt: new Date(context.now()).toISOString(),
    usedAt: null,
  });
  let answer;
  try {
    answer = await context.port.add(entry);
  } catch (error) {
    if (error?.code === 'library_full') throw new LibraryError('full');
    throw error;
  }
  return LibraryImage.parse(answer);
}

// A File of the entry's bytes, named after the entry with its file's extension.
export async function libraryImageFile(port, entry) {
  const bytes = await port.read(entry.fileName);
  const ext = entry.fileName.slice(entry.fileName.lastIndexOf('.'));
  return fileFromBytes(bytes, `${entry.name}${ext}`);
}

export async function touchLibraryImage(context, entry) {
  await context.port.touch(entry.id, new Date(context.now()).toISOString());
}

export async function findLibraryImage(context, id) {
  const found = (await listLibraryImages(context)).find((entry) => entry.id === id);
  if (!found) throw new LibraryError('not_found', id);
  return found;
}

// Thumbnail URLs (cached, a failed read dropped) and one-off image URLs in the media registry.
export function createLibraryUrls(port, mediaUrls, { createUrl = (b) => URL.createObjectURL(b), revokeUrl = (u) => URL.revokeObjectURL(u) } = {}) {
  const thumbs = new Map();
  return {
    libraryThumbUrl: (thumbFileName) =>
      cachedPromise(thumbs, thumbFileName, () => port.read(thumbFileName).then((bytes) => createUrl(new Blob([bytes], { type: 'image/jpeg' })))),
    forgetLibraryThumb(thumbFileName) {
      const known = thumbs.get(thumbFileName);
      thumbs.delete(thumbFileName);
      known?.then(revokeUrl, () => {});
    },
    async libraryImageUrl(fileName, mimeType) {
      const bytes = await port.read(fileName);
      return mediaUrls.registerBlobUrl(new Blob([bytes], { type: mimeType }));
    },
  };
}
