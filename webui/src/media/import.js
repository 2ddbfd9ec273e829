// The one import every medium passes through on its way into a draft or the image library: a
// picked file, a stock photo, a Canva export, a library image or a file the assistant attached.
// It classifies the file, brings images and videos onto the targets every channel accepts (JPEG
// or GIF within the image limits; H.264/AAC MP4 within the video limits), stores the result in the
// open profile's media folder through the media port, and reports whether content credentials (a
// C2PA manifest) survived.
//
// Invariants: a file already on target is stored byte for byte (an image is decoded only to learn
// its size); the pixel limit applies before the first encoding; an import that fails leaves no
// staging file and no stored result behind (the port discards its stage, a converted video that
// misses the target is removed again), and its error names the picked file (`sourceName`).
import { IMAGE_TARGET, VIDEO_TARGET, imageTargetIssues, videoTargetIssues } from '@velmari/contract';
import { blobReader, detectContentCredentials, probeMp4 } from './probe.js';

export const ACCEPTED_FILE_TYPES =
  'image/jpeg,image/png,image/gif,image/heic,image/heif,image/webp,image/avif,image/bmp,image/tiff,.heic,.heif,video/mp4,video/quicktime,video/x-m4v,.m4v,application/pdf';

export const MEDIA_FACTS_CODES = Object.freeze([
  'unsupported_type',
  'unreadable',
  'image_too_large',
  'video_too_large',
  'convert_failed',
  'codec_missing',
]);

export class MediaFactsError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'MediaFactsError';
    this.code = code;
  }
}

const IMAGE_SUBTYPES = ['jpeg', 'png', 'gif', 'heic', 'heif', 'webp', 'avif', 'bmp', 'tiff'];
const VIDEO_TYPES = { 'video/mp4': 'mp4', 'video/quicktime': 'mov', 'video/x-m4v': 'm4v' };

// document | {kind: 'image', mimeType} | {kind: 'video', ext} | null
export function classifyMediaFile(file) {
  const type = String(file?.type ?? '').toLowerCase();
  const name = String(file?.name ?? '').toLowerCase();
  if (type === 'application/pdf') return { kind: 'document' };
  if (type.startsWith('image/') && IMAGE_SUBTYPES.includes(type.slice(6))) return { kind: 'image', mimeType: type };
  if (Object.hasOwn(VIDEO_TYPES, type)) return { kind: 'video', ext: VIDEO_TYPES[type] };
  if (/\.(heic|heif)$/.test(name)) return { kind: 'image', mimeType: 'image/heic' };
  const video = /\.(mov|mp4|m4v)$/.exec(name);
  if (video) return { kind: 'video', ext: video[1] };
  return null;
}

export const STORED_EXTENSIONS = Object.freeze({
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/quicktime': 'mov',
  'application/pdf': 'pdf',
});

const TYPES_BY_EXTENSION = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  heic: 'image/heic',
  heif: 'image/heif',
  avif: 'image/avif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  pdf: 'application/pdf',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  m4v: 'video/x-m4v',
};

// A File of the bytes, typed by the name's extension (untyped for an extension not listed).
export function fileFromBytes(bytes, name) {
  const dot = name.lastIndexOf('.');
  const ext = dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
  const type = TYPES_BY_EXTENSION[ext];
  return new File([bytes], name, type ? { type } : {});
}

// The size reduced to the pixel limit, both sides scaled alike and rounded down, at least 1.
export function fitPixels(width, height, maxPixels = IMAGE_TARGET.maxPixels) {
  if (width * height <= maxPixels) return { width, height };
  const scale = Math.sqrt(maxPixels / (width * height));
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

export const JPEG_QUALITIES = Object.freeze([0.9, 0.82, 0.74]);
const SHRINK = 0.85;
const MIN_SIDE = 64;

// The browser's decoder: image-bitmap decoding, and JPEG export from a canvas filled white first
// (transparent areas become white).
export const canvasImageDecoder = {
  async decode(blob) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob);
    } catch (error) {
      throw new MediaFactsError('unreadable', error?.message || 'Bild nicht lesbar');
    }
    return { bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close?.() };
  },
  async encodeJpeg(image, width, height, quality) {
    const canvas = makeCanvas(width, height);
    const context = canvas.getContext('2d');
    if (!context) throw new MediaFactsError('unreadable', 'kein 2D-Kontext');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(image.bitmap, 0, 0, width, height);
    const blob = await canvasBlob(canvas, 'image/jpeg', quality);
    if (!blob || blob.type !== 'image/jpeg') throw new MediaFactsError('unreadable', 'JPEG nicht erzeugt');
    return blob;
  },
};

export function makeCanvas(width, height) {
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return new OffscreenCanvas(width, height);
}

export function canvasBlob(canvas, type, quality) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type, quality }).catch(() => null);
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

// The facts of a file already in a stored type (PDF, JPEG, PNG, GIF).
export async function mediaFactsOf(file, images = canvasImageDecoder) {
  const type = String(file.type ?? '');
  if (file.size === 0) throw new MediaFactsError('unreadable', 'leere Datei');
  if (type === 'application/pdf') return { kind: 'document', mimeType: type, sizeBytes: file.size };
  if (type === 'video/mp4' || type === 'video/quicktime') throw new MediaFactsError('unsupported_type', 'Videos liest probeMp4');
  if (!['image/jpeg', 'image/png', 'image/gif'].includes(type)) {
    throw new MediaFactsError('unsupported_type', `Dateiart ${type || 'unbekannt'}`);
  }
  const image = await images.decode(file);
  try {
    return { kind: 'image', mimeType: type, sizeBytes: file.size, widthPx: image.width, heightPx: image.height };
  } finally {
    image.release();
  }
}

