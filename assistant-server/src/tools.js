// The handlers of the local tools: what each tool reads from and sends to the bridge. Draft
// reads and writes go through the bridge's draft routes, the library listing through its library
// route, and everything else is an action the bridge relays to the web user interface.
//
// Invariants: every check of a change runs before the change is sent, so a refused update leaves
// the stored draft as it was; times are checked against `now` of the one call; nothing is cached.
import {
  BRIDGE_ACT_PREFIX,
  BridgeAccount,
  BridgeDeleted,
  BridgeDraft,
  BridgeDrafts,
  BridgeLibrary,
  BridgeLibraryImage,
  BridgeLibraryRemoved,
  BridgeScheduled,
  Draft,
  LOCAL_BRIDGE_PATHS,
  MCP_TOOLS,
  RELAYED_MCP_TOOLS,
  checkCompositionRequest,
  platformRules,
  readEach,
  readLibraryEntries,
  resolveLocalTime,
  toMcpLibraryImage,
} from "@velmari/contract";
import { BridgeFailure } from "./bridge.js";

export const APP_NAME_MAX = 100;

// The assistant application's name: trimmed, at most 100 UTF-16 code units, "AI" when empty.
export function appName(raw) {
  const name = typeof raw === "string" ? raw.trim().slice(0, APP_NAME_MAX) : "";
  return name === "" ? "AI" : name;
}

// The composition rules' issues in the assistant's words, by the rule an issue names; the
// contract's own texts are the ones the composer and the native store share with the user.
const ISSUE_TEXTS = {
  channel_twice: "a channel is chosen twice",
  variant_unchosen: "a variant for a channel that is not in channelIds",
  variant_twice: "two variants for one channel",
  reshare_twice: "one channel reshares twice",
  comment_unchosen: "a first comment on a channel that is not in channelIds",
  reshare_own_channel: "a reshare through a channel of this post; only other channels can reshare it",
};

// An issue's text for the assistant: a zod issue (the rule in its params) or a plain one of the
// composition rules (its rule beside it); any other issue's own message.
export function issueText(issue) {
  const rule = issue.params?.rule ?? issue.rule;
  return typeof rule === "string" && Object.hasOwn(ISSUE_TEXTS, rule) ? ISSUE_TEXTS[rule] : issue.message;
}

function issuesText(issues) {
  return issues.map((i) => `${i.path.join(".")}: ${issueText(i)}`).join("; ");
}

function checked(schema, value) {
  const read = schema.safeParse(value);
  if (!read.success) throw new BridgeFailure("invalid_request", issuesText(read.error.issues));
  return read.data;
}

const isoMillis = (date) => date.toISOString();

// The send time of a wall-clock time in a zone, or null without one; refuses gaps and the past.
export function sendTime(localTime, timeZone, now) {
  if (localTime === undefined || localTime === null) return null;
  const resolved = resolveLocalTime(localTime, timeZone);
  if (!resolved.ok) {
    throw new BridgeFailure(
      "invalid_request",
      resolved.reason === "nonexistent"
        ? `${localTime} does not exist in ${timeZone} (clock change)`
        : `invalid time ${localTime} in ${timeZone}`,
    );
  }
  if (Date.parse(resolved.sendTime.at) <= now.getTime()) {
    throw new BridgeFailure("invalid_request", `${localTime} in ${timeZone} is in the past`);
  }
  return { at: resolved.sendTime.at, timeZone };
}

const hasOwnMedia = (variant) => Object.prototype.hasOwnProperty.call(variant, "media");

