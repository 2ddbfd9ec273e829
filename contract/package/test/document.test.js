import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { DEFINITION_NAMES, contractDocument, contractDocumentText } from "../src/document.js";

const documentPath = new URL("../../contract.json", import.meta.url);

test("the package's schemas describe contract.json byte for byte", () => {
  const stored = readFileSync(documentPath, "utf8");
  const built = contractDocumentText();
  if (built !== stored) {
    const a = built.split("\n");
    const b = stored.split("\n");
    const line = a.findIndex((text, i) => text !== b[i]);
    assert.fail(
      `contract.json differs from the package's schemas at line ${line + 1}:\n  package:  ${a[line]}\n  document: ${b[line]}\n` +
        "(npm run contract:write rewrites it from the package)",
    );
  }
});

test("the document's forms", () => {
  const doc = contractDocument();
  assert.deepEqual(Object.keys(doc), ["$schema", "definitions"]);
  assert.deepEqual(Object.keys(doc.definitions), [...DEFINITION_NAMES]);
  assert.equal(DEFINITION_NAMES.length, 32);
  const text = contractDocumentText();
  assert.ok(!text.includes('"$ref"'), "no $ref anywhere");
  const visit = (schema, where) => {
    if (Array.isArray(schema)) return schema.forEach((s, i) => visit(s, `${where}[${i}]`));
    if (schema === null || typeof schema !== "object") return;
    if (schema.type === "object") {
      assert.equal(schema.additionalProperties, false, `${where} is closed`);
      const names = Object.keys(schema.properties ?? {});
      assert.deepEqual(schema.required, names.filter((n) => schema.required.includes(n)), `${where}: required in member order`);
    }
    assert.ok(!Array.isArray(schema.type), `${where}: null is spelled with anyOf`);
    for (const [key, value] of Object.entries(schema)) {
      if (key === "properties") for (const [name, member] of Object.entries(value)) visit(member, `${where}.${name}`);
      else visit(value, `${where}.${key}`);
    }
  };
  for (const [name, schema] of Object.entries(doc.definitions)) {
    assert.equal(schema.$schema, "http://json-schema.org/draft-07/schema#", name);
    visit(schema, name);
  }
  const delays = doc.definitions.Draft.properties.variants.items.properties.reshares.items.properties.delayMinutes.enum;
  assert.deepEqual(delays, [0, 15, 60, 180, 1440], "the path the native shell reads the reshare delays from");
});
