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
import { ApiClientError } from '../api/client.js';
import { fileFromBytes } from '../media/import.js';
import { createLibraryPort, findLibraryImage, libraryImageFile, touchLibraryImage } from '../media/library.js';
import { CallFailure } from './calls.js';

const missing = () => {
  throw new CallFailure(404, 'not_found', 'unknown path');
};

export function createCallContexts({ api, store, invoke, session, busy, now = () => new Date(), scheduling = null, media = null, library = null }) {
  // The image library through the functions of the library view: its list (entries that do not
  // validate left out), its files and its use mark.
  const libraryTools = { port: createLibraryPort(invoke), now };
  const libraryContext = {
    importFile: media?.importFile ?? missing,
    find: (id) => findLibraryImage(libraryTools, id),
    fileOf: (image) => libraryImageFile(libraryTools.port, image),
    touch: (image) => touchLibraryImage(libraryTools, image),
    add: library?.add ?? missing,
    remove: (id) => libraryTools.port.remove(id),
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
