// The background pass that brings images in unscheduled drafts back onto the image target: an
// image item whose stored facts miss it (a PNG, a JPEG above the size limit, one with too many
// pixels) is imported again and the draft saved with the new item.
//
// Invariants: a draft with posts, or one held by the composer or a running import, is never
// touched; an item that failed once in this sign-in is not tried again; a draft that changed
// meanwhile (a "conflict" answer) is left as it is; old files stay for the media sweep.
import { Draft, DraftMedia, imageTargetIssues } from '@velmari/contract';
import { fileFromBytes } from './import.js';

const offTarget = (item) => item?.facts?.kind === 'image' && imageTargetIssues(item.facts).length > 0;

const itemsOf = (draft) => [...(draft.media ?? []), ...(draft.variants ?? []).flatMap((v) => v.media ?? [])];

// Ports: store (saveDraft), accountId() -> the signed-in account's id, isHeld(id),
// readMedia(item) -> a blob of the stored file, importFile(file) -> import result,
// now() -> ms, log(error).
export function createReimport({ store, accountId, isHeld = () => false, readMedia, importFile, now = () => Date.now(), log = (e) => console.error(e) }) {
  let failedFor = null;
  let failed = new Set();
  const failedSet = () => {
    const account = accountId();
    if (account !== failedFor) {
      failedFor = account;
      failed = new Set();
    }
    return failed;
  };

  const candidates = (records) =>
    records.filter((r) => (r.postIds ?? []).length === 0 && !isHeld(r.draft.id)).map((r) => r.draft);

  function needsReimport(records) {
    if (accountId() == null) return false;
    const skip = failedSet();
    return records.some(
      (r) => (r.postIds ?? []).length === 0 && itemsOf(r.draft).some((item) => offTarget(item) && !skip.has(item.id)),
    );
  }

  async function replacementFor(item) {
    const blob = await readMedia(item);
    const ext = item.fileName.slice(item.fileName.lastIndexOf('.') + 1);
    const file = fileFromBytes(await blob.arrayBuffer(), `${item.id}.${ext}`);
    const typed = file.type === item.facts.mimeType ? file : new File([file], file.name, { type: item.facts.mimeType });
    const imported = await importFile(typed);
    const next = { ...item, id: imported.id, fileName: imported.fileName, facts: imported.facts };
    delete next.contentCredentials;
    if (imported.contentCredentials) next.contentCredentials = imported.contentCredentials;
    return DraftMedia.parse(next);
  }

  // The number of drafts saved.
  async function reimportPass(records, check = () => true) {
    const skip = failedSet();
    const account = accountId();
    let saved = 0;
    for (const draft of candidates(records)) {
      if (!check()) break;
      const replacements = new Map();
      for (const item of itemsOf(draft)) {
        if (!offTarget(item) || skip.has(item.id) || replacements.has(item.id)) continue;
        try {
          replacements.set(item.id, await replacementFor(item));
        } catch (error) {
          skip.add(item.id);
          log(error);
        }
      }
      if (replacements.size === 0) continue;
      const swap = (list) => list?.map((item) => replacements.get(item.id) ?? item);
      const next = Draft.parse({
        ...draft,
        media: swap(draft.media ?? []),
        variants: (draft.variants ?? []).map((v) => (v.media ? { ...v, media: swap(v.media) } : v)),
        updatedAt: new Date(now()).toISOString(),
      });
      if (isHeld(draft.id) || !check()) continue;
      try {
        await store.saveDraft(next, account, draft.updatedAt);
        saved += 1;
      } catch (error) {
        if (error?.code === 'conflict') continue;
        throw error;
      }
    }
    return saved;
  }

  return { needsReimport, reimportPass };
}
