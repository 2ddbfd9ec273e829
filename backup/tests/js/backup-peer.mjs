// An independent implementation of the backup envelope, for the native tests: reads one request
// as JSON on standard input and writes one JSON answer on standard output.
//
// Requests: {op: "argon2id", password, salt, secret?, ad?, t, m, p, dkLen} (hex texts) → {hex};
// {op: "blake2b256", text} → {hex}; {op: "open", envelope, accountId, password | key (base64)}
// → {plaintext} or {error}; {op: "seal", plaintext, accountId, password, salt (base64), t, m, p,
// nonce? (base64)} → {envelope, key (base64)}.
import { argon2id } from "@noble/hashes/argon2.js";
import { blake2b } from "@noble/hashes/blake2.js";
import { bytesToHex, hexToBytes, randomBytes } from "@noble/hashes/utils.js";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";

const utf8 = (text) => new TextEncoder().encode(text);
const fromB64 = (text) => new Uint8Array(Buffer.from(text, "base64"));
const toB64 = (bytes) => Buffer.from(bytes).toString("base64");

function associatedData(accountId, kdf) {
  return utf8(
    `velmari-backup:1:${accountId}:argon2id:19:${kdf.memoryKib}:${kdf.iterations}:${kdf.parallelism}:${kdf.salt}:xchacha20poly1305`,
  );
}

function derive(password, saltB64, t, m, p) {
  return argon2id(utf8(password), fromB64(saltB64), { t, m, p, dkLen: 32, version: 0x13 });
}

function run(request) {
  switch (request.op) {
    case "argon2id": {
      const opts = { t: request.t, m: request.m, p: request.p, dkLen: request.dkLen, version: 0x13 };
      if (request.secret) opts.key = hexToBytes(request.secret);
      if (request.ad) opts.personalization = hexToBytes(request.ad);
      return { hex: bytesToHex(argon2id(hexToBytes(request.password), hexToBytes(request.salt), opts)) };
    }
    case "blake2b256":
      return { hex: bytesToHex(blake2b(utf8(request.text), { dkLen: 32 })) };
    case "open": {
      const envelope = JSON.parse(request.envelope);
      const kdf = envelope.kdf;
      const key = request.password !== undefined
        ? derive(request.password, kdf.salt, kdf.iterations, kdf.memoryKib, kdf.parallelism)
        : fromB64(request.key);
      const cipher = xchacha20poly1305(key, fromB64(envelope.nonce), associatedData(request.accountId, kdf));
      try {
        return { plaintext: new TextDecoder().decode(cipher.decrypt(fromB64(envelope.ciphertext))) };
      } catch (e) {
        return { error: String(e.message) };
      }
    }
    case "seal": {
      const kdf = { iterations: request.t, memoryKib: request.m, parallelism: request.p, salt: request.salt };
      const key = derive(request.password, request.salt, request.t, request.m, request.p);
      const nonce = request.nonce ? fromB64(request.nonce) : randomBytes(24);
      const sealed = xchacha20poly1305(key, nonce, associatedData(request.accountId, kdf)).encrypt(utf8(request.plaintext));
      const envelope =
        `{"cipher":"xchacha20poly1305","ciphertext":${JSON.stringify(toB64(sealed))},"format":1.0,` +
        `"kdf":{"algorithm":"argon2id","iterations":${kdf.iterations},"memoryKib":${kdf.memoryKib},` +
        `"parallelism":${kdf.parallelism},"salt":${JSON.stringify(kdf.salt)},"version":19.0},` +
        `"nonce":${JSON.stringify(toB64(nonce))}}`;
      return { envelope, key: toB64(key) };
    }
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => (input += chunk));
process.stdin.on("end", () => process.stdout.write(JSON.stringify(run(JSON.parse(input)))));
