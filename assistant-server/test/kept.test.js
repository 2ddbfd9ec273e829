// The values kept for one call's objects: found by their very object, taken once, and let go
// beyond the last few.
import assert from "node:assert/strict";
import { test } from "node:test";
import { keptFor } from "../src/kept.js";

test("a kept value is taken once by its own object, the oldest let go past the bound", () => {
  const kept = keptFor(2);
  const [a, b, c] = [{}, {}, {}];
  kept.keep(a, "a");
  kept.keep(b, "b");
  assert.equal(kept.take({}), undefined, "an equal object is not its object");
  assert.equal(kept.take(b), "b");
  assert.equal(kept.take(b), undefined, "taken once");
  kept.keep(b, "b2");
  kept.keep(c, "c");
  assert.equal(kept.take(a), undefined, "let go past the bound");
  assert.deepEqual([kept.take(c), kept.take(b)], ["c", "b2"]);
  kept.keep(a, "first");
  kept.keep(a, "second");
  assert.deepEqual([kept.take(a), kept.take(a), kept.take(a)], ["second", "first", undefined], "the newest first");
});
