// The release storage of the local variant, on the auth+storage origin as the maker's storage
// serves it: the update manifest per platform under
// /storage/v1/object/public/desktop-releases/updates/<target>-<arch>.json and the archives under
// /storage/v1/object/public/desktop-releases/releases/<version>/<file>.
//
// By default the offered release is the running version (config/local.json), so a check finds
// nothing new. The control listener can offer another one (`offer`), whose archive is signed here
// with the local variant's own update key (keys/local-update.key, a minisign key without password
// that exists only for the local variant and its tests; its public half is the local variant's
// `plugins.updater.pubkey`). The release key's secret is never here.
//
// Invariants: a manifest always names an archive that this storage serves, with a signature over
// exactly those bytes whose trusted comment is "version:<version>"; nothing outside the two
// prefixes is answered here.
import { createHash, createPrivateKey, sign } from "node:crypto";
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { AppVersion, AUTH_STORAGE_ORIGIN } from "@velmari/contract";
import { send } from "./http.mjs";

const RELEASES = "/storage/v1/object/public/desktop-releases/";
const PLATFORM = /^linux-(x86|x86_64|arm|aarch64)$/;
const KEY_FILE = new URL("../keys/local-update.key", import.meta.url);
// This computer's platform key, as the updater names it.
export const HOST_PLATFORM = `linux-${{ x64: "x86_64", arm64: "aarch64", ia32: "x86", arm: "arm" }[process.arch] ?? process.arch}`;
export const RUNNING_VERSION = JSON.parse(readFileSync(new URL("../../config/local.json", import.meta.url), "utf8")).version;

// The minisign secret key file without password: "Ed", KDF "\0\0", checksum "B2", salt, limits,
// then the key id, the Ed25519 secret key (seed and public key) and its checksum.
export function readSecretKey(text) {
  const line = String(text).split("\n").find((l) => l !== "" && !l.startsWith("untrusted comment:"));
  const bytes = Buffer.from(line ?? "", "base64");
  if (bytes.length !== 158 || bytes.subarray(0, 2).toString("latin1") !== "Ed") throw new Error("not a minisign secret key");
  if (bytes[2] !== 0 || bytes[3] !== 0) throw new Error("the update key must be stored without a password");
  const keyId = bytes.subarray(54, 62);
  const seed = bytes.subarray(62, 94);
  const der = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), seed]);
  return { keyId: Buffer.from(keyId), key: createPrivateKey({ key: der, format: "der", type: "pkcs8" }) };
}

// A minisign signature document (prehashed, "ED") over `bytes` with the trusted comment given.
export function minisignSignature(secret, bytes, trusted) {
  const digest = createHash("blake2b512").update(bytes).digest();
  const signature = sign(null, digest, secret.key);
  const signatureLine = Buffer.concat([Buffer.from("ED", "latin1"), secret.keyId, signature]);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted, "utf8")]), secret.key);
  return [
    "untrusted comment: signature from the local variant's update key",
    signatureLine.toString("base64"),
    `trusted comment: ${trusted}`,
    global.toString("base64"),
    "",
  ].join("\n");
}

// An empty tar archive, gzip-compressed: the placeholder archive of a release that was given none
// (its install is refused for want of the application).
const EMPTY_ARCHIVE = gzipSync(Buffer.alloc(1024));

export function createReleases({ keyText = readFileSync(KEY_FILE, "utf8") } = {}) {
  const secret = readSecretKey(keyText);
  let offered = null;

  function release({ version, pubDate = null, notes = null, archive = EMPTY_ARCHIVE }) {
    const signatures = new Map(); // per file name: the signature document's base64
    return { version, pubDate, notes, archive, signatures };
  }
  const running = release({ version: RUNNING_VERSION });

  const current = () => offered ?? running;
  const fileName = (r, platform) => `velmari-${r.version}-${platform}.tar.gz`;
  const signatureOf = (r, name) => {
    if (!r.signatures.has(name)) {
      r.signatures.set(name, Buffer.from(minisignSignature(secret, r.archive, `version:${r.version}`)).toString("base64"));
    }
    return r.signatures.get(name);
  };

  function manifest(platform) {
    const r = current();
    const name = fileName(r, platform);
    const out = { version: r.version };
    if (r.notes !== null) out.notes = r.notes;
    if (r.pubDate !== null) out.pub_date = r.pubDate;
    out.platforms = {
      [platform]: { url: `${AUTH_STORAGE_ORIGIN}${RELEASES}releases/${r.version}/${name}`, signature: signatureOf(r, name) },
    };
    return out;
  }

  // The control listener's offer: {version, pubDate?, notes?, archive? (base64)}. Throws a
  // message for a body it cannot take.
  function offer(body) {
    if (!AppVersion.safeParse(body.version).success) throw new Error("version is a semantic version such as 0.2.15");
    if (body.pubDate !== undefined && body.pubDate !== null && !Number.isFinite(Date.parse(body.pubDate))) {
      throw new Error("pubDate is an RFC 3339 time");
    }
    if (body.notes !== undefined && body.notes !== null && typeof body.notes !== "string") throw new Error("notes is a text");
    if (body.archive !== undefined && (typeof body.archive !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(body.archive))) {
      throw new Error("archive is the base64 of a .tar.gz");
    }
    offered = release({
      version: body.version,
      pubDate: body.pubDate ?? null,
      notes: body.notes ?? null,
      ...(body.archive !== undefined ? { archive: Buffer.from(body.archive, "base64") } : {}),
    });
    return manifest(HOST_PLATFORM);
  }

  // Handles the release storage's paths; false for the rest.
  function handle(req, res, url) {
    const p = url.pathname;
    if (!p.startsWith(RELEASES) || (req.method !== "GET" && req.method !== "HEAD")) return false;
    const rest = p.slice(RELEASES.length);
    const m = /^updates\/([a-z0-9_-]+)\.json$/.exec(rest);
    if (m && PLATFORM.test(m[1])) {
      send(req, res, 200, manifest(m[1]), { "cache-control": "no-cache" });
      return true;
    }
    const a = /^releases\/([^/]+)\/(velmari-[^/]+-(linux-[a-z0-9_]+)\.tar\.gz)$/.exec(rest);
    const r = current();
    if (a && a[1] === r.version && PLATFORM.test(a[3]) && a[2] === fileName(r, a[3])) {
      send(req, res, 200, r.archive, { "content-type": "application/gzip" });
      return true;
    }
    return false;
  }

  return {
    handle,
    offer,
    manifest,
    reset: () => {
      offered = null;
    },
  };
}
