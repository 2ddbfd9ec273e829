// The protocol server: every tool of the local registry, in its order, with its whole input
// schema (cross-field rules included, their issues in the assistant's words), its output schema
// and its hints; the handlers' outputs and failures turned into tool results.
//
// Invariant: no answer is larger than MAX_MESSAGE_BYTES, so that a stdio client always reads it.
// An output whose JSON text and structured content together would pass that bound keeps the
// items of its list that fit, in their order, and names the others in a note; a single object
// that does not fit twice is sent once, as structured content, with a short note as its text.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { LOCAL_MCP_TOOLS } from "@velmari/contract";
import { z } from "zod";
import { BridgeFailure } from "./bridge.js";
import { keptFor } from "./kept.js";
import { isCheckedOutput, issueText, localHandlers, outputTexts } from "./tools.js";

// The protocol library's stdio reader drops the connection once its buffer passes 10 MiB (a
// partial line plus the pipe's next chunk); every message stays 2 MiB below that.
export const MAX_MESSAGE_BYTES = 8 * 1024 * 1024;
// Room for the JSON-RPC envelope around a result ({"result":…,"jsonrpc":"2.0","id":…}).
const ENVELOPE_BYTES = 1024;
export const RESULT_BYTES = MAX_MESSAGE_BYTES - ENVELOPE_BYTES;

const jsonBytes = (value) => Buffer.byteLength(JSON.stringify(value), "utf8");

// `text` is the output's JSON text where it was written already.
function fullResult(output, text) {
  const content = [{ type: "text", text: text ?? JSON.stringify(output) }];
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

// More than the bytes of a full result's JSON, without serialising it again: a UTF-16 code unit
// takes at most 3 bytes of UTF-8, and at most 6 once escaped inside a JSON string (\u001f); the
// structured content's JSON is the first text itself; 64 bytes cover an item's keys and commas.
function fullResultBound({ content }) {
  let bytes = 3 * content[0].text.length + 64;
  for (const item of content) bytes += 6 * (item.text ?? item.data).length + 64;
  return bytes;
}

// The results on their way out whose first text is the JSON text of their structured content,
// by that text, with its string form where it was written with it (outputTexts); a few at most,
// so that one whose answer is never sent (a cancelled call) is soon let go.
const outgoing = keptFor(4);

function outgoingResult(result, string) {
  outgoing.keep(result.content[0].text, { string, structured: result.structuredContent });
  return result;
}

// Whether `copy` has the members of `original` in the same order with the same values, so that
// its JSON text is the original's.
function sameMembers(copy, original) {
  const keys = Object.keys(copy);
  const expected = Object.keys(original);
  return keys.length === expected.length && keys.every((k, i) => k === expected[i] && copy[k] === original[k]);
}

// JSON.stringify(object) with each member named in `written` written as the JSON text given there.
// Its pieces are concatenated, not joined: the large ones are copied once, when the line is
// written.
function objectJson(object, written) {
  let json = "";
  for (const k of Object.keys(object)) {
    const value = Object.hasOwn(written, k) ? written[k] : JSON.stringify(object[k]);
    if (value !== undefined) json += `${json === "" ? "{" : ","}${JSON.stringify(k)}:${value}`;
  }
  return json === "" ? "{}" : `${json}}`;
}

// JSON.stringify(json) for a text that JSON.stringify wrote without indentation: such a text holds
// no control character and no lone surrogate (both are written as escapes), so the only characters
// its string form escapes are the quotation mark and the backslash.
function jsonTextString(json) {
  const unslashed = json.includes("\\") ? json.replaceAll("\\", "\\\\") : json;
  return `"${unslashed.replaceAll('"', '\\"')}"`;
}

const plain = (value) =>
  value !== null && typeof value === "object" && !Array.isArray(value) && typeof value.toJSON !== "function";

// JSON.stringify(content) for a result's content whose items may carry the JSON text `json` as
// their text, which is written as `string`, its string form, or by jsonTextString without one.
function contentJson(content, json, string) {
  if (!Array.isArray(content) || typeof content.toJSON === "function" || !content.every(plain)) {
    return JSON.stringify(content);
  }
  let quoted = null;
  let items = "";
  for (const item of content) {
    let value;
    if (item.text === json) {
      quoted ??= string ?? jsonTextString(json);
      value = objectJson(item, { text: quoted });
    } else {
      value = JSON.stringify(item);
    }
    items += `${items === "" ? "[" : ","}${value}`;
  }
  return items === "" ? "[]" : `${items}]`;
}

// A message's line on standard output: JSON.stringify(message) and a line feed. A tool result's
// structured content (a copy the protocol library made of the output, member for member) is not
// serialised a second time: its JSON text is the result's first text, which is written instead,
// and that text's string form is the one written with it, or is written from it directly.
export function messageLine(message) {
  const result = message?.result;
  const text = result?.content?.[0]?.text;
  if (plain(message) && plain(result) && plain(result.structuredContent) && typeof text === "string") {
    const sent = outgoing.take(text);
    if (sent !== undefined && sameMembers(result.structuredContent, sent.structured)) {
      const resultJson = objectJson(result, { structuredContent: text, content: contentJson(result.content, text, sent.string) });
      return `${objectJson(message, { result: resultJson })}\n`;
    }
  }
  return `${JSON.stringify(message)}\n`;
}

// A line of standard input up to this size is looked at for a tool call as it arrives (a call
// without long arguments; longer lines are read by the library alone, not twice).
const CALL_LINE_MAX = 4096;

// The id and tool name of a line that is a tool call whose arguments, if any, are an object;
// null for any other line. Only a hint: the protocol library reads and checks the line itself.
export function toolCallOf(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return null;
  }
  if (message?.jsonrpc !== "2.0" || message.method !== "tools/call") return null;
  const { id, params } = message;
  if (typeof id !== "string" && !Number.isSafeInteger(id)) return null;
  if (typeof params?.name !== "string") return null;
  const args = params.arguments;
  if (args !== undefined && (args === null || typeof args !== "object" || Array.isArray(args))) return null;
  return { id, name: params.name };
}

