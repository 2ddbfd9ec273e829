// HTTP plumbing shared by the stand-in's listeners: bodies with a size limit, JSON answers, CORS as
// a browser needs it, route templates, and the request log and fault rules that the control
// listener manages.
//
// Invariants: every request gets an answer or a deliberately dropped connection, never a hang; a
// body over its limit is refused without being buffered whole.
import { Buffer } from "node:buffer";

export const JSON_BODY_LIMIT = 1024 * 1024;

// The request headers the application sends (the auth library, the API client, storage uploads).
export const ALLOWED_HEADERS = [
  "accept",
  "apikey",
  "authorization",
  "cache-control",
  "content-type",
  "x-client-info",
  "x-supabase-api-version",
  "x-upsert",
  "x-velmari-client",
];
export const EXPOSED_HEADERS = ["x-supabase-api-version", "content-length", "content-type", "etag"];

export class BodyTooLarge extends Error {
  constructor(limit) {
    super(`body larger than ${limit} bytes`);
    this.limit = limit;
  }
}

// Reads the whole body, refusing it once it passes `limit` bytes.
export function readBody(req, limit = JSON_BODY_LIMIT) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"]);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(new BodyTooLarge(limit));
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on("data", (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new BodyTooLarge(limit));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on("error", (e) => {
      if (!failed) reject(e);
    });
  });
}

export function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    "access-control-allow-origin": origin,
    vary: "Origin",
    "access-control-expose-headers": EXPOSED_HEADERS.join(", "),
  };
}

// Answers a preflight: the caller's origin reflected, the methods and the headers the app sends.
export function answerPreflight(req, res) {
  res.writeHead(204, {
    ...corsHeaders(req),
    "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": ALLOWED_HEADERS.join(", "),
    "access-control-max-age": "600",
    "content-length": "0",
  });
  res.end();
}

export function send(req, res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  let bytes;
  const h = { ...corsHeaders(req), ...headers };
  if (body === null || body === undefined) bytes = Buffer.alloc(0);
  else if (Buffer.isBuffer(body) || body instanceof Uint8Array) bytes = Buffer.from(body);
  else if (typeof body === "string") {
    bytes = Buffer.from(body, "utf8");
    h["content-type"] ??= "text/plain; charset=utf-8";
  } else {
    bytes = Buffer.from(JSON.stringify(body), "utf8");
    h["content-type"] ??= "application/json";
  }
  h["content-length"] = String(bytes.length);
  res.writeHead(status, h);
  res.end(req.method === "HEAD" ? undefined : bytes);
}

// A route template such as "/posts/{postId}/cancel" as a matcher giving the decoded parameters.
export function compileTemplate(template) {
  const names = [];
  const pattern = template.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\{(\w+)\}/g, (_, name) => {
    names.push(name);
    return "([^/]+)";
  });
  const re = new RegExp(`^${pattern}$`);
  return (path) => {
    const m = re.exec(path);
    if (!m) return null;
    const params = {};
    try {
      names.forEach((name, i) => (params[name] = decodeURIComponent(m[i + 1])));
    } catch {
      return null;
    }
    return params;
  };
}

export function parseJson(bytes) {
  if (bytes.length === 0) return { ok: false, empty: true };
  try {
    return { ok: true, value: JSON.parse(bytes.toString("utf8")) };
  } catch (e) {
    return { ok: false, message: e.message };
  }
}

const LOG_LIMIT = 2000;

// The request log and the fault rules, shared by every service listener.
export class Traffic {
  constructor() {
    this.log = [];
    this.faults = [];
    this.nextFaultId = 1;
  }

  record(entry) {
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
  }

  clear() {
    this.log = [];
    this.faults = [];
  }

  // A rule: {listener?, method?, path (a regular expression over the path, query excluded),
  // status?, body?, headers?, delayMs?, drop?, times? (default 1; 0 for every request)}.
  addFault(rule) {
    if (typeof rule !== "object" || rule === null) throw new Error("a fault rule is an object");
    if (typeof rule.path !== "string") throw new Error("a fault rule needs path, a regular expression");
    const re = new RegExp(rule.path);
    if (rule.listener !== undefined && !["auth", "api", "stock"].includes(rule.listener)) {
      throw new Error("listener is auth, api or stock");
    }
    if (rule.status !== undefined && !(Number.isInteger(rule.status) && rule.status >= 100 && rule.status <= 599)) {
      throw new Error("status is an HTTP status");
    }
    if (rule.status === undefined && !rule.drop && !(rule.delayMs > 0)) {
      throw new Error("a fault rule needs status, drop or delayMs");
    }
    const times = rule.times === undefined ? 1 : rule.times;
    if (!Number.isInteger(times) || times < 0) throw new Error("times is a non-negative integer");
    const fault = {
      id: this.nextFaultId++,
      listener: rule.listener ?? null,
      method: rule.method ? String(rule.method).toUpperCase() : null,
      path: rule.path,
      re,
      status: rule.status ?? null,
      body: rule.body ?? null,
      headers: rule.headers ?? {},
      delayMs: Math.min(Math.max(0, Number(rule.delayMs) || 0), 120000),
      drop: rule.drop === true,
      remaining: times === 0 ? Infinity : times,
      hits: 0,
    };
    this.faults.push(fault);
    return fault;
  }

  takeFault(listener, method, path) {
    const fault = this.faults.find(
      (f) =>
        f.remaining > 0 &&
        (f.listener === null || f.listener === listener) &&
        (f.method === null || f.method === method) &&
        f.re.test(path),
    );
    if (!fault) return null;
    fault.remaining -= 1;
    fault.hits += 1;
    return fault;
  }

  listFaults() {
    return this.faults.map(({ re, remaining, ...f }) => ({ ...f, remaining: remaining === Infinity ? null : remaining }));
  }
}

// Applies a fault that matched: waits, then drops the connection, answers in its place, or (a
// delay alone) lets the request go on. Answers true when the request has been dealt with.
export async function applyFault(fault, req, res) {
  if (fault.delayMs > 0) await new Promise((r) => setTimeout(r, fault.delayMs));
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.status !== null) {
    send(req, res, fault.status, fault.body, fault.headers);
    return true;
  }
  return false;
}
