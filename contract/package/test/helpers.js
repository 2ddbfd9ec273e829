// Small helpers shared by the test tables.
import assert from "node:assert/strict";

export const A = "0b5e8f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
export const B = "1c6f9a4b-2d3e-4f60-9bac-1d2e3f4a5b6c";
export const C = "2d7a0b5c-3e4f-4a71-acbd-2e3f4a5b6c7d";
export const D = "3e8b1c6d-4f5a-4b82-bdce-3f4a5b6c7d8e";

// The package's issue messages of a failed read, in order.
export function messages(schema, value) {
  const read = schema.safeParse(value);
  assert.equal(read.success, false, "expected the read to fail");
  return read.error.issues.map((issue) => issue.message);
}

export function issuesOf(schema, value) {
  const read = schema.safeParse(value);
  return read.success ? [] : read.error.issues.map((i) => ({ path: i.path, message: i.message }));
}

export function accepts(schema, value) {
  const read = schema.safeParse(value);
  if (!read.success) assert.fail(`refused: ${JSON.stringify(read.error.issues)}`);
  return read.data;
}

export function refuses(schema, value) {
  assert.equal(schema.safeParse(value).success, false, `accepted ${JSON.stringify(value).slice(0, 200)}`);
}

export const astral = (n) => "😀".repeat(n);
