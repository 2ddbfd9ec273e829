// The stand-in's answers for the stock search, the calendars, Canva and the encrypted backup.
// Stock and Canva answers are canned but valid; the calendar settings and the backup slots keep
// real state.
//
// Invariants: a backup upload completes only over the revision it was based on, so two devices
// never overwrite each other unseen; a backup slot takes exactly the declared size.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import {
  API_ORIGIN,
  BACKUP_QUOTA,
  BACKUP_UPLOAD_WINDOW_MS,
  CALENDAR_POST_STATES,
  CANVA_EXPORT_MIME_TYPES,
  CANVA_SEED_MAX_BYTES,
  STOCK_IMAGE_ORIGIN,
  WEB_SITE_ORIGIN,
} from "@velmari/contract";
import { fail } from "./errors.mjs";

const asset = (name) => readFileSync(new URL(`../assets/${name}`, import.meta.url));

// The stock photos the stand-in finds for every search: real JPEGs, a thumbnail and a full image.
export const STOCK_PHOTOS = [
  { id: "1001", width: 960, height: 640, photographer: "Ada Muster", alt: "Ein buntes Fraktal", avgColor: "#1f2a6b" },
  { id: "1002", width: 960, height: 640, photographer: "Ben Beispiel", alt: "Ein Testbild mit Farbverläufen", avgColor: "#7a7a7a" },
  { id: "1003", width: 960, height: 640, photographer: "Cem Probe", alt: "Farbbalken", avgColor: "#8c8c3c" },
  { id: "1004", width: 960, height: 640, photographer: "Dana Demo", alt: "Ein sanfter Farbverlauf", avgColor: "#5a3d8a" },
];

export function stockImage(id, size) {
  const i = STOCK_PHOTOS.findIndex((p) => p.id === id);
  if (i < 0 || !["thumb", "full"].includes(size)) return null;
  return asset(`${size}-${i + 1}.jpg`);
}

const CANVA_DESIGNS = [
  { id: "DAFstand1", title: "Frühjahrsaktion" },
  { id: "DAFstand2", title: "Team-Vorstellung" },
  { id: "DAFstand3", title: "Veranstaltungshinweis" },
];

function minimalPdf() {
  const body = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  return Buffer.from(body, "latin1");
}

