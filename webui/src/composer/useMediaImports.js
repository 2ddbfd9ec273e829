// The media of one opening of the composer: files imported into the shared media or a channel's
// own media, one call after another, removing a medium, and the presence check of the media files
// in the profile with the number of missing uploads it gives.
//
// Invariants: imports run one after another (a call waits for the one before it, whatever its
// outcome); the first failure stops a call and keeps the files imported before it; a file meant
// for a channel whose own version was switched off meanwhile is dropped; `importing` is null again
// when a call ends, however it ends. A locked composer neither imports nor removes, and has no
// missing files.
import { computed, reactive } from 'vue';
import { IMAGE_TARGET, VIDEO_TARGET } from '@velmari/contract';
import { findVariant, hasOwnVersion, localFileNames, missingCount } from './model.js';

// composer: the reactive `Composer`; locked; lockedMessage (): the text a locked composer answers
// an import with; media {importFile, checkMediaPresence}; t (): the app texts; showToast; log.
export function useMediaImports({ composer, locked, lockedMessage, media, t, showToast, log }) {
  const state = reactive({ importing: null, missing: locked ? new Set() : null, mediaCheckFailed: false });

  let importChain = Promise.resolve();
  let importsRunning = 0;
  let importCount = 0;

  function importMessage(error) {
    const c = t().compose;
    switch (error?.name === 'MediaFactsError' ? error.code : null) {
      case 'unsupported_type':
        return c.mediaUnsupported;
      case 'unreadable':
        return c.mediaUnreadable;
      case 'codec_missing':
        return c.mediaCodecMissing;
      case 'image_too_large':
        return c.mediaTooLarge('image', IMAGE_TARGET.maxBytes);
      case 'video_too_large':
        return c.mediaTooLarge('video', VIDEO_TARGET.maxBytes);
      case 'convert_failed':
        return c.mediaConvertFailed;
      default:
        log(error);
        return c.mediaAddFailed;
    }
  }

  async function importAll(files, channelId) {
    try {
      for (const file of files) {
        state.importing = { channelId, fraction: null };
        let result;
        try {
          result = await media.importFile(file, (fraction) => {
            state.importing = { channelId, fraction };
          });
        } catch (error) {
          return importMessage(error);
        }
        const item = { id: result.id, fileName: result.fileName, facts: result.facts };
        if (result.contentCredentials !== undefined) item.contentCredentials = result.contentCredentials;
        if (channelId !== null) {
          if (!hasOwnVersion(composer, channelId)) continue;
          const variant = findVariant(composer, channelId);
          (variant.media ??= []).push({ source: 'local', media: item });
        } else {
          composer.media.push({ source: 'local', media: item });
        }
        importCount += 1;
      }
      return null;
    } finally {
      state.importing = null;
    }
  }

  function addFiles(files, channelId = null) {
    if (locked) return Promise.resolve(lockedMessage());
    const previous = importChain;
    importsRunning += 1;
    const run = previous.then(() => importAll([...files], channelId));
    importChain = run.then(
      () => undefined,
      () => undefined,
    );
    return run.finally(() => {
      importsRunning -= 1;
    });
  }

  function removeMedia(channelId, index) {
    if (locked) return;
    const list = channelId === null ? composer.media : findVariant(composer, channelId)?.media;
    if (list && index >= 0 && index < list.length) list.splice(index, 1);
  }

  // Presence of the media files, checked once at the opening.
  if (!locked) {
    Promise.resolve()
      .then(() => media.checkMediaPresence(localFileNames(composer)))
      .then((missing) => {
        state.missing = missing;
      })
      .catch((error) => {
        log(error);
        state.mediaCheckFailed = true;
        showToast(t().compose.mediaCheckFailed, true);
      });
  }

  const missingUploads = computed(() => {
    if (state.missing === null) return null;
    const chosen = new Set(composer.channelIds);
    const items = [...composer.media];
    for (const v of composer.variants) if (chosen.has(v.channelId)) items.push(...(v.media ?? []));
    return missingCount(items, state.missing);
  });

  return {
    importing: computed(() => state.importing),
    missing: computed(() => state.missing),
    mediaCheckFailed: computed(() => state.mediaCheckFailed),
    missingUploads,
    addFiles,
    removeMedia,
    // For the closing: whether an import runs, how many media were added so far, and the chain
    // that settles when the running imports have.
    running: () => importsRunning > 0,
    count: () => importCount,
    settled: () => importChain,
  };
}
