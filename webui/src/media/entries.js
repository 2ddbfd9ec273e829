// The composer's media entries as the media list reads them: a local entry {source "local",
// media: DraftMedia} or an entry of a post on the service {source, view: PostMediaView}. Their
// facts, the AI mark and the content-credential mark.
import { MediaFactsSchema } from '@velmari/contract';
import { isBrandable } from './overlay.js';

export const isLocal = (entry) => entry?.source === 'local';

// The facts of an entry as the contract validates them, or null.
export function mediaFacts(entry) {
  if (isLocal(entry)) return MediaFactsSchema.safeParse(entry.media?.facts).data ?? null;
  const info = entry?.view?.media;
  if (!info) return null;
  let facts = null;
  if (info.kind === 'document') facts = { kind: 'document', mimeType: 'application/pdf', sizeBytes: info.sizeBytes };
  else if (info.widthPx != null && info.heightPx != null) {
    const base = { mimeType: info.mimeType, sizeBytes: info.sizeBytes, widthPx: info.widthPx, heightPx: info.heightPx };
    if (info.kind === 'video' && info.durationSec != null) facts = { kind: 'video', ...base, durationSec: info.durationSec };
    else if (info.kind === 'image') facts = { kind: 'image', ...base };
  }
  return facts === null ? null : MediaFactsSchema.safeParse(facts).data ?? null;
}

export const isAiGenerated = (entry) => (isLocal(entry) ? entry.media?.aiGenerated : entry?.view?.aiGenerated) === true;

// Sets or removes the AI mark of an image entry (other entries stay unchanged).
export function setAiGenerated(entry, on) {
  if (mediaFacts(entry)?.kind !== 'image') return;
  const target = isLocal(entry) ? entry.media : entry.view;
  if (on) target.aiGenerated = true;
  else delete target.aiGenerated;
}

// "lost", "logo" or null: burning the logo into a JPEG or PNG removes kept credentials.
export function credentialsMark(entry, logoOn) {
  if (!isLocal(entry)) return null;
  const credentials = entry.media?.contentCredentials;
  if (credentials === 'lost') return 'lost';
  const facts = mediaFacts(entry);
  if (credentials === 'kept' && logoOn && facts?.kind === 'image' && isBrandable(facts.mimeType)) return 'logo';
  return null;
}
