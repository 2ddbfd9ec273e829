// Shared set-up of the stand-in's tests: one stand-in in this process, in memory, on the local
// variant's fixed origins (the test runner puts every run in a network namespace of its own), and
// small clients for the API, the control listener and a signed-in account.
import { startStandin } from "../src/server.mjs";
import { API_ORIGIN, AUTH_STORAGE_ORIGIN, PUBLISHABLE_KEY } from "@velmari/contract";

export { API_ORIGIN, AUTH_STORAGE_ORIGIN, PUBLISHABLE_KEY };
export const CONTROL = "http://127.0.0.1:18819";

export async function withStandin(options = {}) {
  const lines = [];
  const standin = await startStandin({ log: (l) => lines.push(l), tickMs: 60000, ...options });
  return { standin, lines };
}

export async function control(method, path, body) {
  const res = await fetch(`${CONTROL}${path}`, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  const value = text ? JSON.parse(text) : null;
  if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
  return value;
}

// A client of /v1 with a bearer token; answers {status, body, headers}.
export function apiClient(token, client = "desktop") {
  return async function call(method, path, body, headers = {}) {
    const res = await fetch(`${API_ORIGIN}/v1${path}`, {
      method,
      headers: {
        accept: "application/json",
        "x-velmari-client": client,
        ...(token ? { authorization: `Bearer ${token}` } : {}),
        ...(body !== undefined ? { "content-type": "application/json" } : {}),
        ...headers,
      },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let parsed = null;
    try {
      parsed = text ? JSON.parse(text) : null;
    } catch {
      parsed = text;
    }
    return { status: res.status, body: parsed, headers: res.headers };
  };
}

// Seeds one account with the given channels and a session; answers its ids and an API client.
export async function seededAccount(spec = {}) {
  const { accounts } = await control("POST", "/seed", {
    accounts: [{ email: spec.email ?? "ada@example.org", acceptedTermsVersion: 1, session: true, ...spec }],
  });
  const a = accounts[0];
  return { ...a, api: apiClient(a.session.access_token) };
}

export function sendTimeIn(minutes) {
  const at = new Date(Date.now() + minutes * 60000);
  at.setUTCSeconds(0, 0);
  return { at: at.toISOString().replace(".000Z", "Z"), timeZone: "UTC" };
}

// A storage of the auth client library in memory, its items visible to the test.
export function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: async (k) => items.get(k) ?? null,
    setItem: async (k, v) => void items.set(k, v),
    removeItem: async (k) => void items.delete(k),
  };
}

// The end page of an application's connection, as a browser gets it from the authorize address:
// {status, lang, button (the text of its link), link (the velmari: address as a URL), opensItself
// (the page's script opens the link)}.
export async function connectionEnd(authorizeUrl) {
  const res = await fetch(authorizeUrl, { redirect: "manual" });
  const html = await res.text();
  const anchor = /<a class="back" id="back" href="([^"]*)">([^<]*)<\/a>/.exec(html);
  const unescape = (t) => t.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({ amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" })[e]);
  return {
    status: res.status,
    lang: /<html lang="([^"]+)">/.exec(html)?.[1] ?? null,
    button: anchor ? unescape(anchor[2]) : null,
    link: anchor ? new URL(unescape(anchor[1])) : null,
    opensItself: /<script>location\.href = document\.getElementById\("back"\)\.href;<\/script>/.test(html),
  };
}
