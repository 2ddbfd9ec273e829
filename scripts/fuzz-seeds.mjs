// Writes the seed inputs of one fuzzer into a folder, from the fixtures the other tests use and
// from files that the real tools make (minisign, the independent backup implementation):
//   node scripts/fuzz-seeds.mjs <draft|backup-content|data-export|envelope|manifest|minisign> <folder>
// Each seed is one file; a fuzzer whose input starts with a mode byte gets it in front.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const [kind, out] = process.argv.slice(2);
if (!kind || !out) {
  console.error("usage: fuzz-seeds.mjs <kind> <folder>");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
let count = 0;
const put = (name, bytes) => {
  writeFileSync(join(out, `${String(++count).padStart(3, "0")}-${name}`), bytes);
};
const json = (path) => JSON.parse(readFileSync(join(root, path), "utf8"));
const golden = json("contract/tests/golden/drafts.json").rows;
const exportDoc = json("export/tests/fixtures/velmari-export.json");

// A backup content of the export fixture's drafts and statistics, with a deletion mark.
const backupContent = {
  accountStats: exportDoc.accountStats,
  deletedDrafts: [{ deletedAt: "2026-02-03T10:00:00Z", id: "99999999-9999-4999-8999-999999999999" }],
  drafts: exportDoc.drafts,
  exportedAt: "2026-03-01T09:30:00.250Z",
  format: 1,
  postStats: exportDoc.postStats,
};

switch (kind) {
  case "draft":
    // Each golden input, as the draft itself and inside a record (a stored row's two members).
    for (const row of golden) {
      const draft = row.type === "Draft" ? row.input : row.input?.draft;
      put(`${row.name}.json`, JSON.stringify(row.input));
      if (row.type === "Draft") put(`${row.name}-record.json`, JSON.stringify({ draft, postIds: [] }));
    }
    break;
  case "backup-content":
    put("content.json", JSON.stringify(backupContent));
    put("content-pretty.json", JSON.stringify(backupContent, null, 2));
    put("empty.json", JSON.stringify({ ...backupContent, accountStats: [], deletedDrafts: [], drafts: [], postStats: [] }));
    // Drafts this version cannot read are carried, not refused.
    put("unreadable-items.json", JSON.stringify({
      ...backupContent,
      drafts: [...golden.filter((r) => r.error && r.type === "DraftRecord").map((r) => r.input),
               { draft: { id: "ABCDEF01-2345-4678-89AB-CDEF01234567", createdAt: "2024-03-01 10:00:00+01:00",
                          updatedAt: "2024-03-01T09:00:00z", future: true }, postIds: ["{6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70}"] }],
    }));
    break;
  case "data-export":
    put("export.json", JSON.stringify(exportDoc));
    put("export-pretty.json", readFileSync(join(root, "export/tests/fixtures/velmari-export.json")));
    put("export-array-drafts.json", JSON.stringify({ ...exportDoc, drafts: exportDoc.drafts.map((r) => [r.draft, r.postIds]) }));
    break;
  case "envelope": {
    // Envelopes sealed by the independent implementation, with the cheapest parameters.
    const seal = (plaintext, extra = {}) => JSON.parse(execFileSync("node", [join(root, "backup/tests/js/backup-peer.mjs")], {
      input: JSON.stringify({ op: "seal", plaintext, accountId: "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d",
                              password: "correct horse battery", salt: "c2FsdHNhbHRzYWx0c2FsdA==",
                              t: 1, m: 8192, p: 1, ...extra }),
    })).envelope;
    put("sealed.json", seal(JSON.stringify(backupContent)));
    put("sealed-empty.json", seal(""));
    // The largest parameters the reader takes (an envelope no key opens: they are not sealed in).
    const parsed = JSON.parse(seal("{}"));
    put("bounds.json", JSON.stringify({ ...parsed, kdf: { ...parsed.kdf, iterations: 10, memoryKib: 262144, parallelism: 8 } }));
    put("array-form.json", JSON.stringify([parsed.cipher, parsed.ciphertext, parsed.format,
      [parsed.kdf.algorithm, parsed.kdf.iterations, parsed.kdf.memoryKib, parsed.kdf.parallelism, parsed.kdf.salt, parsed.kdf.version],
      parsed.nonce]));
    // A ciphertext shorter than its tag reads, and no key opens it.
    put("short-ciphertext.json", JSON.stringify({ ...parsed, ciphertext: parsed.ciphertext.slice(0, 12) }));
    break;
  }
  case "manifest": {
    const entry = { url: "https://hub.velmari.app/releases/0.2.15/velmari.tar.gz", signature: "c2ln" };
    put("platforms.json", JSON.stringify({ version: "0.2.15", pub_date: "2026-05-01T10:00:00Z",
                                           platforms: { "linux-x86_64": entry } }, null, 2));
    put("bundle-key.json", JSON.stringify({ version: "v1.0.0-rc.1+build.7", notes: "Neu",
                                            platforms: { "linux-x86_64-folder": entry, "linux-aarch64": entry } }));
    put("single.json", JSON.stringify({ version: "0.3", pub_date: "2026-05-01T10:00:00.5+02:00", ...entry }));
    put("older.json", JSON.stringify({ version: "0.2.14-beta.1", platforms: {} }));
    break;
  }
  case "minisign": {
    // Mode 0: a signature document by Debian's minisign; mode 1: a trusted comment (and an
    // announced version after a line feed) that the fuzzer signs itself; mode 2: a key document.
    const dir = mkdtempSync(join(tmpdir(), "velmari-fuzz-minisign-"));
    try {
      execFileSync("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore" });
      writeFileSync(join(dir, "archive"), "archive bytes of the release");
      for (const [name, comment, legacy] of [["prehashed", "timestamp:1\tfile:velmari.tar.gz\tversion:0.2.15", false],
                                             ["legacy", "version:v0.2.15", true]]) {
        execFileSync("minisign", ["-S", ...(legacy ? ["-l"] : []), "-s", join(dir, "key.sec"), "-m", join(dir, "archive"),
                                  "-x", join(dir, `${name}.sig`), "-t", comment], { stdio: "ignore" });
        put(`${name}.sig`, Buffer.concat([Buffer.from([0]), readFileSync(join(dir, `${name}.sig`))]));
      }
      put("key.pub", Buffer.concat([Buffer.from([2]), readFileSync(join(dir, "key.pub"))]));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    for (const [name, text] of [["signed", "timestamp:1\tversion:0.2.15\n0.2.15"], ["v", "version:vv1.2.3-rc.1\nv1.2.3-rc.1"],
                                ["none", "file:velmari.tar.gz\n0.2.15"], ["other", "version:0.2.16\n0.2.15"]]) {
      put(`comment-${name}`, Buffer.concat([Buffer.from([1]), Buffer.from(text)]));
    }
    break;
  }
  default:
    console.error(`unknown seed kind ${kind}`);
    process.exit(2);
}
