// The tool server's lines, byte for byte: the record of capture.mjs (every tool's answers to a
// fixed sequence of protocol lines against a fake bridge, its refusals, the bridge requests and
// the program's end) for the server of this tree, compared with the golden record. A change to
// what the server writes shows here line by line; when it is meant, the record is made again with
//   node assistant-server/test/capture.mjs assistant-server/src/index.js \
//     > assistant-server/test/fixtures/tool-lines.golden.txt
// and its difference reviewed. On a mismatch the record made is kept in
// ci-artifacts/assistant-tool-lines.txt.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { capture } from "./capture.mjs";

const ENTRY = fileURLToPath(new URL("../src/index.js", import.meta.url));
const GOLDEN = new URL("./fixtures/tool-lines.golden.txt", import.meta.url);
const ARTIFACTS = new URL("../../ci-artifacts/", import.meta.url);

test("the tool server writes the golden record's lines for its inputs, byte for byte", async () => {
  const made = await capture(ENTRY);
  const golden = readFileSync(GOLDEN, "utf8");
  if (made === golden) return;
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(new URL("assistant-tool-lines.txt", ARTIFACTS), made);
  const got = made.split("\n");
  const want = golden.split("\n");
  let line = 0;
  while (got[line] === want[line]) line += 1;
  const step = want.slice(0, line + 1).findLast((l) => l.startsWith("# ") || l.startsWith("## ")) ?? "";
  assert.equal(got[line], want[line], `line ${line + 1} of the record, in ${step}`);
  assert.equal(made, golden);
});
