// The tool server's client of the application's local bridge: one request per call over plain
// HTTP to 127.0.0.1 (on the connection of the last request while it is open), with the bearer
// secret, the application launched and the request sent again while it is not listening, and
// every answer checked against its schema.
//
// Invariants: an HTTP answer of any status ends the connection phase (error statuses are never
// retried); every failure reaches the caller as a BridgeFailure; the transport sets no time
// limit of its own, because a relayed action may wait up to 600 s on the bridge, and an answer
// that takes long must never make the request look unanswered and so sent twice.
import { BRIDGE_UNKNOWN_PATH, BridgeError } from "@velmari/contract";
import { httpSend } from "./http.js";
import { escapeFreeText } from "./json.js";
import { keptFor } from "./kept.js";

export { KEEP_IDLE_MS, httpSend } from "./http.js";

export class BridgeFailure extends Error {
  constructor(code, message) {
    super(message);
    this.name = "BridgeFailure";
    this.code = code;
  }
}

export const APP_OUTDATED_MESSAGE =
  "the velmari app on this computer is older than this tool and cannot do this yet; ask the user to update velmari, and do not create a new draft in its place";
export const LAUNCH_TIMEOUT_MS = 20000;
export const RETRY_PAUSE_MS = 300;

// The values JSON.parse read from an answer text without escapes (escapeFreeText), by the checked
// value read from them, so that what is made of their strings can be written without
// JSON.stringify (sourcedJson); taken once, the last few answers' at most.
const escapeFreeSources = keptFor(2);
export const escapeFreeSource = (checked) => escapeFreeSources.take(checked);

const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function createBridge({
  port,
  secret,
  launch,
  send = httpSend,
  sleep = defaultSleep,
  now = () => Date.now(),
  launchTimeoutMs = LAUNCH_TIMEOUT_MS,
}) {
  const headers = { authorization: `Bearer ${secret}`, "content-type": "application/json" };

  async function sendOnce(method, path, body) {
    return send({ port, method, path, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  }

  async function connect(method, path, body) {
    try {
      return await sendOnce(method, path, body);
    } catch {
      await launch();
    }
    const deadline = now() + launchTimeoutMs;
    for (;;) {
      await sleep(RETRY_PAUSE_MS);
      try {
        return await sendOnce(method, path, body);
      } catch (error) {
        if (now() >= deadline) throw new BridgeFailure("app_closed", `velmari did not start: ${error.message}`);
      }
    }
  }

  async function request(method, path, schema, body) {
    const { status, text } = await connect(method, path, body);
    let parsed = null;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
    if (status < 200 || status > 299) {
      const error = BridgeError.safeParse(parsed);
      if (!error.success) throw new BridgeFailure("internal", `velmari answered ${status}`);
      if (error.data.error === "not_found" && error.data.message === BRIDGE_UNKNOWN_PATH) {
        throw new BridgeFailure("app_outdated", APP_OUTDATED_MESSAGE);
      }
      throw new BridgeFailure(error.data.error, error.data.message);
    }
    const checked = schema.safeParse(parsed);
    if (!checked.success) throw new BridgeFailure("internal", "velmari answered in an unexpected format");
    if (checked.data !== null && typeof checked.data === "object" && escapeFreeText(text)) {
      escapeFreeSources.keep(checked.data, parsed);
    }
    return checked.data;
  }

  return {
    get: (path, schema) => request("GET", path, schema),
    post: (path, body, schema) => request("POST", path, schema, body),
    put: (path, body, schema) => request("PUT", path, schema, body),
  };
}
