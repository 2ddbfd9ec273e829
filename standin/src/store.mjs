// The stand-in's whole state: one JSON-ready object, plus stored bytes (uploaded media, backups)
// kept apart from it. In memory for tests; under a data folder for `make run`, where the state is
// one file, state.json, and each stored object a file of its own under objects/.
//
// Invariants: every file is written to a temporary name, flushed and renamed over the old one, so a
// crash leaves either the old or the new file, never a half-written one; a state file that does not
// parse stops the start with a message instead of being replaced by an empty state.
import { randomBytes, randomUUID } from "node:crypto";
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeSync, existsSync } from "node:fs";
import { join } from "node:path";

export const STATE_FORMAT = 1;

export function emptyState() {
  return {
    format: STATE_FORMAT,
    jwtSecret: randomBytes(32).toString("hex"),
    clockOffsetMs: 0,
    tokenLifetimeSec: 3600,
    terms: { version: 1, effectiveAt: "2025-01-01T00:00:00.000Z" },
    users: {},
    otps: {},
    sessions: {},
    refreshTokens: {},
    grants: {},
    channels: {},
    posts: {},
    clientRefs: {},
    media: {},
    connectFlows: {},
    calendar: {},
    canva: {},
    backups: {},
    backupUploads: {},
    sent: [],
  };
}

function writeAtomically(path, bytes) {
  const temp = `${path}.${process.pid}.${randomUUID()}.tmp`;
  const fd = openSync(temp, "w", 0o600);
  try {
    writeSync(fd, bytes);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temp, path);
}

export class Store {
  // dataDir null: in memory.
  constructor(dataDir = null) {
    this.dataDir = dataDir;
    this.blobs = new Map();
    if (dataDir) {
      mkdirSync(join(dataDir, "objects"), { recursive: true, mode: 0o700 });
      const file = join(dataDir, "state.json");
      if (existsSync(file)) {
        let parsed;
        try {
          parsed = JSON.parse(readFileSync(file, "utf8"));
        } catch (e) {
          throw new Error(`${file} is not readable state (${e.message}); move it away to start afresh`, { cause: e });
        }
        if (parsed?.format !== STATE_FORMAT) throw new Error(`${file} has an unknown format`);
        this.state = { ...emptyState(), ...parsed };
      } else {
        this.state = emptyState();
        this.save();
      }
    } else {
      this.state = emptyState();
    }
  }

  // Writes the state after a change; in memory, nothing to do.
  save() {
    if (!this.dataDir) return;
    writeAtomically(join(this.dataDir, "state.json"), JSON.stringify(this.state));
  }

  reset() {
    const keep = this.state.jwtSecret;
    this.state = { ...emptyState(), jwtSecret: keep };
    for (const key of [...this.blobs.keys()]) this.deleteObject(key);
    if (this.dataDir) {
      rmSync(join(this.dataDir, "objects"), { recursive: true, force: true });
      mkdirSync(join(this.dataDir, "objects"), { recursive: true, mode: 0o700 });
    }
    this.save();
  }

  putObject(key, bytes) {
    if (!/^[a-z0-9-]+$/.test(key)) throw new Error(`bad object key ${key}`);
    if (this.dataDir) writeAtomically(join(this.dataDir, "objects", key), bytes);
    else this.blobs.set(key, Buffer.from(bytes));
  }

  getObject(key) {
    if (!/^[a-z0-9-]+$/.test(key)) return null;
    if (!this.dataDir) return this.blobs.get(key) ?? null;
    try {
      return readFileSync(join(this.dataDir, "objects", key));
    } catch {
      return null;
    }
  }

  deleteObject(key) {
    this.blobs.delete(key);
    if (this.dataDir && /^[a-z0-9-]+$/.test(key)) rmSync(join(this.dataDir, "objects", key), { force: true });
  }

  // The stand-in's clock: real time moved by the offset the control listener sets.
  nowMs() {
    return Date.now() + this.state.clockOffsetMs;
  }

  nowIso() {
    return new Date(this.nowMs()).toISOString();
  }
}