// The protocol library's transport on standard input and output, its messages written by
// messageLine. A tool call is announced (onToolCall) as soon as its line arrives, before the
// library reads and checks it, and the sending of each answer (onAnswer) with its id.
export class LocalStdioTransport extends StdioServerTransport {
  constructor(stdin, stdout) {
    super(stdin, stdout);
    this.in = stdin;
    this.out = stdout;
    this.midLine = false; // whether the bytes before the next piece end in the middle of a line
    this.look = (piece) => {
      for (let at = 0; at < piece.length; ) {
        const end = piece.indexOf(0x0a, at);
        if (end < 0) {
          this.midLine = true;
          return;
        }
        if (!this.midLine && end - at <= CALL_LINE_MAX) {
          const call = toolCallOf(piece.toString("utf8", at, end));
          if (call !== null) this.onToolCall?.(call.id, call.name);
        }
        this.midLine = false;
        at = end + 1;
      }
    };
  }

  async start() {
    this.in.on("data", this.look);
    await super.start();
  }

  async close() {
    this.in.off("data", this.look);
    await super.close();
  }

  send(message) {
    if (message?.id !== undefined && message.method === undefined) this.onAnswer?.(message.id);
    return new Promise((resolve) => {
      if (this.out.write(messageLine(message))) resolve();
      else this.out.once("drain", resolve);
    });
  }
}

// A tool's result for its output, within `limit` bytes of JSON. The exact size is only counted
// when the bound does not already show that the full result fits.
export function toolResult(output, limit = RESULT_BYTES) {
  const written = outputTexts(output);
  const full = fullResult(output, written?.text);
  if (fullResultBound(full) <= limit || jsonBytes(full) <= limit) return outgoingResult(full, written?.string);
  const key = listKey(output);
  const paged = key === undefined ? null : pagedResult(output, key, limit);
  if (paged !== null && jsonBytes(paged) <= limit) return outgoingResult(paged);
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

// A tool's input schema for the protocol library: the registry's shape (so the same JSON Schema)
// with one check that reads the input through the registry's whole schema again and adds the
// issues of its cross-field rules (those the shape alone does not raise) in the assistant's words.
export function assistantInput(schema) {
  const shape = z.object(schema.shape);
  return z.object(schema.shape).superRefine((input, ctx) => {
    const whole = schema.safeParse(input);
    if (whole.success) return;
    const plain = shape.safeParse(input);
    const raised = new Set(plain.success ? [] : plain.error.issues.map(issueKey));
    for (const issue of whole.error.issues) {
      if (!raised.has(issueKey(issue))) ctx.addIssue({ code: "custom", path: issue.path, message: issueText(issue.message) });
    }
  });
}

// Reads begun for calls whose answers are still to be sent; a few at most, so that one whose call
// never reaches its handler nor gets an answer (a cancelled call) is soon let go.
const BEGUN_MAX = 4;

// The protocol library reads each result's structured content through the tool's output schema
// before it sends it; a handler's output that was read through those very schemas already
// (isCheckedOutput) is sent without that second reading, every other one is read as before.
//
// A tool whose bridge read does not depend on its input (`early`: the listing's) has it begun
// when the transport announces the call, while the library reads and checks the request (which
// takes about as long as the bridge's answer); the call's handler takes that read, begun for this
// very call, in place of its own. A read no handler takes (a call the library refused) is let go
// when the call's answer is sent. Nothing read for one call serves another.
class LocalServer extends McpServer {
  constructor(info, early) {
    super(info);
    this.early = early;
    this.begun = new Map();
  }

  async connect(transport) {
    transport.onToolCall = (id, name) => this.beginCall(id, name);
    transport.onAnswer = (id) => this.begun.delete(id);
    await super.connect(transport);
  }

  beginCall(id, name) {
    const begin = this.early[name];
    if (begin === undefined || this.begun.has(id)) return;
    const read = begin();
    read.catch(() => {}); // its failure is the handler's, or nobody's
    this.begun.set(id, { name, read });
    if (this.begun.size > BEGUN_MAX) this.begun.delete(this.begun.keys().next().value);
  }

  // The read begun for the call `id` of the tool `name`, taken once; undefined for none.
  takeBegun(id, name) {
    const begun = this.begun.get(id);
    if (begun?.name !== name) return undefined;
    this.begun.delete(id);
    return begun.read;
  }

  async validateToolOutput(tool, result, toolName) {
    if (isCheckedOutput(result.structuredContent)) return;
    await super.validateToolOutput(tool, result, toolName);
  }
}

export function createLocalServer(deps) {
  const { handlers, early } = localHandlers(deps);
  const server = new LocalServer({ name: "velmari-local", version: deps.version }, early);
  for (const tool of Object.values(LOCAL_MCP_TOOLS)) {
    const handler = handlers[tool.name];
    server.registerTool(
      tool.name,
      {
        title: tool.title,
        description: tool.description,
        inputSchema: assistantInput(tool.input),
        outputSchema: tool.output,
        annotations: { title: tool.title, ...tool.hints },
      },
      async (input, extra) => {
        try {
          return toolResult(await handler(input, server.takeBegun(extra.requestId, tool.name)));
        } catch (error) {
          return failureResult(error, deps.log);
        }
      },
    );
  }
  return server;
}
