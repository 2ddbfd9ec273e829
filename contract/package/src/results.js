// The life of a post at the service: platform results and errors, statistics, the post state
// machine with its transition table, failure codes, and how long the service keeps each kind
// of data.
//
// Invariants: POST_TRANSITIONS is the whole state machine (a pair not listed is not allowed;
// published and cancelled are final); a statistics count of null means "not delivered" and is
// never turned into 0.
import { z } from "zod";
import { Day, HttpsUrl, NonNegativeInt, PositiveInt, Timestamp } from "./base.js";

export const PLATFORM_ERROR_CODES = [
  "token_invalid",
  "permission_missing",
  "rate_limited",
  "content_rejected",
  "request_rejected",
  "media_unavailable",
  "media_processing_failed",
  "media_processing_timeout",
  "not_found",
  "platform_unavailable",
  "network",
  "invalid_response",
  "unsupported",
  "trial_reel_not_eligible",
  "configuration_invalid",
  "internal",
];
export const PlatformErrorCode = z.enum(PLATFORM_ERROR_CODES);
export const Delivery = z.enum(["not_sent", "unknown"]);

export const PlatformError = z.object({
  code: PlatformErrorCode,
  retryable: z.boolean(),
  delivery: Delivery,
  message: z.string(),
  httpStatus: z.int().optional(),
  platformCode: z.string().optional(),
});

export const PublishResult = z.discriminatedUnion("ok", [
  z.object({
    ok: z.literal(true),
    platformPostId: z.string().min(1),
    url: HttpsUrl.optional(),
    collaboratorsDropped: z.boolean().optional(),
  }),
  z.object({ ok: z.literal(false), error: PlatformError }),
]);

export const DeleteResult = z.discriminatedUnion("ok", [
  z.object({ ok: z.literal(true), alreadyGone: z.boolean() }),
  z.object({ ok: z.literal(false), error: PlatformError }),
]);

export const LOOKUP_SETTLE_MS = 300000;

export const PublishAttempt = z
  .object({ startedAtMs: NonNegativeInt, endedAtMs: NonNegativeInt })
  .refine((attempt) => attempt.startedAtMs <= attempt.endedAtMs, {
    message: "startedAtMs liegt nach endedAtMs",
  });

export const LookupResult = z.discriminatedUnion("status", [
  z.object({ status: z.literal("too_early"), retryAfterMs: PositiveInt }),
  z.object({ status: z.literal("found"), platformPostId: z.string().min(1), url: HttpsUrl.optional() }),
  z.object({ status: z.literal("not_found") }),
  z.object({ status: z.literal("unsupported") }),
  z.object({ status: z.literal("error"), error: PlatformError }),
]);

const Count = NonNegativeInt.nullable();

export const POST_STATS_COUNTERS = Object.freeze(["views", "reach", "reactions", "comments", "shares", "saves", "clicks"]);

export const PostStats = z.object({
  views: Count,
  reach: Count,
  reactions: Count,
  comments: Count,
  shares: Count,
  saves: Count,
  clicks: Count,
  fetchedAt: Timestamp,
});

export const AccountStats = z.object({ followers: Count, fetchedAt: Timestamp });

export const StatsDay = Day;
export const DailyPostStats = z.object({ day: StatsDay, stats: PostStats });
export const DailyAccountStats = z.object({ day: StatsDay, stats: AccountStats });

export const POST_STATES = [
  "awaiting_approval",
  "scheduled",
  "publishing",
  "published",
  "failed",
  "unclear",
  "cancelled",
];
export const PostState = z.enum(POST_STATES);

export const POST_EVENTS = [
  "approve",
  "edit",
  "cancel",
  "claim",
  "publish_succeeded",
  "publish_failed_retryable",
  "publish_failed_permanent",
  "publish_outcome_unknown",
  "lease_expired",
  "confirmed_published",
  "confirmed_missing",
  "retry",
];
export const PostEvent = z.enum(POST_EVENTS);

const transition = (from, event, to) => Object.freeze({ from, event, to });

export const POST_TRANSITIONS = Object.freeze([
  transition("awaiting_approval", "approve", "scheduled"),
  transition("awaiting_approval", "edit", "awaiting_approval"),
  transition("awaiting_approval", "cancel", "cancelled"),
  transition("scheduled", "edit", "scheduled"),
  transition("scheduled", "cancel", "cancelled"),
  transition("scheduled", "claim", "publishing"),
  transition("publishing", "publish_succeeded", "published"),
  transition("publishing", "publish_failed_retryable", "scheduled"),
  transition("publishing", "publish_failed_permanent", "failed"),
  transition("publishing", "publish_outcome_unknown", "unclear"),
  transition("publishing", "lease_expired", "unclear"),
  transition("failed", "retry", "scheduled"),
  transition("failed", "cancel", "cancelled"),
  transition("unclear", "confirmed_published", "published"),
  transition("unclear", "confirmed_missing", "scheduled"),
  transition("unclear", "cancel", "cancelled"),
]);

export function nextState(state, event) {
  return POST_TRANSITIONS.find((t) => t.from === state && t.event === event)?.to ?? null;
}

// An unclear post is settled only by the user's decision, although the table allows cancel.
export function isCancellable(state) {
  return state !== "unclear" && nextState(state, "cancel") !== null;
}

export const POST_FAILURE_CODES = [...PLATFORM_ERROR_CODES, "reconnect_required", "overdue"];
export const PostFailureCode = z.enum(POST_FAILURE_CODES);

export const MAX_LATENESS_MS = 21600000;
export const USER_DECISION_DAYS = 30;

