// Signed tokens of the stand-in: the JWT-shaped access tokens of the hosted authentication and
// the signed storage addresses, both HS256 with the stand-in's own secret; random refresh tokens
// and codes.
import { createHmac, randomBytes, randomInt, timingSafeEqual } from "node:crypto";

const b64url = (buf) => Buffer.from(buf).toString("base64url");

export function signJwt(payload, secret) {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(payload));
  const sig = createHmac("sha256", Buffer.from(secret, "hex")).update(`${head}.${body}`).digest();
  return `${head}.${body}.${b64url(sig)}`;
}

// The payload of a token this stand-in signed, or null for anything else (expiry not checked).
export function verifyJwt(token, secret) {
  if (typeof token !== "string") return null;
  const parts = token.split(".");
  if (parts.length !== 3) return null;
  const expected = createHmac("sha256", Buffer.from(secret, "hex")).update(`${parts[0]}.${parts[1]}`).digest();
  let given;
  try {
    given = Buffer.from(parts[2], "base64url");
  } catch {
    return null;
  }
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null;
  try {
    const payload = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
    return typeof payload === "object" && payload !== null ? payload : null;
  } catch {
    return null;
  }
}

export const randomToken = (bytes = 16) => randomBytes(bytes).toString("base64url");
export const sixDigits = () => String(randomInt(0, 1000000)).padStart(6, "0");
