// The detail dialog's choices: its buttons by group state, the per-channel states, the failure
// codes and the media its viewer shows. Pure functions of a post group.
import { groupStateOf, hasUnclear, platformUrl } from './groups.js';

// A button: `label` (key of the dialog's texts, "cancel" the shared one), what it `does`
// ("close", "composer", "confirm", "unconfirm" or "run" with the runner `key`), and its look.
const close = { label: 'close', does: 'close' };
const composer = (label, primary = false) => ({ label, does: 'composer', primary });
const run = (label, key, look = {}) => ({ label, does: 'run', key, ...look });

export function detailButtons(group, confirmingRemove = false) {
  switch (group.state) {
    case 'draft':
      return [close, composer('openSchedule', true)];
    case 'approval':
      return [run('deleteProposal', 'delete', { danger: true }), composer('viewEdit'), run('schedule', 'approve', { primary: true })];
    case 'scheduled':
      return [run('dontSend', 'cancel', { danger: true }), composer('change', true)];
    case 'published':
      if (confirmingRemove) return [{ label: 'cancel', does: 'unconfirm' }, run('remove', 'remove', { danger: true })];
      return [
        { label: 'remove', does: 'confirm', danger: true },
        close,
        ...(platformUrl(group) !== null ? [run('viewOnPlatform', 'open', { primary: true })] : []),
      ];
    case 'failed':
      if (hasUnclear(group)) {
        return [run('resolveMissing', 'missing'), run('resolvePublished', 'published', { primary: true })];
      }
      return [
        run('discard', 'discard', { danger: true }),
        ...(group.draft !== null ? [composer('change')] : []),
        run('retry', 'retry', { primary: true }),
      ];
    default:
      return [close];
  }
}

// Each channel's state (the group state of its last post in the group), only when the group's
// posts are in more than one group state; else null.
export function channelStates(group) {
  const states = new Set(group.posts.map((p) => groupStateOf(p.state)).filter((s) => s !== null));
  if (states.size < 2) return null;
  const byChannel = new Map();
  for (const post of group.posts) {
    const s = groupStateOf(post.state);
    if (s !== null) byChannel.set(post.channelId, s);
  }
  return byChannel;
}

// The distinct error codes of the group's failed posts, in post order.
export function failureCodes(group) {
  const codes = [];
  for (const post of group.posts) {
    const code = post.state === 'failed' ? post.lastError?.code : undefined;
    if (code && !codes.includes(code)) codes.push(code);
  }
  return codes;
}

// The draft's common and variant images, one per file name, in the draft's order.
export function viewerMedia(group) {
  const draft = group.draft?.draft;
  if (!draft) return [];
  const seen = new Set();
  const out = [];
  for (const m of [...(draft.media ?? []), ...(draft.variants ?? []).flatMap((v) => v.media ?? [])]) {
    if (m.facts.kind !== 'image' || seen.has(m.fileName)) continue;
    seen.add(m.fileName);
    out.push(m);
  }
  return out;
}