async function decodeImage(file, mimeType, port, images) {
  try {
    return await images.decode(file);
  } catch (error) {
    if (mimeType !== 'image/heic' && mimeType !== 'image/heif') {
      throw error instanceof MediaFactsError ? error : new MediaFactsError('unreadable', error?.message || String(error));
    }
  }
  const jpeg = await port.decodeImage(file);
  if (jpeg === null) throw new MediaFactsError('unreadable', 'HEIC nicht lesbar');
  return images.decode(jpeg);
}

async function importImage(file, mimeType, id, port, images, onProgress) {
  const image = await decodeImage(file, mimeType, port, images);
  try {
    const facts = { kind: 'image', mimeType, sizeBytes: file.size, widthPx: image.width, heightPx: image.height };
    const kept = mimeType === 'image/jpeg' || mimeType === 'image/gif';
    if (kept && imageTargetIssues(facts).length === 0) {
      const fileName = `${id}.${STORED_EXTENSIONS[mimeType]}`;
      await port.save(fileName, file);
      return { fileName, facts };
    }
    if (mimeType === 'image/gif') throw new MediaFactsError('image_too_large', 'GIF über der Grenze');
    onProgress?.(null);
    let { width, height } = fitPixels(image.width, image.height);
    for (;;) {
      for (const quality of JPEG_QUALITIES) {
        const jpeg = await images.encodeJpeg(image, width, height, quality);
        if (jpeg.size <= IMAGE_TARGET.jpegMaxBytes) {
          const fileName = `${id}.jpg`;
          await port.save(fileName, jpeg);
          return {
            fileName,
            facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: jpeg.size, widthPx: width, heightPx: height },
          };
        }
      }
      if (width < MIN_SIDE || height < MIN_SIDE) throw new MediaFactsError('image_too_large', 'Bild lässt sich nicht verkleinern');
      width = Math.max(1, Math.floor(width * SHRINK));
      height = Math.max(1, Math.floor(height * SHRINK));
    }
  } finally {
    image.release();
  }
}

// The target's issues of a probed video, and "resolution" for one without a picture size.
const videoIssues = (probe, size) => [...videoTargetIssues(probe, size), ...(probe.widthPx > 0 && probe.heightPx > 0 ? [] : ['resolution'])];
const onTargetVideo = (probe, size) => probe !== null && videoIssues(probe, size).length === 0;
const videoFacts = (probe, size) => ({
  kind: 'video',
  mimeType: VIDEO_TARGET.mimeType,
  sizeBytes: size,
  widthPx: probe.widthPx,
  heightPx: probe.heightPx,
  durationSec: probe.durationSec,
});

async function importVideo(file, ext, id, port, onProgress) {
  const fileName = `${id}.mp4`;
  const probe = await probeMp4(blobReader(file), file.size).catch(() => null);
  if (onTargetVideo(probe, file.size)) {
    await port.save(fileName, file);
    return { fileName, facts: videoFacts(probe, file.size) };
  }
  onProgress?.(0);
  const size = await port.convertVideo(file, { fileName, sourceExtension: ext, sourceCodec: probe?.videoCodec || null }, (f) =>
    onProgress?.(f),
  );
  let result = null;
  let issues = ['unlesbar'];
  try {
    result = await probeMp4(await port.readRange(fileName), size);
    issues = videoIssues(result, size);
  } catch {
    result = null;
  }
  if (result === null || issues.length > 0) {
    await port.remove(fileName).catch(() => {});
    if (size > VIDEO_TARGET.maxBytes) throw new MediaFactsError('video_too_large', `${size} Bytes über ${VIDEO_TARGET.maxBytes}`);
    throw new MediaFactsError('convert_failed', `Ergebnis passt nicht: ${issues.join(', ')}`);
  }
  return { fileName, facts: videoFacts(result, size) };
}

// Import result {id, fileName, facts, contentCredentials?}, or a thrown MediaFactsError (or the
// error of a failed command), with `sourceName` set to the picked file's name.
export async function importMediaFile(file, port, { newId, onProgress, images = canvasImageDecoder }) {
  try {
    return await importUnnamed(file, port, { newId, onProgress, images });
  } catch (error) {
    if (error !== null && typeof error === 'object' && !('sourceName' in error)) {
      try {
        error.sourceName = file?.name ?? '';
      } catch {
        // a frozen error travels as it is
      }
    }
    throw error;
  }
}

async function importUnnamed(file, port, { newId, onProgress, images }) {
  const kind = classifyMediaFile(file);
  if (kind === null) throw new MediaFactsError('unsupported_type', `Dateiart ${file.type || file.name}`);
  if (file.size === 0) throw new MediaFactsError('unreadable', 'leere Datei');
  const id = newId();
  if (kind.kind === 'document') {
    const facts = await mediaFactsOf(file, images);
    const fileName = `${id}.pdf`;
    await port.save(fileName, file);
    return { id, fileName, facts };
  }
  const hadManifest = await detectContentCredentials(blobReader(file), file.size);
  const stored =
    kind.kind === 'image'
      ? await importImage(file, kind.mimeType, id, port, images, onProgress)
      : await importVideo(file, kind.ext, id, port, onProgress);
  const result = { id, fileName: stored.fileName, facts: stored.facts };
  if (!hadManifest) return result;
  try {
    const kept = await detectContentCredentials(await port.readRange(stored.fileName), stored.facts.sizeBytes);
    return { ...result, contentCredentials: kept ? 'kept' : 'lost' };
  } catch {
    return result;
  }
}
