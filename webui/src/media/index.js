// The page's one media instance over the shell's command interface: the media port, the media URL
// registry, the import with random ids, the image library's context and the overlay's variant
// choice. Screens import what they need from here by name (components reach the same functions
// through the spine, `mediaTools`, so that their tests can hand in fakes).
import { reactive } from 'vue';
import { invoke, invokeRaw, listen } from '../native/ipc.js';
import { importMediaFile } from './import.js';
import { createLibraryPort, createLibraryUrls } from './library.js';
import { createVariantChooser } from './overlay.js';
import { createMediaPort, createMediaUrls } from './port.js';

export const newId = () => crypto.randomUUID();
export const mediaPort = createMediaPort({ invoke, invokeRaw, listen, newId });
export const mediaUrls = createMediaUrls(mediaPort);
export const { readMediaBlob, mediaFingerprint, registerBlobUrl, releaseBlobUrl, blobOfUrl } = mediaUrls;

// The import of one file into the open profile's media folder; onProgress gets null while an
// image is re-encoded, 0 when a video conversion starts, then the conversion's fractions.
export const importFile = (file, onProgress) => importMediaFile(file, mediaPort, { newId, onProgress });

// The set of the given stored names that are missing (no call for an empty list).
export const checkMediaPresence = (fileNames) => mediaUrls.missingMedia(fileNames);

// A promise of an object URL of a stored medium, one per file name.
export const mediaDisplayUrl = (item) => mediaUrls.mediaObjectUrl(item);

// The drafts whose media import still runs after the composer let go of them.
export const lateImports = reactive(new Set());

export const libraryPort = createLibraryPort(invoke);
export const libraryUrls = createLibraryUrls(libraryPort, mediaUrls);
export const libraryContext = {
  port: libraryPort,
  importFile: (file) => importFile(file),
  readMedia: readMediaBlob,
  saveMedia: (fileName, blob) => mediaPort.save(fileName, blob),
  newId,
  now: () => Date.now(),
};

export const logoVariantForImage = createVariantChooser({ blobOfUrl });

export { ACCEPTED_FILE_TYPES, MediaFactsError, classifyMediaFile, fileFromBytes, mediaFactsOf } from './import.js';
export { UPLOAD_CHUNK_BYTES } from './port.js';
export { LogoError, burnInLogo, burnLogo } from './overlay.js';
