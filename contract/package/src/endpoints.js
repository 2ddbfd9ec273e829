// The whole route table of the service's API under /v1: the account, channel, post, media and
// notice routes of API_ENDPOINTS (api.js) and the routes of the stock search, the calendars, Canva
// and the encrypted backup. Each entry names its request schema (body, or query where `query` is
// set), its answer schema, and `raw` where the body or the answer is bytes rather than JSON.
//
// Invariant: a route appears once; the web user interface's client and the local stand-in of the
// service both read their routes from here, so neither can drift from the other.
import { z } from "zod";
import { API_ENDPOINTS, ConnectRedeemRequest, ConnectStartRequest, ConnectStartResponse } from "./api.js";
import { BackupInfo, BackupState, BackupUploadRequest, BackupUploadResponse } from "./backup.js";
import { CalendarEntries, CalendarFeedCreated, CalendarSettings, CalendarSettingsPatch } from "./calendar.js";
import {
  CanvaAsset,
  CanvaConnection,
  CanvaConnectStartRequest,
  CanvaCreateDesignRequest,
  CanvaDesignCreated,
  CanvaDesignList,
  CanvaDesignsQuery,
  CanvaExportRequest,
  CanvaExportStarted,
  CanvaExportState,
} from "./canva.js";
import { StockSearchQuery, StockSearchResponse } from "./stock.js";

// The body of the POST routes that take "an empty object".
export const EmptyRequest = z.object({});

const route = (method, path, request, response, extra = {}) =>
  Object.freeze({ method, path, request, response, ...extra });

const FEATURE_ENDPOINTS = [
  route("GET", "/stock/photos", StockSearchQuery, StockSearchResponse, { query: true }),
  route("GET", "/calendar", null, CalendarSettings),
  route("PATCH", "/calendar", CalendarSettingsPatch, CalendarSettings),
  route("GET", "/calendar/entries", null, CalendarEntries),
  route("POST", "/calendar/feed", EmptyRequest, CalendarFeedCreated),
  route("DELETE", "/calendar/feed", null, CalendarSettings),
  route("POST", "/calendar/apple", EmptyRequest, CalendarSettings),
  route("DELETE", "/calendar/apple", null, CalendarSettings),
  route("POST", "/calendar/google/start", ConnectStartRequest, ConnectStartResponse),
  route("POST", "/calendar/google/redeem", ConnectRedeemRequest, CalendarSettings),
  route("DELETE", "/calendar/google", null, CalendarSettings),
  route("GET", "/canva/connection", null, CanvaConnection),
  route("POST", "/canva/connection/start", CanvaConnectStartRequest, ConnectStartResponse),
  route("POST", "/canva/connection/redeem", ConnectRedeemRequest, CanvaConnection),
  route("DELETE", "/canva/connection", null, null),
  route("GET", "/canva/designs", CanvaDesignsQuery, CanvaDesignList, { query: true }),
  route("GET", "/canva/designs/{designId}/thumbnail", null, null, { raw: "response" }),
  route("POST", "/canva/assets", null, CanvaAsset, { raw: "request" }),
  route("POST", "/canva/designs", CanvaCreateDesignRequest, CanvaDesignCreated),
  route("POST", "/canva/exports", CanvaExportRequest, CanvaExportStarted),
  route("GET", "/canva/exports/{jobId}", null, CanvaExportState),
  route("GET", "/canva/exports/{jobId}/files/{index}", null, null, { raw: "response" }),
  route("GET", "/backup", null, BackupState),
  route("POST", "/backup/uploads", BackupUploadRequest, BackupUploadResponse),
  route("POST", "/backup/uploads/{uploadId}/complete", null, BackupInfo),
  route("DELETE", "/backup/uploads/{uploadId}", null, null),
  route("DELETE", "/backup", null, null),
];

// Every route below /v1. The GET /posts entry takes its PostListQuery from the query string.
export const SERVICE_ENDPOINTS = Object.freeze([
  ...API_ENDPOINTS.map((e) => (e.method === "GET" && e.path === "/posts" ? Object.freeze({ ...e, query: true }) : e)),
  ...FEATURE_ENDPOINTS,
]);

export function findServiceEndpoint(method, path) {
  return SERVICE_ENDPOINTS.find((e) => e.method === method && e.path === path) ?? null;
}
