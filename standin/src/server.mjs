// The stand-in of the online service: three listeners on the loopback address at the origins of
// the local build variant (auth+storage with the release storage, API, stock images) and a control
// listener.
//
// Invariants: a request that throws unexpectedly still gets an answer (500 in the listener's own
// error form) and the process goes on; the worker's clock runs on a timer and before every API
// request, so a due post is published before anyone can read it as still scheduled.
import { createServer } from "node:http";
import { API_ORIGIN, AUTH_STORAGE_ORIGIN, STOCK_IMAGE_ORIGIN } from "@velmari/contract";
import { createApi } from "./api.mjs";
import { authErrorBody, createAuth } from "./auth.mjs";
import { createControl } from "./control.mjs";
import { ApiFailure } from "./errors.mjs";
import { createFeatures, stockImage } from "./features.mjs";
import { createHandlers } from "./handlers.mjs";
import { Traffic, answerPreflight, applyFault, send } from "./http.mjs";
import { createService } from "./service.mjs";
import { createReleases } from "./releases.mjs";
import { createStorage } from "./storage.mjs";
import { Store } from "./store.mjs";

export const DEFAULT_CONTROL_PORT = 18819;
export const READY_LINE = "velmari stand-in ready";

const portOf = (origin) => Number(new URL(origin).port);

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

// options: dataDir (null: in memory), controlPort, log (one line of text), tickMs,
// tokenLifetimeSec, newAccount ({locale, timeZone} new accounts start with; a German user's when
// not given).
export async function startStandin(options = {}) {
  const log = options.log ?? ((line) => console.log(line));
  const store = new Store(options.dataDir ?? null);
  if (options.tokenLifetimeSec) store.state.tokenLifetimeSec = options.tokenLifetimeSec;
  const limits = { codesPerHour: 30, verifyFailures: 10 };
  const traffic = new Traffic();
  const drift = [];
  const auth = createAuth({ store, log, limits, newAccount: options.newAccount });
  const service = createService({ store, auth });
  const features = createFeatures({ store, service });
  const handlers = createHandlers({ store, service, features, log });
  const api = createApi({ auth, handlers, drift });
  const storage = createStorage({ store, service });
  const releases = createReleases();
  const tick = () => {
    if (service.tick()) store.save();
  };
  const control = createControl({ store, auth, service, traffic, drift, limits, tick, releases });

  const stock = async (req, res, url) => {
    const m = /^\/photos\/(\d{1,20})\/(thumb|full)\.jpg$/.exec(url.pathname);
    const bytes = m && (req.method === "GET" || req.method === "HEAD") ? stockImage(m[1], m[2]) : null;
    if (!bytes) send(req, res, 404, "not found");
    else send(req, res, 200, bytes, { "content-type": "image/jpeg", "cache-control": "public, max-age=86400" });
  };

  const failAnswer = {
    auth: (req, res, message) => send(req, res, 500, authErrorBody("unexpected_failure", message), { "x-supabase-api-version": "2024-01-01" }),
    api: (req, res, message) => send(req, res, 500, new ApiFailure("internal", message).body()),
    stock: (req, res, message) => send(req, res, 500, message),
  };

  const handlersByListener = {
    auth: async (req, res, url) => {
      if (await auth.handle(req, res, url)) return;
      if (releases.handle(req, res, url)) return;
      if (await storage.handle(req, res, url)) return;
      send(req, res, 404, authErrorBody("not_found", `no route ${url.pathname}`), { "x-supabase-api-version": "2024-01-01" });
    },
    api: async (req, res, url) => {
      tick();
      await api.handle(req, res, url);
    },
    stock,
  };

  function serviceListener(name) {
    return createServer(async (req, res) => {
      const url = new URL(req.url, "http://127.0.0.1");
      const entry = {
        listener: name,
        method: req.method,
        path: url.pathname + url.search,
        headers: { ...req.headers },
        at: new Date().toISOString(),
        status: null,
      };
      traffic.record(entry);
      res.on("finish", () => (entry.status = res.statusCode));
      try {
        if (req.method === "OPTIONS") return answerPreflight(req, res);
        const fault = traffic.takeFault(name, req.method, url.pathname);
        if (fault) {
          entry.fault = fault.id;
          if (await applyFault(fault, req, res)) return;
        }
        await handlersByListener[name](req, res, url);
      } catch (e) {
        log(`stand-in: ${req.method} ${url.pathname} failed: ${e?.stack ?? e}`);
        failAnswer[name](req, res, String(e?.message ?? e));
      }
    });
  }

  const servers = {
    auth: serviceListener("auth"),
    api: serviceListener("api"),
    stock: serviceListener("stock"),
    control: createServer(async (req, res) => {
      try {
        await control.handle(req, res, new URL(req.url, "http://127.0.0.1"));
      } catch (e) {
        send(req, res, 500, { error: String(e?.message ?? e) });
      }
    }),
  };
  for (const s of Object.values(servers)) {
    s.keepAliveTimeout = 5000;
    s.requestTimeout = 120000;
  }
  const ports = {};
  try {
    ports.auth = await listen(servers.auth, portOf(AUTH_STORAGE_ORIGIN));
    ports.api = await listen(servers.api, portOf(API_ORIGIN));
    ports.stock = await listen(servers.stock, portOf(STOCK_IMAGE_ORIGIN));
    ports.control = await listen(servers.control, options.controlPort ?? DEFAULT_CONTROL_PORT);
  } catch (e) {
    for (const s of Object.values(servers)) if (s.listening) s.close();
    throw e;
  }
  const timer = setInterval(tick, options.tickMs ?? 1000);
  timer.unref();

  async function close() {
    clearInterval(timer);
    await Promise.all(
      Object.values(servers).map(
        (s) =>
          new Promise((resolve) => {
            s.close(() => resolve());
            s.closeAllConnections();
          }),
      ),
    );
  }

  return {
    close,
    store,
    traffic,
    drift,
    ports,
    origins: { auth: AUTH_STORAGE_ORIGIN, api: API_ORIGIN, stock: STOCK_IMAGE_ORIGIN, control: `http://127.0.0.1:${ports.control}` },
  };
}