export function createFeatures({ store, service: sv }) {
  const st = () => store.state;
  const save = () => store.save();

  // ---- calendar ----

  function calendarOf(user) {
    return (st().calendar[user.id] ??= {
      reminder: "before_15",
      google: { connected: false },
      feed: { active: false },
      apple: { enabled: false },
      feedSecretHash: null,
      ownerKey: randomBytes(6).toString("hex"),
    });
  }

  const calendarSettings = (user) => {
    const c = calendarOf(user);
    return { reminder: c.reminder, google: { ...c.google }, feed: { ...c.feed }, apple: { ...c.apple } };
  };

  const REMINDER_MINUTES = { none: null, before_15: 15, at_time: 0 };

  function calendarEntries(user) {
    const c = calendarOf(user);
    const prefix = `${WEB_SITE_ORIGIN}/p/`;
    const suffix = `?k=${c.ownerKey}`;
    const channels = Object.fromEntries(sv.userChannels(user).map((ch) => [ch.id, ch]));
    const entries = Object.values(st().posts)
      .filter((p) => p.userId === user.id && CALENDAR_POST_STATES.includes(p.state))
      .sort((a, b) => Date.parse(a.sendTime.at) - Date.parse(b.sendTime.at))
      .map((p) => {
        const text = p.content?.text?.trim() ?? "";
        const firstLine = text.split("\n")[0].slice(0, 80);
        const start = p.publishedAt ?? p.sendTime.at;
        return {
          entry: {
            postId: p.id,
            title: firstLine || `Beitrag auf ${channels[p.channelId]?.name ?? "einem Kanal"}`,
            titleFromText: firstLine !== "",
            notes: text.slice(0, 2000),
            start,
            end: new Date(Date.parse(start) + 15 * 60000).toISOString(),
            timeZone: p.sendTime.timeZone,
            url: p.platformUrl,
            reminderMinutes: REMINDER_MINUTES[c.reminder],
          },
          postUrl: `${prefix}${p.id}${suffix}`,
        };
      });
    return {
      postUrlPrefix: prefix,
      postUrlSuffix: suffix,
      since: new Date(store.nowMs() - 30 * 86400000).toISOString(),
      enabled: c.apple.enabled,
      entries,
    };
  }

  // ---- Canva ----

  const canvaOf = (user) => (st().canva[user.id] ??= { connected: false, exports: {} });
  const canvaConnection = (user) => {
    const c = canvaOf(user);
    return c.connected ? { connected: true, displayName: c.displayName, status: "active" } : { connected: false };
  };
  const connectedCanva = (user) => {
    const c = canvaOf(user);
    if (!c.connected) fail("canva_not_connected", "Kein Canva-Konto verbunden");
    return c;
  };

  // ---- backup ----

  function backupInfo(b) {
    return { revision: b.revision, sizeBytes: b.sizeBytes, updatedAt: b.updatedAt };
  }

  function ownUpload(user, id) {
    const u = st().backupUploads[id];
    if (!u || u.userId !== user.id) fail("not_found", "Backup-Upload nicht gefunden");
    return u;
  }

  function dropUpload(id) {
    const u = st().backupUploads[id];
    if (!u) return;
    store.deleteObject(u.objectKey);
    delete st().backupUploads[id];
  }

  return {
    "GET /stock/photos": ({ body }) => {
      const photos =
        body.page > 1
          ? []
          : STOCK_PHOTOS.map((p) => ({
              ...p,
              thumbUrl: `${STOCK_IMAGE_ORIGIN}/photos/${p.id}/thumb.jpg`,
              fullUrl: `${STOCK_IMAGE_ORIGIN}/photos/${p.id}/full.jpg`,
              photographerUrl: `https://www.pexels.com/@${p.photographer.toLowerCase().replace(" ", "-")}`,
              pageUrl: `https://www.pexels.com/photo/${p.id}/`,
            }));
      return { body: { photos, hasMore: false } };
    },

    "GET /calendar": ({ user }) => ({ body: calendarSettings(user) }),
    "PATCH /calendar": ({ user, body }) => {
      calendarOf(user).reminder = body.reminder;
      save();
      return { body: calendarSettings(user) };
    },
    "GET /calendar/entries": ({ user }) => ({ body: calendarEntries(user) }),
    "POST /calendar/feed": ({ user }) => {
      const c = calendarOf(user);
      const secret = randomBytes(16).toString("hex");
      c.feedSecretHash = createHash("sha256").update(secret).digest("hex");
      c.feed = { active: true, createdAt: store.nowIso() };
      save();
      return { body: { url: `${API_ORIGIN}/calendar/feed/${secret}.ics`, feed: { ...c.feed } } };
    },
    "DELETE /calendar/feed": ({ user }) => {
      const c = calendarOf(user);
      c.feed = { active: false };
      c.feedSecretHash = null;
      save();
      return { body: calendarSettings(user) };
    },
    "POST /calendar/apple": ({ user }) => {
      calendarOf(user).apple = { enabled: true };
      save();
      return { body: calendarSettings(user) };
    },
    "DELETE /calendar/apple": ({ user }) => {
      calendarOf(user).apple = { enabled: false };
      save();
      return { body: calendarSettings(user) };
    },
    "POST /calendar/google/start": ({ user, body }) => {
      const code = sv.connectionCode(user, "google", body.client);
      save();
      return { body: { authorizeUrl: sv.authorizeUrl(code, "google") } };
    },
    "POST /calendar/google/redeem": ({ user, body }) => {
      sv.redeemFlow(user, body.code, ["google"]);
      calendarOf(user).google = { connected: true, email: user.email, status: "active" };
      save();
      return { body: calendarSettings(user) };
    },
    "DELETE /calendar/google": ({ user }) => {
      calendarOf(user).google = { connected: false };
      save();
      return { body: calendarSettings(user) };
    },

    "GET /canva/connection": ({ user }) => ({ body: canvaConnection(user) }),
    "POST /canva/connection/start": ({ user, body }) => {
      const code = sv.connectionCode(user, "canva", body.client);
      save();
      return { body: { authorizeUrl: sv.authorizeUrl(code, "canva") } };
    },
    "POST /canva/connection/redeem": ({ user, body }) => {
      sv.redeemFlow(user, body.code, ["canva"]);
      Object.assign(canvaOf(user), { connected: true, displayName: user.email.split("@")[0] });
      save();
      return { body: canvaConnection(user) };
    },
    "DELETE /canva/connection": ({ user }) => {
      st().canva[user.id] = { connected: false, exports: {} };
      save();
      return { status: 204 };
    },
    "GET /canva/designs": ({ user }) => {
      connectedCanva(user);
      const designs = CANVA_DESIGNS.map((d) => ({
        ...d,
        editUrl: `https://www.canva.com/design/${d.id}/edit`,
        hasThumbnail: true,
        updatedAt: "2025-03-01T09:00:00Z",
      }));
      return { body: { designs, continuation: null } };
    },
    "GET /canva/designs/{designId}/thumbnail": ({ user, params }) => {
      connectedCanva(user);
      if (!CANVA_DESIGNS.some((d) => d.id === params.designId)) fail("not_found", "Design nicht gefunden");
      return { raw: asset("thumb-2.jpg"), contentType: "image/jpeg" };
    },
    "POST /canva/assets": ({ user, raw, req }) => {
      connectedCanva(user);
      const type = String(req.headers["content-type"] ?? "").split(";")[0].trim();
      if (!["image/jpeg", "image/png"].includes(type)) fail("invalid_request", "Das Startbild muss JPEG oder PNG sein");
      if (raw.length === 0 || raw.length > CANVA_SEED_MAX_BYTES) fail("invalid_request", "Das Startbild ist leer oder zu groß");
      return { status: 201, body: { assetId: `A${randomBytes(8).toString("hex")}` } };
    },
    "POST /canva/designs": ({ user }) => {
      connectedCanva(user);
      const designId = `DAF${randomBytes(6).toString("hex")}`;
      return { status: 201, body: { designId, editUrl: `https://www.canva.com/design/${designId}/edit` } };
    },
    "POST /canva/exports": ({ user, body }) => {
      const c = connectedCanva(user);
      const jobId = `J${randomBytes(8).toString("hex")}`;
      c.exports[jobId] = { kind: body.kind, designId: body.designId, polls: 0 };
      save();
      return { status: 201, body: { jobId } };
    },
    "GET /canva/exports/{jobId}": ({ user, params }) => {
      const job = connectedCanva(user).exports[params.jobId];
      if (!job) fail("not_found", "Export nicht gefunden");
      job.polls += 1;
      save();
      return { body: job.polls > 1 ? { status: "success", files: 1 } : { status: "in_progress" } };
    },
    "GET /canva/exports/{jobId}/files/{index}": ({ user, params }) => {
      const job = connectedCanva(user).exports[params.jobId];
      if (!job || params.index !== "0") fail("not_found", "Exportdatei nicht gefunden");
      const bytes =
        job.kind === "image"
          ? readFileSync(new URL("../../config/icons/128x128.png", import.meta.url))
          : job.kind === "video"
            ? asset("export.mp4")
            : minimalPdf();
      return { raw: bytes, contentType: CANVA_EXPORT_MIME_TYPES[job.kind] };
    },

    "GET /backup": ({ user }) => {
      const b = st().backups[user.id];
      return {
        body: {
          backup: b ? { ...backupInfo(b), downloadUrl: sv.signedUrl("download", `backups/${user.id}/${b.objectKey}`, 3600) } : null,
        },
      };
    },
    "POST /backup/uploads": ({ user, body }) => {
      for (const id of body.discardUploadIds ?? []) {
        const u = st().backupUploads[id];
        if (u && u.userId === user.id) dropUpload(id);
      }
      const current = st().backups[user.id]?.revision ?? null;
      if (body.baseRevision !== current) fail("version_conflict", `Das Backup hat Revision ${current ?? "keine"}`);
      const open = Object.values(st().backupUploads).filter((u) => u.userId === user.id && u.expiresAtMs > store.nowMs());
      if (open.length >= BACKUP_QUOTA.unconfirmedUploads) fail("media_quota_exceeded", "Zu viele offene Backup-Uploads");
      const uploadId = randomUUID();
      const objectKey = `backup-${uploadId}`;
      st().backupUploads[uploadId] = {
        id: uploadId,
        userId: user.id,
        sizeBytes: body.sizeBytes,
        baseRevision: body.baseRevision,
        objectKey,
        uploaded: false,
        expiresAtMs: store.nowMs() + BACKUP_UPLOAD_WINDOW_MS,
      };
      save();
      const uploadUrl = sv.signedUrl("upload", `backups/${user.id}/${objectKey}`, Math.ceil(BACKUP_UPLOAD_WINDOW_MS / 1000));
      return { status: 201, body: { uploadId, uploadUrl } };
    },
    "POST /backup/uploads/{uploadId}/complete": ({ user, params }) => {
      const u = ownUpload(user, params.uploadId);
      if (!u.uploaded) fail("not_found", "Zu diesem Upload kam keine Datei an");
      const current = st().backups[user.id];
      if ((current?.revision ?? null) !== u.baseRevision) fail("version_conflict", "Das Backup wurde inzwischen ersetzt");
      if (current) store.deleteObject(current.objectKey);
      const b = { revision: (current?.revision ?? 0) + 1, sizeBytes: u.sizeBytes, updatedAt: store.nowIso(), objectKey: u.objectKey };
      st().backups[user.id] = b;
      delete st().backupUploads[u.id];
      save();
      return { body: backupInfo(b) };
    },
    "DELETE /backup/uploads/{uploadId}": ({ user, params }) => {
      ownUpload(user, params.uploadId);
      dropUpload(params.uploadId);
      save();
      return { status: 204 };
    },
    "DELETE /backup": ({ user }) => {
      const b = st().backups[user.id];
      if (b) store.deleteObject(b.objectKey);
      delete st().backups[user.id];
      save();
      return { status: 204 };
    },
  };
}
