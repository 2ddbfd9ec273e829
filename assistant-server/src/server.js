// The protocol server: every tool of the local registry, in its order, with its whole input
// schema (cross-field rules included, their issues in the assistant's words), its output schema
// and its hints; the handlers' outputs and failures turned into tool results, which the protocol
// library checks against the output schema and writes.
//
// Invariants: no answer is larger than MAX_MESSAGE_BYTES, so that a stdio client always reads it.
// An output whose result would pass that bound keeps the items of its list that fit, in their
// order, and names the others in a note; a single object that does not fit twice is sent once,
// as structured content, with a short note as its text. Every call is answered within
// ANSWER_WITHIN_MS, before the assistant app's own limit, saying so when its outcome is unknown.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { LOCAL_MCP_TOOLS } from "@velmari/contract";
import { z } from "zod";
import { BridgeFailure } from "./bridge.js";
import { issueText, localHandlers } from "./tools.js";

// The protocol library's stdio reader drops the connection once its buffer passes 10 MiB (a
// partial line plus the pipe's next chunk); every message stays 2 MiB below that.
export const MAX_MESSAGE_BYTES = 8 * 1024 * 1024;
// Room for the JSON-RPC envelope around a result ({"result":…,"jsonrpc":"2.0","id":…}).
const ENVELOPE_BYTES = 1024;
export const RESULT_BYTES = MAX_MESSAGE_BYTES - ENVELOPE_BYTES;

// The assistant app gives up on a call after 60 s; every call is answered before that.
export const ANSWER_WITHIN_MS = 55000;

const jsonBytes = (value) => Buffer.byteLength(JSON.stringify(value), "utf8");

function fullResult(output) {
  const content = [{ type: "text", text: JSON.stringify(output) }];
  for (const image of output.toolImages ?? []) {
    content.push({ type: "text", text: `Preview of library image "${image.name}" (id ${image.id}):` });
    content.push({ type: "image", data: image.data, mimeType: "image/jpeg" });
  }
  return { content, structuredContent: output };
}

// The list of an output that may grow with the user's data: its first member whose value is a
// list of objects with an id (drafts, posts, images, channels).
function listKey(output) {
  return Object.keys(output).find(
    (key) => Array.isArray(output[key]) && output[key].length > 0 && output[key].every((item) => typeof item?.id === "string"),
  );
}

const itemLabel = (item) => (typeof item.updatedAt === "string" ? `${item.id} (updatedAt ${item.updatedAt})` : item.id);

function leftOutNote(key, left, total, limit) {
  return (
    `${left.length} of ${total} ${key} are left out of this answer to keep it within ${limit} bytes; ` +
    `they exist and must not be created again. Left out, in their order: ${left.map(itemLabel).join(", ")}`
  );
}

// The output with as many of its list's items as fit (in their order), and a note naming the
// others. An item costs its JSON in the structured content plus its escaped JSON inside the text.
function pagedResult(output, key, limit) {
  const items = output[key];
  const emptied = { ...output, [key]: [] };
  const noteRoom = jsonBytes(leftOutNote(key, items, items.length, limit)) + 64;
  let room = limit - jsonBytes(fullResult(emptied)) - noteRoom;
  const kept = [];
  const left = [];
  for (const item of items) {
    const json = JSON.stringify(item);
    const cost = Buffer.byteLength(json, "utf8") + jsonBytes(json) - 2 + 2;
    if (cost <= room) {
      kept.push(item);
      room -= cost;
    } else {
      left.push(item);
    }
  }
  const paged = { ...output, [key]: kept };
  return {
    content: [
      { type: "text", text: JSON.stringify(paged) },
      { type: "text", text: leftOutNote(key, left, items.length, limit) },
    ],
    structuredContent: paged,
  };
}

const draftLabel = (output) =>
  typeof output.draft?.id === "string" ? `draft ${output.draft.id}, updatedAt ${output.draft.updatedAt}` : null;

// The size of a full result's JSON text, by its parts: the structured content's JSON is the
// first text's own, so it is not written out a second time to be counted.
const fullResultBytes = (full) =>
  '{"content":,"structuredContent":}'.length + jsonBytes(full.content) + Buffer.byteLength(full.content[0].text, "utf8");

// A tool's result for its output, within `limit` bytes of JSON.
export function toolResult(output, limit = RESULT_BYTES) {
  const full = fullResult(output);
  if (fullResultBytes(full) <= limit) return full;
  const key = listKey(output);
  const paged = key === undefined ? null : pagedResult(output, key, limit);
  if (paged !== null && jsonBytes(paged) <= limit) return paged;
  const draft = draftLabel(output);
  const once = {
    content: [
      {
        type: "text",
        text:
          `This answer is too large to repeat as text within ${limit} bytes; its structured content holds it.` +
          (draft === null ? "" : ` It is ${draft}.`),
      },
    ],
    structuredContent: output,
  };
  if (jsonBytes(once) <= limit) return once;
  const done = draft === null ? "" : `; the change was made: ${draft}; do not make it again`;
  return { isError: true, content: [{ type: "text", text: `internal: the answer is larger than ${limit} bytes${done}` }] };
}