const GONE_WITH_POST = ["post_published", "post_cancelled", "channel_disconnected", "account_deleted"];
const keep = (kind, holds, deleteOn, maxAge) => [kind, Object.freeze({ holds, deleteOn: Object.freeze(deleteOn), maxAge })];
const age = (days, since) => Object.freeze({ days, since });

// Keyed by kind, in the order the service lists them.
export const RETENTION = Object.freeze(Object.fromEntries([
  keep(
    "scheduled_post_content",
    "Text und Medienverweise eines geplanten oder auf Freigabe wartenden Beitrags, bis er gesendet ist",
    GONE_WITH_POST,
    age(USER_DECISION_DAYS, "due_at"),
  ),
  keep(
    "post_media",
    "Bilder und Videos eines solchen Beitrags im Speicher des Dienstes (die Plattformen holen sie über eine öffentliche Adresse)",
    GONE_WITH_POST,
    age(USER_DECISION_DAYS, "due_at"),
  ),
  keep(
    "unattached_media",
    "ein hochgeladenes Bild oder Video, das noch an keinem Beitrag hängt (ein aufgegebener Entwurf)",
    ["account_deleted"],
    age(1, "created_at"),
  ),
  keep(
    "failed_post_content",
    "Text und Medien eines fehlgeschlagenen oder unklaren Beitrags, bis der Nutzer entscheidet",
    GONE_WITH_POST,
    age(USER_DECISION_DAYS, "failed_at"),
  ),
  keep(
    "published_post_record",
    "Zustand, Zeit und Beitragskennung der Plattform nach dem Veröffentlichen und der Name der KI-App, die ihn geplant hat, ohne Text und Medien",
    ["post_deleted_by_user", "channel_disconnected", "account_deleted"],
    age(730, "published_at"),
  ),
  keep(
    "cancelled_post_record",
    "Zustand und Zeit eines verworfenen Beitrags ohne Text und Medien, damit jedes Gerät davon erfährt",
    ["channel_disconnected", "account_deleted"],
    age(30, "cancelled_at"),
  ),
  keep(
    "post_follow_up",
    "ein erster Kommentar oder ein Teilen durch ein anderes Konto: Text und Zeit bis zur Ausführung, danach Zustand, Zeit, Kennung und Adresse bei der Plattform und der Grund eines Fehlschlags",
    ["post_cancelled", "post_deleted_by_user", "channel_disconnected", "account_deleted"],
    age(730, "created_at"),
  ),
  keep("channel", "ein verbundener Kanal: Art, Kennungen der Plattform und Anzeigename", ["channel_disconnected", "account_deleted"], null),
  keep("platform_tokens", "die verschlüsselten Zugangs- und Erneuerungsschlüssel eines Kanals", ["channel_disconnected", "account_deleted"], null),
  keep(
    "canva_tokens",
    "die verschlüsselten Schlüssel der Canva-Verbindung, Kennung und Anzeigename des Canva-Kontos",
    ["canva_disconnected", "account_deleted"],
    null,
  ),
  keep(
    "calendar_settings",
    "die gewählte Erinnerung der Kalendereinträge, der Hash des Geheimnisses im Kalender-Abo-Link (nie das Geheimnis selbst) und der Schalter für Apple Kalender",
    ["account_deleted"],
    null,
  ),
  keep(
    "google_calendar_tokens",
    "die verschlüsselten Schlüssel der Google-Kalender-Verbindung, Kennung und E-Mail-Adresse des Google-Kontos und die Kennung des eigenen Kalenders der App",
    ["google_calendar_disconnected", "account_deleted"],
    null,
  ),
  keep(
    "google_calendar_event",
    "die Verbindung zwischen einem Beitrag und seinem Google-Kalender-Eintrag (Kennungen und ein Prüfwert des Inhalts, kein Text)",
    ["google_calendar_disconnected", "account_deleted"],
    null,
  ),
  keep(
    "encrypted_backup",
    "die Sicherung von Entwürfen und Verlauf, die nur der Nutzer entschlüsseln kann",
    ["backup_turned_off", "account_deleted"],
    null,
  ),
  keep(
    "backup_upload",
    "eine hochgeladene verschlüsselte Sicherung, noch nicht bestätigt oder schon ersetzt, bis sie aus dem Speicher entfernt ist",
    ["account_deleted"],
    age(3 / 24, "created_at"),
  ),
  keep(
    "deleted_account_storage",
    "die Kennung eines gelöschten Kontos und seine Dateien im Speicher, bis seine Ordner geleert sind, gleich nach dem Löschen und ein zweites Mal, wenn keine frühere Hochladeadresse mehr gilt",
    [],
    age(2, "created_at"),
  ),
  keep(
    "connect_flow",
    "der Zustand einer laufenden Verbindung (Kanal, Canva oder Google Kalender): Zufallswerte, für Canva der PKCE-Prüfwert, und die neuen Schlüssel, verschlüsselt, bis sie eingelöst sind",
    ["account_deleted"],
    age(1, "created_at"),
  ),
  keep("account", "Anmeldung, E-Mail-Adresse und Einstellungen", ["account_deleted"], null),
  keep(
    "auth_audit_log",
    "das Anmeldeprotokoll: Art des Ereignisses (Anmeldung, Code angefordert, Abmeldung, Sitzung erneuert), Zeit, Kontokennung und E-Mail-Adresse, ohne IP-Adresse",
    ["account_deleted"],
    age(30, "created_at"),
  ),
  keep("worker_heartbeat", "das letzte Lebenszeichen jedes Arbeitsprozesses, ohne Nutzerdaten", [], age(7, "updated_at")),
]));
