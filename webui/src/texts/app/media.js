// Short descriptions of a post's media (thumbnails, rows).
import { plural } from '../plural.js';

export const de = {
  textOnly: 'nur Text',
  document: 'PDF-Dokument',
  video: 'Video',
  images: (count) => `${count} ${plural(count, 'Bild', 'Bilder')}`,
  missing: 'Datei fehlt auf diesem Gerät',
};

export const en = {
  textOnly: 'text only',
  document: 'PDF document',
  video: 'Video',
  images: (count) => `${count} ${plural(count, 'image', 'images')}`,
  missing: 'File missing on this device',
};
