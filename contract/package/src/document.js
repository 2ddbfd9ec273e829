// The JSON Schema document the native shell compiles in (contract.json), produced from the
// package's own schemas, so that the two cannot drift apart.
//
// Invariants of the document: 32 self-contained draft-07 definitions in a fixed order, no
// "$ref", every object closed; it describes shapes only (the package's cross-member
// refinements are not in it). Text: two-space indentation, a final line break.
import { z } from "zod";
import * as contract from "./index.js";

export const DEFINITION_NAMES = Object.freeze([
  "Platform",
  "Channel",
  "Media",
  "PostContent",
  "LocalDateTime",
  "SendTime",
  "PostState",
  "PostEvent",
  "PlatformError",
  "PublishResult",
  "DeleteResult",
  "LookupResult",
  "PostStats",
  "AccountStats",
  "Draft",
  "DraftRecord",
  "DailyAccountStats",
  "DailyPostStats",
  "BackupEnvelope",
  "BackupContent",
  "DataExportServer",
  "DataExport",
  "ClaudeStatus",
  "LogoSettings",
  "LibraryImage",
  "AppUpdateCheck",
  "AppUpdateProgress",
  "CalendarEntry",
  "CalendarEntries",
  "CalendarOwner",
  "AppleCalendarStatus",
  "AppleCalendarSyncResult",
]);

const DRAFT_07 = "http://json-schema.org/draft-07/schema#";

// The order in which the document writes the keywords of one schema object. zod writes a few
// of them in another order (an array's bounds before its type, a default first); keywords not
// listed keep their place after the listed ones.
const KEYWORD_ORDER = [
  "$schema",
  "type",
  "format",
  "contentEncoding",
  "const",
  "enum",
  "title",
  "minLength",
  "maxLength",
  "pattern",
  "exclusiveMinimum",
  "minimum",
  "maximum",
  "items",
  "minItems",
  "maxItems",
  "properties",
  "required",
  "additionalProperties",
  "anyOf",
  "oneOf",
  "default",
];

// zod writes a nullable plain type as a type list; the document spells every "value or null" as
// anyOf of the schema and {"type": "null"}.
function nullAsAnyOf(value) {
  if (!Array.isArray(value.type) || value.type.length !== 2 || value.type[1] !== "null") return value;
  const { type, default: fallback, ...rest } = value;
  const spelled = { anyOf: [{ type: type[0], ...rest }, { type: "null" }] };
  return fallback === undefined ? spelled : { ...spelled, default: fallback };
}

function canonical(input) {
  if (Array.isArray(input)) return input.map(canonical);
  if (input === null || typeof input !== "object") return input;
  const value = nullAsAnyOf(input);
  const keys = Object.keys(value);
  const ranked = (key) => {
    const i = KEYWORD_ORDER.indexOf(key);
    return i === -1 ? KEYWORD_ORDER.length : i;
  };
  const ordered = [...keys].sort((a, b) => ranked(a) - ranked(b) || keys.indexOf(a) - keys.indexOf(b));
  const out = {};
  for (const key of ordered) {
    // Member names under "properties" are data, not keywords: keep their order.
    out[key] = key === "properties" ? mapValues(value[key], canonical) : canonical(value[key]);
  }
  return out;
}

function mapValues(object, fn) {
  const out = {};
  for (const [key, v] of Object.entries(object)) out[key] = fn(v);
  return out;
}

export function definitionSchema(name) {
  const schema = contract[name];
  if (schema === undefined) throw new Error(`no schema named ${name}`);
  const json = z.toJSONSchema(schema, { target: "draft-07", io: "output", unrepresentable: "throw" });
  return canonical({ $schema: DRAFT_07, ...json });
}

export function contractDocument() {
  const definitions = {};
  for (const name of DEFINITION_NAMES) definitions[name] = definitionSchema(name);
  return { $schema: DRAFT_07, definitions };
}

export function contractDocumentText() {
  return `${JSON.stringify(contractDocument(), null, 2)}\n`;
}
