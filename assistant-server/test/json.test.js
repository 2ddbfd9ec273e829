// JSON texts written from a bridge answer's own values: byte for byte JSON.stringify's wherever
// they are written, and refused (null, so that JSON.stringify writes them) wherever a string
// might need an escape or a value is not the answer's own.
import assert from "node:assert/strict";
import { test } from "node:test";
import { escapeFreeText, sourcedJson } from "../src/json.js";

test("an answer text is escape-free only without a backslash and without a lone surrogate", () => {
  const cases = [
    ['{"a":"Hallo über dem See"}', true],
    ['{"a":"\u{1F600} \u2028 \u2029 \u007f"}', true],
    ['{"a":[1,-0,1.5e300,1e400,true,null]}', true],
    ['{"a":"\\"zitiert\\""}', false],
    ['{"a":"\\\\"}', false],
    ['{"a":"\\n"}', false],
    ['{"a":"\\u00fc"}', false],
    ['{"a":"\\/"}', false],
    ['{"a":"\\ud800"}', false],
    ['{"a":"\ud800"}', false],
    ['{"a":"\udfff\ud83d"}', false],
  ];
  for (const [text, expected] of cases) assert.equal(escapeFreeText(text), expected, text);
});

test("a value made of an escape-free answer's own values is written as JSON.stringify writes it", () => {
  const texts = [
    '{"id":"x","text":"Ein Absatz über das Wochenende","media":[],"variants":[{"channelId":"c","text":"\u{1F600}\u2028"}]}',
    '[1,-0,0.1,5e-324,1e21,123456789012345680000,1.7976931348623157e308,-2.5,0]',
    '{"a":{"b":{"c":[[],{},[null,true,false]]}},"":"leer","10":"zehn","2":"zwei","__proto__":"x"}',
    '"nur ein Text"',
    "[]",
    "{}",
  ];
  for (const text of texts) {
    assert.equal(escapeFreeText(text), true, text);
    const source = JSON.parse(text);
    // The text and its string form, without its outer quotation marks.
    const written = (value) => [JSON.stringify(value), JSON.stringify(JSON.stringify(value)).slice(1, -1)];
    assert.deepEqual(sourcedJson(source, source), written(source), text);
    // A copy with the same values in another order of members is written in its own order.
    if (source !== null && typeof source === "object" && !Array.isArray(source)) {
      const reversed = Object.fromEntries(Object.entries(source).reverse());
      assert.deepEqual(sourcedJson(reversed, source), written(reversed), text);
    }
  }
});

test("a value that is not made of the answer's own values is left to JSON.stringify", () => {
  const source = JSON.parse('{"text":" Hallo ","n":1e400,"list":[1,2],"when":"2026-01-01T00:00:00Z","o":{"a":1}}');
  class Copy {
    constructor() {
      this.text = source.text;
    }
  }
  const cases = [
    ["a trimmed text", { text: "Hallo" }],
    ["a member the source does not have", { text: source.text, more: source.text }],
    ["a number that is not finite", { n: source.n }],
    ["a list of another length", { list: [1] }],
    ["a list in place of an object", { o: [1] }],
    ["an object in place of a list", { list: { 0: 1, 1: 2 } }],
    ["a value left out", { text: undefined }],
    ["a function", { text: () => "x" }],
    ["an object of a class", new Copy()],
    ["a date", { when: new Date(source.when) }],
    ["toJSON", { text: source.text, toJSON: () => "x" }],
    ["a list with toJSON", { list: Object.assign([1, 2], { toJSON: () => "x" }) }],
    ["a string in place of a number", { n: "1e400" }],
    ["null in place of an object", { o: null }],
  ];
  for (const [name, value] of cases) assert.equal(sourcedJson(value, source), null, name);
});
