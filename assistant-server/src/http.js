// The bridge client's HTTP/1.1 on node:net: a request written as one piece, its answer read as
// its bytes come, and the connection kept for the next request while it is idle for less than
// KEEP_IDLE_MS (the bridge ends a connection that waits 10 s for a request). It does what the
// local bridge needs and no more, with less work per request than node:http.
//
// Invariants: no time limit while a request is under way (a relayed action may wait 600 s on the
// bridge); an answer is complete only when its framing says so (Content-Length, chunked, or the
// end of a connection that has neither); a connection whose answer was not cleanly framed, or
// that asked to be closed, is never used again; a request sent on a kept connection that the
// bridge had closed meanwhile fails before any byte of an answer and is sent once more, on a new
// connection.
import net from "node:net";
import { LOCAL_BRIDGE_HOST } from "@velmari/contract";

export const KEEP_IDLE_MS = 1000;
export const MAX_HEAD_BYTES = 64 * 1024;
// The bytes of one read from a connection.
export const READ_BYTES = 64 * 1024;

const CRLF = Buffer.from("\r\n");
const HEAD_END = Buffer.from("\r\n\r\n");

class AnswerError extends Error {
  constructor(message) {
    super(`velmari's answer cannot be read: ${message}`);
    this.name = "AnswerError";
  }
}

// The head's status, framing and whether the connection may be kept.
function readHead(text) {
  const lines = text.split("\r\n");
  const status = /^HTTP\/1\.([01]) ([1-9][0-9]{2})(?: |$)/.exec(lines[0]);
  if (!status) throw new AnswerError("no status line");
  let length = null;
  let chunked = false;
  let close = status[1] === "0";
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(":");
    if (colon <= 0) throw new AnswerError("a header line without a name");
    const name = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim().toLowerCase();
    if (name === "content-length") {
      if (!/^[0-9]{1,15}$/.test(value) || (length !== null && length !== Number(value))) {
        throw new AnswerError("a wrong Content-Length");
      }
      length = Number(value);
    } else if (name === "transfer-encoding") {
      if (value !== "chunked") throw new AnswerError(`the transfer coding ${value}`);
      chunked = true;
    } else if (name === "connection") {
      const options = value.split(",").map((o) => o.trim());
      if (options.includes("close")) close = true;
      else if (options.includes("keep-alive")) close = false;
    }
  }
  return { status: Number(status[2]), length, chunked, close };
}

// One answer, from the bytes of the connection in the order they came: `push` takes each piece
// and says whether the answer is complete; `end` says whether the connection's end completed it.
// Interim answers (1xx) are skipped. Throws an AnswerError for bytes that are not an answer.
export class AnswerReader {
  constructor() {
    this.pending = Buffer.alloc(0); // bytes not yet read: of the head, or of a chunk's framing
    this.head = null;
    this.body = [];
    this.owned = 0; // the parts of `body` that are copies of their own
    this.left = 0; // bytes of the body, or of the current chunk, still to come
    this.chunk = "size"; // chunked: "size", "data", "end" (the CRLF after data), "trailer"
    this.done = false;
    this.extra = false; // bytes after the answer: the connection is not used again
  }

  push(piece) {
    if (this.done) {
      this.extra = this.extra || piece.length > 0;
      return true;
    }
    let bytes = this.pending.length > 0 ? Buffer.concat([this.pending, piece]) : piece;
    this.pending = Buffer.alloc(0);
    while (!this.done) {
      if (this.head === null) {
        const end = bytes.indexOf(HEAD_END);
        if (end < 0) {
          if (bytes.length > MAX_HEAD_BYTES) throw new AnswerError("a head over 64 KiB");
          this.pending = bytes;
          return false;
        }
        if (end > MAX_HEAD_BYTES) throw new AnswerError("a head over 64 KiB");
        const head = readHead(bytes.subarray(0, end).toString("latin1"));
        bytes = bytes.subarray(end + 4);
        if (head.status < 200) continue; // an interim answer: the real one follows
        this.head = head;
        if (head.status === 204 || head.status === 304) head.length = 0;
        if (head.chunked) head.length = null;
        this.left = head.length ?? 0;
        if (head.length === 0) this.done = true;
        continue;
      }
      if (!this.head.chunked) {
        const taken = this.head.length === null ? bytes.length : Math.min(this.left, bytes.length);
        if (taken > 0) this.body.push(bytes.subarray(0, taken));
        bytes = bytes.subarray(taken);
        this.left -= taken;
        if (this.head.length !== null && this.left === 0) this.done = true;
        else return false;
        continue;
      }
      if (this.chunk === "data") {
        const taken = Math.min(this.left, bytes.length);
        this.body.push(bytes.subarray(0, taken));
        bytes = bytes.subarray(taken);
        this.left -= taken;
        if (this.left > 0) return false;
        this.chunk = "end";
        continue;
      }
      const line = bytes.indexOf(CRLF);
      if (line < 0) {
        if (bytes.length > MAX_HEAD_BYTES) throw new AnswerError("a chunk line over 64 KiB");
        this.pending = bytes;
        return false;
      }
      const text = bytes.subarray(0, line).toString("latin1");
      bytes = bytes.subarray(line + 2);
      if (this.chunk === "end") {
        if (text !== "") throw new AnswerError("a chunk longer than its size");
        this.chunk = "size";
      } else if (this.chunk === "size") {
        const size = /^([0-9a-fA-F]{1,12})[ \t]*(?:;.*)?$/.exec(text);
        if (!size) throw new AnswerError("a wrong chunk size");
        this.left = Number.parseInt(size[1], 16);
        this.chunk = this.left === 0 ? "trailer" : "data";
      } else if (text === "") {
        this.done = true; // the empty line after the trailer fields
      }
    }
    this.extra = bytes.length > 0;
    return true;
  }

