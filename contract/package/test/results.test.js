import { test } from "node:test";
import assert from "node:assert/strict";
import {
  LookupResult,
  POST_EVENTS,
  POST_STATES,
  POST_TRANSITIONS,
  PostFailureCode,
  PostStats,
  PublishAttempt,
  PublishResult,
  RETENTION,
  isCancellable,
  nextState,
} from "../src/index.js";
import { accepts, messages, refuses } from "./helpers.js";

test("nextState: the transition table and nothing else", () => {
  const cases = [
    ["awaiting_approval", "approve", "scheduled"],
    ["scheduled", "approve", null],
    ["publishing", "publish_failed_retryable", "scheduled"],
    ["publishing", "lease_expired", "unclear"],
    ["unclear", "confirmed_missing", "scheduled"],
    ["failed", "retry", "scheduled"],
    ["failed", "edit", null],
    ["publishing", "cancel", null],
  ];
  for (const [state, event, want] of cases) assert.equal(nextState(state, event), want, `${state} + ${event}`);
  for (const final of ["published", "cancelled"]) {
    for (const event of POST_EVENTS) assert.equal(nextState(final, event), null, `${final} is final (${event})`);
  }
  // Every listed pair is reachable and no other pair is.
  let allowed = 0;
  for (const state of POST_STATES) for (const event of POST_EVENTS) if (nextState(state, event) !== null) allowed += 1;
  assert.equal(allowed, POST_TRANSITIONS.length);
});

test("isCancellable: not for an unclear post although the table allows cancel", () => {
  const want = { awaiting_approval: true, scheduled: true, failed: true, publishing: false, published: false, unclear: false, cancelled: false };
  for (const state of POST_STATES) assert.equal(isCancellable(state), want[state], state);
  assert.equal(nextState("unclear", "cancel"), "cancelled");
});

test("result and statistics shapes", () => {
  accepts(PublishAttempt, { startedAtMs: 5, endedAtMs: 5 });
  assert.deepEqual(messages(PublishAttempt, { startedAtMs: 6, endedAtMs: 5 }), ["startedAtMs liegt nach endedAtMs"]);
  const stats = { views: null, reach: 0, reactions: 1, comments: 2, shares: 3, saves: 4, clicks: 5, fetchedAt: "2026-11-02T09:00:00Z" };
  const read = accepts(PostStats, stats);
  assert.equal(read.views, null);
  assert.equal(read.reach, 0);
  refuses(PostStats, { ...stats, saves: -1 });
  refuses(PostStats, { ...stats, clicks: undefined });
  refuses(LookupResult, { status: "too_early", retryAfterMs: 0 });
  accepts(LookupResult, { status: "too_early", retryAfterMs: 1 });
  accepts(PublishResult, { ok: true, platformPostId: "urn:li:share:1", url: "https://www.linkedin.com/feed/update/1" });
  refuses(PublishResult, { ok: true, platformPostId: "" });
  const error = { code: "network", retryable: true, delivery: "unknown", message: "timeout" };
  accepts(PublishResult, { ok: false, error });
  refuses(PublishResult, { ok: false, error: { ...error, delivery: "maybe" } });
  assert.deepEqual(PostFailureCode.options.slice(-3), ["internal", "reconnect_required", "overdue"]);
});

test("RETENTION keeps every kind in order with its maximum age", () => {
  const kinds = Object.keys(RETENTION);
  assert.equal(kinds.length, 20);
  assert.equal(kinds[0], "scheduled_post_content");
  assert.equal(kinds[19], "worker_heartbeat");
  assert.deepEqual(RETENTION.unattached_media.maxAge, { days: 1, since: "created_at" });
  assert.equal(RETENTION.backup_upload.maxAge.days * 24, 3);
  assert.equal(RETENTION.account.maxAge, null);
  assert.deepEqual(RETENTION.deleted_account_storage.deleteOn, []);
});
