// The design tool Canva, reached through the service: connection, designs, starting images and
// exports.
import { z } from "zod";
import { ConnectionStatus } from "./api.js";

export const CanvaKind = z.enum(["image", "video", "document"]);
export const CANVA_SEED_MAX_BYTES = 16777216;
export const CanvaSeedMimeType = z.enum(["image/jpeg", "image/png"]);
export const CanvaId = z.string().regex(/^[A-Za-z0-9_-]{1,100}$/);
const HttpsUrl = z.url({ protocol: /^https$/ });

export const CanvaConnection = z.discriminatedUnion("connected", [
  z.object({ connected: z.literal(false) }),
  z.object({ connected: z.literal(true), displayName: z.string().max(200).nullable(), status: ConnectionStatus }),
]);

export const CanvaConnectStartRequest = z.object({ client: z.literal("desktop") });

export const CanvaDesign = z.object({
  id: CanvaId,
  title: z.string().max(255),
  editUrl: HttpsUrl,
  hasThumbnail: z.boolean(),
  updatedAt: z.iso.datetime({ offset: true }).nullable(),
});

export const CanvaDesignsQuery = z.object({ continuation: z.string().min(1).max(2000).optional() });
export const CanvaDesignList = z.object({
  designs: z.array(CanvaDesign).max(100),
  continuation: z.string().max(2000).nullable(),
});

export const CanvaCreateDesignRequest = z.object({ kind: CanvaKind, assetId: CanvaId.optional() });
export const CanvaDesignCreated = z.object({ designId: CanvaId, editUrl: HttpsUrl });
export const CanvaAsset = z.object({ assetId: CanvaId });
export const CanvaExportRequest = z.object({ designId: CanvaId, kind: CanvaKind });
export const CanvaExportStarted = z.object({ jobId: CanvaId });
export const CanvaExportError = z.enum(["license_required", "approval_required", "failed"]);

export const CanvaExportState = z.discriminatedUnion("status", [
  z.object({ status: z.literal("in_progress") }),
  z.object({ status: z.literal("success"), files: z.int().min(1).max(100) }),
  z.object({ status: z.literal("failed"), error: CanvaExportError }),
]);

export const CANVA_EXPORT_MIME_TYPES = Object.freeze({
  image: "image/png",
  video: "video/mp4",
  document: "application/pdf",
});

// The delivered file's type is the content type before any ";", trimmed.
export function canvaExportTypeMatches(kind, contentType) {
  return String(contentType ?? "").split(";")[0].trim() === CANVA_EXPORT_MIME_TYPES[kind];
}