  // Makes the bytes it holds its own, for a piece whose memory is used again once `push` returned
  // (a connection's read buffer): called after every push that did not complete the answer, so
  // that only the answer's last piece is read where it arrived, by `answer`, before it is reused.
  own() {
    if (this.pending.length > 0) this.pending = Buffer.from(this.pending);
    for (let i = this.owned; i < this.body.length; i += 1) this.body[i] = Buffer.from(this.body[i]);
    this.owned = this.body.length;
  }

  end() {
    if (!this.done && this.head !== null && !this.head.chunked && this.head.length === null) this.done = true;
    return this.done;
  }

  // The complete answer: its status, its body as text, and whether the connection may be kept.
  answer() {
    const body = this.body.length === 1 ? this.body[0] : Buffer.concat(this.body);
    const framed = this.head.length !== null || this.head.chunked;
    return { status: this.head.status, text: body.toString("utf8"), keep: framed && !this.head.close && !this.extra };
  }
}

// Kept connections by port, the most recently used last.
const kept = new Map();

function keep(port, socket) {
  const list = kept.get(port) ?? [];
  kept.set(port, list);
  const drop = () => {
    const at = list.indexOf(socket);
    if (at >= 0) list.splice(at, 1);
    socket.destroy();
  };
  // While it waits, a word, the end or a failure from the bridge ends the connection.
  socket.phase = { bytes: drop, ended: drop, failed: drop };
  const timer = setTimeout(drop, KEEP_IDLE_MS);
  timer.unref();
  socket.unref();
  socket.taken = () => {
    clearTimeout(timer);
    socket.ref();
  };
  list.push(socket);
}

function take(port) {
  const socket = kept.get(port)?.pop();
  if (socket === undefined) return null;
  socket.taken();
  return socket;
}

const NOTHING = { bytes() {}, ended() {}, failed() {} };

// A connection whose reads land in a buffer of its own (net's onread) that is handed, while its
// bytes are valid, to the connection's current phase (`socket.phase`: bytes, ended, failed), as
// are its end and its failures: nothing is allocated and no listener is added or removed for a
// request, only the phase is set.
function connection(port) {
  const onread = {
    buffer: Buffer.allocUnsafe(READ_BYTES),
    callback: (n, buffer) => {
      socket.phase.bytes(buffer.subarray(0, n));
    },
  };
  const socket = net.connect({ host: LOCAL_BRIDGE_HOST, port, noDelay: true, onread });
  socket.phase = NOTHING;
  socket.on("end", () => socket.phase.ended());
  socket.on("close", () => socket.phase.ended());
  socket.on("error", (error) => socket.phase.failed(error));
  return socket;
}

// The request's bytes; a line break in the method, the path or a header would end the head
// where it stands, so none is written.
function requestText({ port, method, path, headers, body }) {
  const fields = Object.entries(headers ?? {});
  if ([method, path, ...fields.flat()].some((piece) => /[\r\n]/.test(String(piece)))) {
    throw new Error("a line break in the request's head");
  }
  let head = `${method} ${path} HTTP/1.1\r\nhost: ${LOCAL_BRIDGE_HOST}:${port}\r\n`;
  for (const [name, value] of fields) head += `${name}: ${value}\r\n`;
  if (body !== undefined) head += `content-length: ${Buffer.byteLength(body, "utf8")}\r\n`;
  return `${head}\r\n${body ?? ""}`;
}

// One request: resolves with {status, text} once the whole answer arrived, rejects when no
// answer can be had (no connection, a connection that broke off, bytes that are not an answer).
export function httpSend(request, reuse = true) {
  return new Promise((resolve, reject) => {
    let text;
    try {
      text = requestText(request);
    } catch (error) {
      reject(error);
      return;
    }
    const reused = reuse ? take(request.port) : null;
    const socket = reused ?? connection(request.port);
    const reader = new AnswerReader();
    let received = false;
    let finished = false;
    const finish = (error) => {
      if (finished) return;
      finished = true;
      socket.phase = NOTHING;
      if (error === null) {
        const answer = reader.answer();
        if (answer.keep) keep(request.port, socket);
        else socket.destroy();
        resolve({ status: answer.status, text: answer.text });
        return;
      }
      socket.destroy();
      if (reused !== null && !received && !(error instanceof AnswerError)) resolve(httpSend(request, false));
      else reject(error);
    };
    socket.phase = {
      // `piece` is the connection's read buffer: the reader copies what it keeps past this call.
      bytes(piece) {
        received = true;
        try {
          if (reader.push(piece)) finish(null);
          else reader.own();
        } catch (error) {
          finish(error);
        }
      },
      ended: () => finish(reader.end() ? null : new Error("the connection ended before the answer was complete")),
      failed: finish,
    };
    socket.write(text);
  });
}
