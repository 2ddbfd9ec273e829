// The tool server's client of the application's local bridge: each request on the platform's
// fetch to 127.0.0.1 (whose pool keeps connections open between requests), with the bearer
// secret, the application launched and the request sent again while it is not listening, and
// every answer checked against its schema.
//
// Invariants: the secret goes only to a bridge of this user (the pool's connector checks the other
// end of every connection before a byte is written, peer.js); an HTTP answer of any status ends
// the connection phase (error statuses are never retried); every failure reaches the caller as a
// BridgeFailure; no time limit is set on a request, because a relayed action may wait up to
// 600 s on the bridge, and an answer that takes long must never make the request look unanswered
// and so sent twice.
import { BRIDGE_UNKNOWN_PATH, BridgeError, LOCAL_BRIDGE_HOST } from "@velmari/contract";
import { ForeignPeer, ownPeerConnector } from "./peer.js";

export class BridgeFailure extends Error {
  constructor(code, message) {
    super(message);
    this.name = "BridgeFailure";
    this.code = code;
  }
}

export const LAUNCH_TIMEOUT_MS = 20000;
export const APP_OUTDATED_MESSAGE =
  "the velmari app on this computer is older than this tool and cannot do this yet; ask the user to update velmari, and do not create a new draft in its place";
export const NOT_STARTED_MESSAGE = "velmari is not running and could not be started; ask the user to open velmari";
// Launched, but nothing listened on the port before the wait ended.
export const NO_ANSWER_MESSAGE = `velmari was started but did not answer within ${LAUNCH_TIMEOUT_MS / 1000} seconds; ask the user to open velmari, wait until its window shows, then try again`;
export const FOREIGN_PORT_MESSAGE = "another program is using velmari's port; ask the user to close it or restart velmari";
export const RETRY_PAUSE_MS = 300;

// The connection pool of the platform's fetch with a connector of our own: Node's fetch keeps its
// agent class out of reach except through the agent it registers for every copy of its HTTP stack
// under this key, which it makes on its first use. Without it no request is sent: the failure is
// the tool server's own, never taken for velmari not running.
const GLOBAL_POOL = Symbol.for("undici.globalDispatcher.1");
let ownPeerPool = null;

export async function ownPeerDispatcher() {
  if (ownPeerPool === null) {
    if (globalThis[GLOBAL_POOL] === undefined) await fetch("data:,");
    const Agent = globalThis[GLOBAL_POOL]?.constructor;
    if (typeof Agent !== "function") {
      throw new BridgeFailure("internal", "this Node.js offers no connection pool for its fetch; the tool server cannot reach velmari");
    }
    ownPeerPool = new Agent({ connect: ownPeerConnector(), headersTimeout: 0, bodyTimeout: 0 });
  }
  return ownPeerPool;
}

// fetch on connections checked by ownPeerConnector.
export async function ownPeerFetch(url, init) {
  return fetch(url, { ...init, dispatcher: await ownPeerDispatcher() });
}

const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The reason a fetch gave no answer: the connection's own error where the platform wrapped it.
const reasonOf = (error) => error?.cause ?? error;
const isForeignPeer = (error) => reasonOf(error) instanceof ForeignPeer || reasonOf(error)?.name === "ForeignPeer";

export function createBridge({
  port,
  secret,
  launch,
  fetch: send = ownPeerFetch,
  sleep = defaultSleep,
  now = () => Date.now(),
  launchTimeoutMs = LAUNCH_TIMEOUT_MS,
}) {
  const headers = { authorization: `Bearer ${secret}`, "content-type": "application/json" };
  const origin = `http://${LOCAL_BRIDGE_HOST}:${port}`;

  // The answer, or a rejection when none could be had; another program on the port is no answer.
  async function sendOnce(method, path, body) {
    try {
      return await send(origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    } catch (error) {
      if (isForeignPeer(error)) throw new BridgeFailure("port_taken", FOREIGN_PORT_MESSAGE);
      throw error;
    }
  }

  async function connect(method, path, body) {
    try {
      return await sendOnce(method, path, body);
    } catch (error) {
      if (error instanceof BridgeFailure) throw error;
    }
    // A launch that failed ends the wait at once: nothing will start listening.
    if ((await launch()) === false) throw new BridgeFailure("app_closed", NOT_STARTED_MESSAGE);
    const deadline = now() + launchTimeoutMs;
    for (;;) {
      await sleep(RETRY_PAUSE_MS);
      try {
        return await sendOnce(method, path, body);
      } catch (error) {
        if (error instanceof BridgeFailure) throw error;
        if (now() >= deadline) throw new BridgeFailure("app_closed", NO_ANSWER_MESSAGE);
      }
    }
  }

  async function request(method, path, schema, body) {
    const response = await connect(method, path, body);
    let parsed = null;
    try {
      parsed = await response.json();
    } catch {
      parsed = null;
    }
    if (response.status < 200 || response.status > 299) {
      const error = BridgeError.safeParse(parsed);
      if (!error.success) throw new BridgeFailure("internal", `velmari answered ${response.status}`);
      if (error.data.error === "not_found" && error.data.message === BRIDGE_UNKNOWN_PATH) {
        throw new BridgeFailure("app_outdated", APP_OUTDATED_MESSAGE);
      }
      throw new BridgeFailure(error.data.error, error.data.message);
    }
    const checked = schema.safeParse(parsed);
    if (!checked.success) {
      const failure = new BridgeFailure("internal", "velmari answered in an unexpected format");
      // A change answered with success was made, whatever its answer's body held.
      failure.changeMade = method !== "GET";
      throw failure;
    }
    return checked.data;
  }

  return {
    get: (path, schema) => request("GET", path, schema),
    post: (path, body, schema) => request("POST", path, schema, body),
    put: (path, body, schema) => request("PUT", path, schema, body),
  };
}