// The stored draft with the input's changes, checked against the contract and the composition
// rules. `fallbackZone` is the account's zone when it was needed.
export function revisedDraft(stored, input, fallbackZone, now) {
  let variants = stored.variants;
  if (input.variants !== undefined) {
    const ownMedia = new Map(stored.variants.filter(hasOwnMedia).map((v) => [v.channelId, v.media]));
    variants = input.variants.map((v) => (ownMedia.has(v.channelId) ? { ...v, media: ownMedia.get(v.channelId) } : v));
    const kept = new Set(variants.map((v) => v.channelId));
    const lost = [...ownMedia.keys()].filter((channel) => !kept.has(channel));
    if (lost.length > 0) {
      throw new BridgeFailure(
        "invalid_request",
        `${lost.join(", ")} have their own media choice (own media or none at all); keep these channels in channelIds and their variants in variants (only the user can remove them, in the app)`,
      );
    }
  }
  const draft = { ...stored, variants, updatedAt: isoMillis(now) };
  if (input.channelIds !== undefined) draft.channelIds = input.channelIds;
  if (input.text !== undefined) draft.text = input.text;
  if (input.firstComment === null) delete draft.firstComment;
  else if (input.firstComment !== undefined) draft.firstComment = input.firstComment;
  if (input.localTime === null) {
    draft.sendTime = null;
  } else if (typeof input.localTime === "string") {
    const zone = input.timeZone ?? stored.sendTime?.timeZone ?? fallbackZone;
    if (zone === undefined || zone === null) throw new BridgeFailure("internal", "no time zone for localTime");
    draft.sendTime = sendTime(input.localTime, zone, now);
  }
  const result = checked(Draft, draft);
  const issues = [];
  checkCompositionRequest(result, issues);
  if (issues.length > 0) throw new BridgeFailure("invalid_request", issuesText(issues));
  return result;
}

function requireAbsolute(path) {
  if (!path.startsWith("/")) throw new BridgeFailure("invalid_request", `filePath must be an absolute path: ${path}`);
}

// Channel ids of a draft that are not the account's: refused before anything is saved, since the
// page cannot show such a channel and scheduling fails on it.
function requireKnownChannels(channelIds, account) {
  const known = new Set(account.channels.map((c) => c.id));
  const unknown = [...new Set(channelIds.filter((id) => !known.has(id)))];
  if (unknown.length > 0) {
    throw new BridgeFailure(
      "invalid_request",
      `${unknown.length === 1 ? "channel" : "channels"} ${unknown.join(", ")} ${unknown.length === 1 ? "is" : "are"} not connected to this account; ` +
        "use ids from list_channels",
    );
  }
}

const notListed = (id) => `no unscheduled draft ${id}: it was scheduled or deleted; call list_drafts`;

