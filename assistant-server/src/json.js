// JSON texts written without JSON.stringify where a value is shown to need no escapes: Node 20's
// JSON.stringify copies a string a character at a time (about 2.5 ns each), while a string that
// needs no escape can be written as it stands between quotation marks.
//
// Invariant: every text these functions return is byte for byte JSON.stringify's for the same
// value; where that cannot be shown they return null and the caller uses JSON.stringify.

// Whether every string of a value that JSON.parse read from `text` is written by JSON.stringify
// as it stands: the text holds no backslash (so no string holds an escape: no quotation mark, no
// backslash, no control character, which JSON only carries escaped) and no lone surrogate.
export const escapeFreeText = (text) => !text.includes("\\") && text.isWellFormed();

const isPlainObject = (value) => {
  const proto = Object.getPrototypeOf(value);
  return (proto === Object.prototype || proto === null) && typeof value.toJSON !== "function";
};

// JSON.stringify(value) for a value that is, member for member and in its own order of members,
// made of the very strings, numbers, booleans and nulls of `source`, a value JSON.parse read from
// an escape-free text (escapeFreeText), together with that text's string form without its outer
// quotation marks: [json, inner], where `"${inner}"` is JSON.stringify(json). No string of the
// source holds a quotation mark or a backslash, so the string form is the text with the quotation
// marks of its names and strings escaped, and both are written in the same walk. Null for a value
// that is not so made (a member the source does not have, a string, number or other value that is
// not the source's, an object of a class, an array of another length, a number that is not finite).
export function sourcedJson(value, source) {
  switch (typeof value) {
    case "string":
      return value === source ? [`"${value}"`, `\\"${value}\\"`] : null;
    case "number": {
      if (value !== source || !Number.isFinite(value)) return null;
      const text = String(value);
      return [text, text];
    }
    case "boolean":
      return value === source ? (value ? TRUE : FALSE) : null;
    case "object":
      break;
    default:
      return null;
  }
  if (value === null) return source === null ? NULL : null;
  if (source === null || typeof source !== "object") return null;
  if (Array.isArray(value)) {
    if (!Array.isArray(source) || source.length !== value.length || typeof value.toJSON === "function") return null;
    let json = "[";
    let inner = "[";
    for (let i = 0; i < value.length; i += 1) {
      const item = sourcedJson(value[i], source[i]);
      if (item === null) return null;
      json += i === 0 ? item[0] : `,${item[0]}`;
      inner += i === 0 ? item[1] : `,${item[1]}`;
    }
    return [`${json}]`, `${inner}]`];
  }
  if (Array.isArray(source) || !isPlainObject(value)) return null;
  let json = "{";
  let inner = "{";
  for (const key of Object.keys(value)) {
    // The key is one of the source's own, so it needs no escape either.
    if (!Object.hasOwn(source, key)) return null;
    const member = sourcedJson(value[key], source[key]);
    if (member === null) return null;
    const comma = json.length === 1 ? "" : ",";
    json += `${comma}"${key}":${member[0]}`;
    inner += `${comma}\\"${key}\\":${member[1]}`;
  }
  return [`${json}}`, `${inner}}`];
}

const TRUE = ["true", "true"];
const FALSE = ["false", "false"];
const NULL = ["null", "null"];