export function failureResult(error, log) {
  if (error instanceof BridgeFailure) {
    return { isError: true, content: [{ type: "text", text: `${error.code}: ${error.message}` }] };
  }
  log(error);
  return { isError: true, content: [{ type: "text", text: "internal: unexpected error" }] };
}

const issueKey = (issue) => `${issue.path.join(".")}\u0000${issue.message}`;

export const LONE_SURROGATE_ISSUE =
  "holds half of a character (a lone surrogate, as when an emoji is cut in two); send the text with every character whole";

// The paths of the strings in a value that hold a lone surrogate: such a text is no Unicode and
// cannot be stored or sent as it is.
function brokenTexts(value, path = [], found = []) {
  if (typeof value === "string") {
    if (!value.isWellFormed()) found.push(path);
  } else if (Array.isArray(value)) {
    value.forEach((item, i) => brokenTexts(item, [...path, i], found));
  } else if (value !== null && typeof value === "object") {
    for (const [key, item] of Object.entries(value)) brokenTexts(item, [...path, key], found);
  }
  return found;
}

// A tool's input schema for the protocol library: the registry's shape (so the same JSON Schema)
// with one check that refuses texts with a lone surrogate, naming each, and reads the input
// through the registry's whole schema again, adding the issues of its cross-field rules (those
// the shape alone does not raise) in the assistant's words.
export function assistantInput(schema) {
  const shape = z.object(schema.shape);
  return z.object(schema.shape).superRefine((input, ctx) => {
    for (const path of brokenTexts(input)) ctx.addIssue({ code: "custom", path, message: LONE_SURROGATE_ISSUE });
    const whole = schema.safeParse(input);
    if (whole.success) return;
    const plain = shape.safeParse(input);
    const raised = new Set(plain.success ? [] : plain.error.issues.map(issueKey));
    for (const issue of whole.error.issues) {
      if (!raised.has(issueKey(issue))) ctx.addIssue({ code: "custom", path: issue.path, message: issueText(issue) });
    }
  });
}

// Where the assistant sees whether a call whose answer did not come in time took effect.
const CHECK_WITH = {
  create_draft: "list_drafts",
  update_draft: "list_drafts",
  delete_draft: "list_drafts",
  add_draft_media: "list_drafts",
  remove_draft_media: "list_drafts",
  schedule_draft: "list_drafts and list_posts",
  add_library_image: "list_library_images",
  remove_library_image: "list_library_images",
};

// The answer to a call that velmari did not answer in time: a read can be asked again; of a
// change it is not known whether it was made, and it may still be made later.
export function lateResult(tool, seconds) {
  const waited = `velmari has not answered within ${seconds} s`;
  const text = tool.hints.readOnlyHint
    ? `timeout: ${waited}; nothing was changed; try again in a moment`
    : `timeout: ${waited}, so it is not known whether this was done, and it may still be done; ` +
      `check ${CHECK_WITH[tool.name] ?? "list_drafts and list_posts"} before trying again`;
  return { isError: true, content: [{ type: "text", text }] };
}

// The answer to a change that velmari answered with success in a body that could not be read:
// the change was made, and doing it again would make it twice.
export function unreadResult(tool) {
  const text =
    "internal: velmari answered that this was done, but its answer could not be read; " +
    `check ${CHECK_WITH[tool.name] ?? "list_drafts and list_posts"} to see the result before trying again`;
  return { isError: true, content: [{ type: "text", text }] };
}

// A timer that resolves after `ms`, and a way to stop it.
function defaultDeadline(ms) {
  let timer;
  const promise = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

export function createLocalServer(deps) {
  const handlers = localHandlers(deps);
  const deadline = deps.deadline ?? defaultDeadline;
  const server = new McpServer({ name: "velmari-local", version: deps.version });
  for (const tool of Object.values(LOCAL_MCP_TOOLS)) {
    const handler = handlers[tool.name];
    const run = async (input) => {
      try {
        return toolResult(await handler(input));
      } catch (error) {
        if (error instanceof BridgeFailure && error.changeMade && !tool.hints.readOnlyHint) return unreadResult(tool);
        return failureResult(error, deps.log);
      }
    };
    server.registerTool(
      tool.name,
      {
        title: tool.title,
        description: tool.description,
        inputSchema: assistantInput(tool.input),
        outputSchema: tool.output,
        annotations: { title: tool.title, ...tool.hints },
      },
      async (input) => {
        const late = deadline(ANSWER_WITHIN_MS);
        const LATE = {};
        try {
          const result = await Promise.race([run(input), late.promise.then(() => LATE)]);
          return result === LATE ? lateResult(tool, ANSWER_WITHIN_MS / 1000) : result;
        } finally {
          late.cancel();
        }
      },
    );
  }
  return server;
}
