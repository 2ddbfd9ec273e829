// The logo on images: the choice between the light and the dark logo for an image (by the mean
// brightness under the logo's place), the overlay's choice for a shown image (cached per image,
// corner, size and logo files), and the burn-in that draws the chosen logo into the image's own
// pixels when a post is scheduled.
//
// Invariants: the overlay and the burn-in use the same box (`logoBox`) and the same choice rule,
// so the preview shows the logo where the burn-in puts it; only JPEG and PNG images get a logo;
// decoded images are released in every case.
import { BrandableMimeType, logoBox, logoSampleBox, logoVariantFor, meanLuma } from '@velmari/contract';
import { canvasBlob, makeCanvas } from './import.js';
import { cachedPromise } from './port.js';

export class LogoError extends Error {
  constructor(message, code = 'logo') {
    super(message);
    this.name = 'LogoError';
    this.code = code;
  }
}

export const BURN_IN_QUALITY = 0.95;

export const isBrandable = (mimeType) => BrandableMimeType.safeParse(mimeType).success;

const onlyVariant = (settings) => (settings.dark == null ? 'light' : settings.light == null ? 'dark' : null);

// The default picture toolkit: the browser's bitmap decoding and 2D canvas.
export const canvasPictures = {
  async decode(blob) {
    const bitmap = await createImageBitmap(blob);
    return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close?.() };
  },
  // The RGBA bytes of the region {left, top, width, height} of a decoded picture.
  regionPixels(picture, box) {
    const canvas = makeCanvas(Math.max(1, box.width), Math.max(1, box.height));
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new LogoError('kein Zeichenkontext');
    context.drawImage(picture.source, box.left, box.top, box.width, box.height, 0, 0, box.width, box.height);
    return context.getImageData(0, 0, box.width, box.height).data;
  },
  // The picture with the logo drawn into the box, exported in `type` at `quality`.
  async compose(picture, logo, box, type, quality) {
    const canvas = makeCanvas(picture.width, picture.height);
    const context = canvas.getContext('2d');
    if (!context) throw new LogoError('kein Zeichenkontext');
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(picture.source, 0, 0, picture.width, picture.height);
    context.drawImage(logo.source, box.left, box.top, box.width, box.height);
    return canvasBlob(canvas, type, quality);
  },
};

// "light" or "dark" for a decoded picture under the settings' corner and size.
export function chooseVariant(picture, settings, pictures = canvasPictures) {
  const only = onlyVariant(settings);
  if (only) return only;
  const box = logoSampleBox({ width: picture.width, height: picture.height }, settings.corner, settings.size);
  return logoVariantFor(meanLuma(pictures.regionPixels(picture, box)), settings);
}

// The image with the logo burned in, as a blob of `type`; a LogoError when it cannot be made.
export async function burnLogo(image, logos, { corner, size }, type, pictures = canvasPictures) {
  const settings = { corner, size, light: logos.light ? {} : undefined, dark: logos.dark ? {} : undefined };
  let picture = null;
  let logo = null;
  try {
    picture = await pictures.decode(image);
    if (settings.light === undefined && settings.dark === undefined) throw new LogoError('kein Logo hinterlegt');
    const variant = chooseVariant(picture, settings, pictures);
    const chosen = logos[variant];
    if (!chosen) throw new LogoError('kein Logo hinterlegt');
    logo = await pictures.decode(chosen);
    const box = logoBox(
      { width: picture.width, height: picture.height },
      { width: logo.width, height: logo.height },
      corner,
      size,
    );
    const out = await pictures.compose(picture, logo, box, type, BURN_IN_QUALITY);
    if (!out || out.type !== type) throw new LogoError(`Bild nicht als ${type} gespeichert`);
    return out;
  } catch (error) {
    if (error instanceof LogoError) throw error;
    throw new LogoError(error?.message || String(error));
  } finally {
    picture?.release();
    logo?.release();
  }
}

// New image bytes of the same MIME type with the logo burned in; light and dark are the logo
// pictures (blobs or bytes, either may be missing) and settings the logo settings.
export async function burnInLogo(imageBytes, light, dark, settings, mimeType, pictures = canvasPictures) {
  const blobOf = (value, type) => (value == null ? undefined : value instanceof Blob ? value : new Blob([value], { type }));
  const image = blobOf(imageBytes, mimeType);
  const logos = { light: blobOf(light, settings.light?.mimeType), dark: blobOf(dark, settings.dark?.mimeType) };
  const out = await burnLogo(image, logos, settings, mimeType, pictures);
  return new Uint8Array(await out.arrayBuffer());
}

// The overlay's choice for images shown by URL, cached per URL, corner, size and logo files; a
// failed choice is dropped from the cache so that it is tried again.
export function createVariantChooser({ blobOfUrl, pictures = canvasPictures }) {
  const cache = new Map();
  return function logoVariantForImage(url, state) {
    const settings = state.settings;
    const only = onlyVariant(settings);
    if (only) return Promise.resolve(only);
    const key = [url, settings.corner, settings.size, settings.light.fileName, settings.dark.fileName].join('|');
    return cachedPromise(cache, key, async () => {
      const picture = await pictures.decode(blobOfUrl(url));
      try {
        return chooseVariant(picture, settings, pictures);
      } finally {
        picture.release();
      }
    });
  };
}

// The overlay box in percent of the image's width and height.
export function overlayBox(widthPx, heightPx, variant, corner, size) {
  const box = logoBox({ width: widthPx, height: heightPx }, { width: variant.width, height: variant.height }, corner, size);
  const pct = (v, of) => `${(v / of) * 100}%`;
  return { left: pct(box.left, widthPx), top: pct(box.top, heightPx), width: pct(box.width, widthPx), height: pct(box.height, heightPx) };
}
