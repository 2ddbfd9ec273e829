// The call context of a relayed assistant action (see ./calls.js), built afresh for every call
// from the page's state and ports, and the root component's listener for such calls.
//
// `createCallContexts(ports)` gives the builder. Its ports: api, store (the local-store port),
// invoke (the shell's command call), session() (the signed-in session or null), busy() (the busy
// drafts, sorted), now(), and the modules the user's clicks use:
//   scheduling {scheduleDraftPosts(context, draft, sendTime, earlierPosts, app),
//               context(accountId) -> the rest of the scheduling context: readMedia,
//               fingerprint, logo, uploads}
//   media      {importFile(file)}
//   library    {add(file, name)}  (the image library's add, with its thumbnail)
// A module that is not given makes its actions answer "unknown path", which the tool server
// tells the assistant as an application too old for the action.
import { LibraryImage } from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { CallFailure } from './calls.js';

const MIME_BY_EXTENSION = Object.freeze({
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  heic: 'image/heic',
  heif: 'image/heif',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
});

// A file of the given name around the bytes, typed by the name's extension.
export function fileFromBytes(bytes, name) {
  const dot = name.lastIndexOf('.');
  const type = dot >= 0 ? (MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? '') : '';
  return new File([bytes], name, { type });
}

const missing = () => {
  throw new CallFailure(404, 'not_found', 'unknown path');
};

class LibraryError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'LibraryError';
    this.code = code;
  }
}

export function createCallContexts({ api, store, invoke, session, busy, now = () => new Date(), scheduling = null, media = null, library = null }) {
  const readableImages = async () => {
    const listed = await invoke('library_list');
    return (Array.isArray(listed) ? listed : []).flatMap((item) => {
      const read = LibraryImage.safeParse(item);
      return read.success ? [read.data] : [];
    });
  };
  const libraryContext = {
    importFile: media?.importFile ?? missing,
    async find(id) {
      const image = (await readableImages()).find((i) => i.id === id);
      if (!image) throw new LibraryError('not_found', `no library image ${id}; call list_library_images`);
      return image;
    },
    async fileOf(image) {
      const bytes = await invoke('library_read', { fileName: image.fileName });
      const ext = image.fileName.slice(image.fileName.lastIndexOf('.'));
      return fileFromBytes(bytes, `${image.name}${ext}`);
    },
    touch: async (id) => invoke('library_touch', { id, usedAt: new Date(now()).toISOString() }),
    add: library?.add ?? missing,
    remove: async (id) => invoke('library_remove', { id }),
  };

  return function callContext() {
    const accountId = session()?.userId ?? null;
    return {
      api,
      store,
      accountId,
      busy: busy(),
      now,
      library: libraryContext,
      callFile: async (id, fileName) => fileFromBytes(await invoke('bridge_call_file', { id }), fileName),
      scheduleDraftPosts: scheduling?.scheduleDraftPosts ?? missing,
      schedule() {
        if (accountId === null) throw new ApiClientError('unauthorized', 'Nicht angemeldet', null, null);
        return { api, store, ...(scheduling?.context?.(accountId) ?? {}) };
      },
    };
  };
}
