// Pre-signed storage on the auth+storage origin (media and backup uploads by PUT, downloads by
// GET), the authorisation pages of connections, and the few pages of the maker's web site the
// application links to.
//
// Invariants: a signed address works only for its own object, its own direction and until it
// expires on the stand-in's clock; an upload must have the slot's content type and exactly its
// declared size, else nothing is stored.
import { readBody, send, BodyTooLarge } from "./http.mjs";
import { verifyJwt } from "./tokens.mjs";
import { sharedTexts } from "../../webui/src/texts/sharedTexts.js";

const STORAGE_PREFIX = "/storage/v1/object/";

const escapeHtml = (text) =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function storageError(req, res, status, error, message) {
  send(req, res, status, { statusCode: String(status), error, message });
}

export function createStorage({ store, service: sv }) {
  const st = () => store.state;

  // Which stored thing a path names: a medium or a backup (upload slot or stored backup).
  function target(path) {
    let m = /^media\/([0-9a-f-]{36})\/([0-9a-f-]{36})\.[a-z0-9]+$/.exec(path);
    if (m) {
      const media = st().media[m[2]];
      return media && media.userId === m[1] && sv.objectPath(media) === path ? { kind: "media", media } : null;
    }
    m = /^backups\/([0-9a-f-]{36})\/(backup-[0-9a-f-]{36})$/.exec(path);
    if (m) {
      const upload = Object.values(st().backupUploads).find((u) => u.userId === m[1] && u.objectKey === m[2]);
      const stored = st().backups[m[1]];
      if (upload) return { kind: "backup-upload", upload };
      if (stored && stored.objectKey === m[2]) return { kind: "backup", backup: stored };
    }
    return null;
  }

  function checkToken(url, path, kind) {
    const payload = verifyJwt(url.searchParams.get("token"), st().jwtSecret);
    if (!payload || payload.url !== path || payload.kind !== kind) return "invalid signature";
    if (!(payload.exp > store.nowMs() / 1000)) return "jwt expired";
    return null;
  }

  async function put(req, res, url, path) {
    const bad = checkToken(url, path, "upload");
    if (bad) return storageError(req, res, bad === "jwt expired" ? 400 : 403, "InvalidSignature", bad);
    const t = target(path);
    if (!t || t.kind === "backup") return storageError(req, res, 404, "not_found", "Object not found");
    const slot = t.kind === "media" ? t.media : t.upload;
    if (t.kind === "media" && slot.ready) return storageError(req, res, 409, "Duplicate", "The upload is already complete");
    const type = String(req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    const expected = t.kind === "media" ? slot.mimeType : null;
    if (expected !== null && type !== expected) {
      req.resume();
      return storageError(req, res, 415, "invalid_mime_type", `content type ${type || "(none)"} is not ${expected}`);
    }
    let bytes;
    try {
      bytes = await readBody(req, slot.sizeBytes);
    } catch (e) {
      if (e instanceof BodyTooLarge) return storageError(req, res, 413, "EntityTooLarge", `larger than the declared ${slot.sizeBytes} bytes`);
      throw e;
    }
    if (bytes.length !== slot.sizeBytes) {
      return storageError(req, res, 400, "InvalidRequest", `${bytes.length} bytes instead of the declared ${slot.sizeBytes}`);
    }
    store.putObject(slot.objectKey, bytes);
    slot.uploaded = true;
    store.save();
    send(req, res, 200, { Key: path });
  }

  function get(req, res, url, path) {
    const bad = checkToken(url, path, "download");
    if (bad) return storageError(req, res, bad === "jwt expired" ? 400 : 403, "InvalidSignature", bad);
    const t = target(path);
    const key = t?.kind === "media" && t.media.ready ? t.media.objectKey : t?.kind === "backup" ? t.backup.objectKey : null;
    const bytes = key && store.getObject(key);
    if (!bytes) return storageError(req, res, 404, "not_found", "Object not found");
    const type = t.kind === "media" ? t.media.mimeType : "application/json";
    send(req, res, 200, bytes, { "content-type": type });
  }

  const page = (title, text) =>
    `<!doctype html><html lang="de"><meta charset="utf-8"><title>${title}</title><body><h1>${title}</h1><p>${text}</p></body></html>`;

  // The end of an application's connection, as a service ends one: a page that opens the
  // velmari: link itself and shows it as a button, so that the way back is one click also when
  // the browser does not follow a link that opens without one (a browser asks once per site, and
  // opens no further link of the scheme on its own).
  const backToApp = ({ back, locale }) => {
    const text = sharedTexts[locale].connected.backToApp;
    return `<!doctype html><html lang="${locale}"><meta charset="utf-8"><meta name="viewport" content="width=device-width">` +
      `<title>velmari</title><style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;min-height:90vh}` +
      `a.back{padding:12px 20px;border-radius:8px;background:#1f3a5f;color:#fff;text-decoration:none;font-weight:600}</style>` +
      `<body><a class="back" id="back" href="${escapeHtml(back)}">${escapeHtml(text)}</a>` +
      `<script>location.href = document.getElementById("back").href;</script></body></html>`;
  };

  const SITE = {
    "/agb": page("Allgemeine Geschäftsbedingungen", "Die Bedingungen des lokalen Dienstes."),
    "/en/agb": page("Terms of service", "The terms of the local service."),
    "/kontakt": page("Kontakt", "Der lokale Dienst liest keine Nachrichten."),
    "/en/kontakt": page("Contact", "The local service reads no messages."),
    "/hilfe/ki-verbinden": page("KI verbinden", "So verbindest du deine KI mit velmari."),
  };

  // Handles what the auth+storage origin serves besides the authentication; false for the rest.
  async function handle(req, res, url) {
    const p = url.pathname;
    if (p.startsWith(`${STORAGE_PREFIX}upload/sign/`) && req.method === "PUT") {
      await put(req, res, url, p.slice(`${STORAGE_PREFIX}upload/sign/`.length));
      return true;
    }
    if (p.startsWith(`${STORAGE_PREFIX}sign/`) && (req.method === "GET" || req.method === "HEAD")) {
      get(req, res, url, p.slice(`${STORAGE_PREFIX}sign/`.length));
      return true;
    }
    if (p.startsWith(`${STORAGE_PREFIX}public/`)) {
      storageError(req, res, 404, "not_found", "Object not found");
      return true;
    }
    if (p.startsWith(STORAGE_PREFIX)) {
      storageError(req, res, 405, "MethodNotAllowed", `${req.method} ${p} is not a storage operation`);
      return true;
    }
    const connect = /^\/connect\/(linkedin|meta|canva|google)$/.exec(p);
    if (connect && req.method === "GET") {
      const end = sv.connectEnd(url.searchParams.get("flow") ?? "", null);
      if (!end) send(req, res, 404, page("Verbindung", "Diese Anmeldung ist abgelaufen."), { "content-type": "text/html; charset=utf-8" });
      else if (end.client === "web") {
        const body = page("Verbindung", `Weiter zu <a href="${escapeHtml(end.back)}">velmari</a>.`);
        send(req, res, 302, body, { location: end.back, "content-type": "text/html; charset=utf-8" });
      } else send(req, res, 200, backToApp(end), { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      return true;
    }
    if (SITE[p] && req.method === "GET") {
      send(req, res, 200, SITE[p], { "content-type": "text/html; charset=utf-8" });
      return true;
    }
    return false;
  }

  return { handle };
}
