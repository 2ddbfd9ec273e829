// The service's API under /v1: every route of the contract's endpoint table, with its request
// read through the route's schema and its answer checked against the schema the client reads.
//
// Invariants: a request that does not match its schema changes nothing and is answered
// invalid_request with the reasons in the message; an answer that does not match its schema is
// never sent as a success (it becomes internal and is recorded as drift, which the tests read);
// every change of the state is saved before it is answered.
import { isDeepStrictEqual } from "node:util";
import { API_PREFIX, CLIENT_HEADER, ClientKind, SERVICE_ENDPOINTS } from "@velmari/contract";
import { ApiFailure, describeIssues, fail } from "./errors.mjs";
import { BodyTooLarge, compileTemplate, parseJson, readBody, send } from "./http.mjs";
import { AuthFailure } from "./auth.mjs";

const RAW_BODY_LIMIT = 20 * 1024 * 1024;

// Query strings as the client sends them: a list member once per value, integers as decimal text.
const QUERY_LISTS = new Set(["state"]);
const QUERY_INTEGERS = new Set(["limit"]);

export function queryObject(searchParams) {
  const out = {};
  for (const key of new Set(searchParams.keys())) {
    const values = searchParams.getAll(key);
    if (QUERY_LISTS.has(key)) out[key] = values;
    else if (values.length > 1) out[key] = values;
    else if (QUERY_INTEGERS.has(key) && /^-?\d{1,15}$/.test(values[0])) out[key] = Number(values[0]);
    else out[key] = values[0];
  }
  return out;
}

// handlers: a map from "METHOD /path/{param}" to async ({user, client, params, body, raw, req, url})
// => {status, body} | {status, raw, contentType}; `drift` collects answers that failed their check.
export function createApi({ auth, handlers, drift }) {
  const routes = SERVICE_ENDPOINTS.map((endpoint) => ({
    endpoint,
    match: compileTemplate(endpoint.path),
    handler: handlers[`${endpoint.method} ${endpoint.path}`],
  }));
  const missing = routes.filter((r) => !r.handler).map((r) => `${r.endpoint.method} ${r.endpoint.path}`);
  if (missing.length) throw new Error(`no stand-in handler for ${missing.join(", ")}`);

  // schema: the answer's schema where the route table names none (a relayed tool's output).
  function checkAnswer(endpoint, body, schema = endpoint.response) {
    if (!schema) return body;
    const text = JSON.stringify(body);
    const value = text === undefined ? undefined : JSON.parse(text);
    const parsed = schema.safeParse(value);
    let problem = null;
    if (!parsed.success) problem = describeIssues(parsed.error);
    else if (!isDeepStrictEqual(parsed.data, value)) problem = "the answer carries members its schema does not name";
    if (problem) {
      drift.push({ method: endpoint.method, path: endpoint.path, problem, at: new Date().toISOString() });
      throw new ApiFailure("internal", `answer of ${endpoint.method} ${endpoint.path} does not match its schema: ${problem}`);
    }
    return value;
  }

  async function readRequest(endpoint, req, url) {
    if (endpoint.raw === "request") {
      return { raw: await readBody(req, RAW_BODY_LIMIT) };
    }
    if (endpoint.query) {
      const parsed = endpoint.request.safeParse(queryObject(url.searchParams));
      if (!parsed.success) fail("invalid_request", describeIssues(parsed.error));
      return { body: parsed.data };
    }
    const bytes = await readBody(req);
    if (!endpoint.request) return { body: null };
    const json = parseJson(bytes);
    if (!json.ok) fail("invalid_request", json.empty ? "the request has no body" : `the body is not JSON: ${json.message}`);
    const parsed = endpoint.request.safeParse(json.value);
    if (!parsed.success) fail("invalid_request", describeIssues(parsed.error));
    return { body: parsed.data };
  }

  // Handles a request on the API listener.
  async function handle(req, res, url) {
    try {
      if (!url.pathname.startsWith(`${API_PREFIX}/`)) fail("not_found", `no route ${url.pathname}`);
      const path = url.pathname.slice(API_PREFIX.length);
      const candidates = routes
        .map((r) => ({ ...r, params: r.match(path) }))
        .filter((r) => r.params !== null);
      if (candidates.length === 0) fail("not_found", `no route ${url.pathname}`);
      // A literal route wins over a template with a parameter (POST /posts/approve).
      const route =
        candidates.find((r) => r.endpoint.method === req.method && !r.endpoint.path.includes("{")) ??
        candidates.find((r) => r.endpoint.method === req.method);
      if (!route) {
        res.setHeader("allow", [...new Set(candidates.map((r) => r.endpoint.method))].join(", "));
        throw Object.assign(new ApiFailure("invalid_request", `${req.method} is not a method of ${url.pathname}`), { httpStatus: 405 });
      }
      let who;
      try {
        who = auth.authenticate(req.headers.authorization);
      } catch (e) {
        if (e instanceof AuthFailure) fail("unauthorized", "Anmeldung fehlt oder ist abgelaufen");
        throw e;
      }
      const client = ClientKind.safeParse(req.headers[CLIENT_HEADER]);
      if (!client.success) fail("invalid_request", `the header ${CLIENT_HEADER} must be desktop or web`);
      const input = await readRequest(route.endpoint, req, url);
      const answer = await route.handler({
        user: who.user,
        session: who.session,
        client: client.data,
        params: route.params,
        ...input,
        req,
        url,
      });
      if (answer.raw !== undefined) {
        send(req, res, answer.status ?? 200, answer.raw, { "content-type": answer.contentType });
      } else if (answer.body === null || answer.body === undefined) {
        send(req, res, answer.status ?? 204, null);
      } else {
        send(req, res, answer.status ?? 200, checkAnswer(route.endpoint, answer.body, answer.schema ?? route.endpoint.response));
      }
    } catch (e) {
      if (e instanceof ApiFailure) send(req, res, e.httpStatus ?? e.status, e.body());
      else if (e instanceof BodyTooLarge) send(req, res, 413, new ApiFailure("invalid_request", `the body is larger than ${e.limit} bytes`).body());
      else throw e;
    }
  }

  return { handle };
}