// The handlers, by tool name. Each takes the checked input and resolves with the tool's output.
export function localHandlers(deps) {
  const { bridge } = deps;
  const app = () => appName(deps.clientName());
  const act = (action, body, schema) => bridge.post(BRIDGE_ACT_PREFIX + action, body, schema);
  const account = () => bridge.get(LOCAL_BRIDGE_PATHS.account, BridgeAccount);
  const drafts = async () => {
    const listed = await bridge.get(LOCAL_BRIDGE_PATHS.drafts, BridgeDrafts);
    return { listed: listed.drafts, ...readEach(Draft, listed.drafts) };
  };
  const current = async (id) => {
    const { items } = await drafts();
    const found = items.find((d) => d.id === id);
    if (!found) throw new BridgeFailure("not_found", notListed(id));
    return found;
  };
  const ref = (input) => ({ draftId: input.draftId, expectedUpdatedAt: input.updatedAt });
  const mediaMembers = (input) => {
    const body = ref(input);
    for (const key of ["channelId", "altText", "title", "aiGenerated"]) {
      if (input[key] !== undefined) body[key] = input[key];
    }
    return body;
  };

  const handlers = {
    async list_channels() {
      const { channels } = await account();
      return { channels, platformRules: platformRules() };
    },
    async list_drafts() {
      const { items, unreadable } = await drafts();
      return { drafts: items, unreadable };
    },
    async create_draft(input) {
      // The account is read for its zone when none was given, and for its channels when some were.
      const known = input.timeZone === undefined || input.channelIds.length > 0 ? await account() : null;
      if (input.channelIds.length > 0) requireKnownChannels(input.channelIds, known);
      const zone = input.timeZone ?? known.timeZone;
      const now = deps.now();
      const at = isoMillis(now);
      const draft = {
        id: deps.newId(),
        channelIds: input.channelIds,
        text: input.text,
        media: [],
        variants: input.variants,
        sendTime: sendTime(input.localTime, zone, now),
        origin: { kind: "assistant", app: app() },
        createdAt: at,
        updatedAt: at,
      };
      if (input.firstComment !== undefined) draft.firstComment = input.firstComment;
      const saved = await bridge.post(LOCAL_BRIDGE_PATHS.drafts, { draft: checked(Draft, draft) }, BridgeDraft);
      return { draft: saved.draft };
    },
    async update_draft(input) {
      const { items, listed } = await drafts();
      const stored = items.find((d) => d.id === input.draftId);
      if (!stored) {
        const hidden = listed.some((d) => d !== null && typeof d === "object" && d.id === input.draftId);
        throw new BridgeFailure(
          "not_found",
          hidden
            ? `draft ${input.draftId} could not be read by this tool; it stays saved in velmari, do not recreate it`
            : notListed(input.draftId),
        );
      }
      const needsZone = typeof input.localTime === "string" && input.timeZone === undefined && !stored.sendTime;
      const changesChannels = input.channelIds !== undefined && input.channelIds.length > 0;
      const known = needsZone || changesChannels ? await account() : null;
      if (changesChannels) requireKnownChannels(input.channelIds, known);
      const draft = revisedDraft(stored, input, needsZone ? known.timeZone : undefined, deps.now());
      const saved = await bridge.put(
        LOCAL_BRIDGE_PATHS.drafts,
        { draft, expectedUpdatedAt: input.updatedAt },
        BridgeDraft,
      );
      return { draft: saved.draft };
    },
    async delete_draft(input) {
      return act("delete_draft", ref(input), BridgeDeleted);
    },
    async add_draft_media(input) {
      const body = mediaMembers(input);
      if (input.libraryImageId !== undefined) {
        return act("add_library_media", { ...body, libraryImageId: input.libraryImageId }, BridgeDraft);
      }
      requireAbsolute(input.filePath);
      return act("add_draft_media", { ...body, filePath: input.filePath }, BridgeDraft);
    },
    async remove_draft_media(input) {
      return act("remove_draft_media", { ...ref(input), mediaId: input.mediaId }, BridgeDraft);
    },
    async list_library_images(input) {
      const library = await bridge.get(
        `${LOCAL_BRIDGE_PATHS.library}?offset=${input.offset}&limit=${input.limit}`,
        BridgeLibrary,
      );
      const entries = readLibraryEntries(library);
      const output = { images: entries.map((e) => toMcpLibraryImage(e.image)), total: library.total };
      const previews = entries
        .filter((e) => e.thumbJpegBase64)
        .map((e) => ({ id: e.image.id, name: e.image.name, data: e.thumbJpegBase64 }));
      Object.defineProperty(output, "toolImages", { value: previews, enumerable: false });
      return output;
    },
    async add_library_image(input) {
      requireAbsolute(input.filePath);
      const body = { filePath: input.filePath };
      if (input.name !== undefined) body.name = input.name;
      const added = await act("add_library_image", body, BridgeLibraryImage);
      return { image: toMcpLibraryImage(added.image) };
    },
    async remove_library_image(input) {
      return act("remove_library_image", { imageId: input.imageId }, BridgeLibraryRemoved);
    },
    async schedule_draft(input) {
      let time = null;
      if (input.localTime !== undefined) {
        const zone =
          input.timeZone ?? (await current(input.draftId)).sendTime?.timeZone ?? (await account()).timeZone;
        time = sendTime(input.localTime, zone, deps.now());
      }
      const scheduled = await act("schedule_draft", { app: app(), ...ref(input), sendTime: time }, BridgeScheduled);
      return { posts: scheduled.posts };
    },
  };
  const forward = (name, input) => act("tool", { app: app(), name, input }, MCP_TOOLS[name].output);
  for (const name of RELAYED_MCP_TOOLS) handlers[name] = (input) => forward(name, input);
  // A channel id that is not the account's would list no posts, as if the channel had none.
  handlers.list_posts = async (input) => {
    if (input.channelId !== undefined) requireKnownChannels([input.channelId], await account());
    return forward("list_posts", input);
  };
  return handlers;
}
