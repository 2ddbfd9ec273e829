#!/usr/bin/env python3
"""Generates the native contract types from contract.json.

Usage: generate.py CONTRACT_JSON NATIVE_JSON OUT_DIR

Writes OUT_DIR/contract/contract_types.h, OUT_DIR/contract/contract_types.cpp,
OUT_DIR/contract/contract_document.cpp (the document's text compiled in) and
OUT_DIR/contract/contract_written.{h,cpp} (the written-form checks over simdjson values).

The generator understands exactly the JSON Schema keywords the document uses and refuses any
other, so that a change of the document cannot silently produce wrong code. What the document
cannot say (integer kinds, the origin union's departures) comes from NATIVE_JSON.
"""
import fnmatch
import json
import os
import re
import sys

KNOWN_KEYWORDS = {
    "$schema", "type", "properties", "required", "additionalProperties", "items", "minItems",
    "maxItems", "default", "format", "pattern", "minLength", "maxLength", "enum", "const", "title",
    "anyOf", "oneOf", "minimum", "maximum", "exclusiveMinimum", "contentEncoding",
}
KNOWN_FORMATS = {"uuid", "date-time", "date", "uri", "email", "base64"}
CPP_KEYWORDS = {"default", "delete", "new", "class", "public", "private", "template", "this",
                "union", "struct", "enum", "namespace", "operator", "switch", "case", "int",
                "char", "bool", "true", "false", "const", "auto", "register", "signed"}
MAX_SAFE = 9007199254740991


class GenError(Exception):
    pass


def check_keywords(schema, where):
    if not isinstance(schema, dict):
        raise GenError(f"{where}: a schema must be an object")
    for key in schema:
        if key not in KNOWN_KEYWORDS:
            raise GenError(f"{where}: unknown schema keyword {key!r}")
    if "format" in schema and schema["format"] not in KNOWN_FORMATS:
        raise GenError(f"{where}: unknown format {schema['format']!r}")
    if "additionalProperties" in schema and schema["additionalProperties"] is not False:
        raise GenError(f"{where}: objects must be closed")


def check_tree(schema, where):
    check_keywords(schema, where)
    for key in ("anyOf", "oneOf"):
        for i, alt in enumerate(schema.get(key, [])):
            check_tree(alt, f"{where}/{key}/{i}")
    for name, sub in schema.get("properties", {}).items():
        check_tree(sub, f"{where}/{name}")
    if "items" in schema:
        check_tree(schema["items"], f"{where}/items")


def upper_first(name):
    return name[:1].upper() + name[1:]


def camel(value):
    parts = [p for p in re.split(r"[^0-9A-Za-z]+", value) if p]
    out = "".join(p[:1].upper() + p[1:].lower() if p.isupper() or p.islower() else upper_first(p)
                  for p in parts)
    if not out or out[0].isdigit():
        out = "V" + out
    return out


def field_name(name):
    return name + "_" if name in CPP_KEYWORDS else name


def cstr(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\%03o" % ord(ch))
        elif ord(ch) > 0x7F:
            out.append("".join("\\%03o" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def canonical_literal(text):
    """The canonical writer's string literal for `text` (append_json_string)."""
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    out = []
    for ch in text:
        if ch in short:
            out.append(short[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


# ---------------------------------------------------------------------------------------------
# Model


class Node:
    nullable = False


class Scalar(Node):
    def __init__(self, kind, **kw):
        self.kind = kind  # text uuid timestamp date bool f64 f64in int
        self.__dict__.update(kw)


class Enum(Node):
    def __init__(self, name, values):
        self.name = name
        self.values = values


class List(Node):
    def __init__(self, elem):
        self.elem = elem


class Nullable(Node):
    nullable = True

    def __init__(self, inner):
        self.inner = inner


class Record(Node):
    def __init__(self, name, members, skip_key=None, variant_of=None, variant_name=None):
        self.name = name
        self.members = members  # list of (json name, node, presence), byte order
        self.skip_key = skip_key
        self.variant_of = variant_of
        self.variant_name = variant_name


class Union(Node):
    def __init__(self, name, tag, variants):
        self.name = name
        self.tag = tag
        self.variants = variants  # list of (tag value, Record)


class Origin(Node):
    def __init__(self, name, tag, content, tags, app):
        self.name = name
        self.tag = tag
        self.content = content
        self.tags = tags
        self.app = app  # Scalar text node of the content


class Builder:
    def __init__(self, native):
        self.native = native
        self.enums = {}  # name -> values
        self.records = []  # in dependency order (inner first)
        self.patterns = []

    def pattern_id(self, source):
        if source not in self.patterns:
            self.patterns.append(source)
        return self.patterns.index(source)

    def int_kind(self, record, member, schema, where):
        for pat, kind in self.native["integerKinds"]["overrides"].items():
            if fnmatch.fnmatchcase(f"{record}.{member}", pat):
                return kind
        forms = self.native["integerKinds"]["byForm"]
        if schema.get("exclusiveMinimum") == 0 and schema.get("maximum") == MAX_SAFE:
            return forms["positive"]
        if schema.get("minimum") == 0 and schema.get("maximum") == MAX_SAFE:
            return forms["nonNegative"]
        if schema.get("minimum") == -MAX_SAFE and schema.get("maximum") == MAX_SAFE:
            return forms["signed"]
        raise GenError(f"{where}: bounded integer without a native kind in the side file")

    def enum(self, name, values, where):
        if any(not isinstance(v, str) for v in values):
            raise GenError(f"{where}: text lists only")
        if name in self.enums and self.enums[name] != values:
            raise GenError(f"{where}: enumeration {name} with two value lists")
        self.enums[name] = values
        return Enum(name, values)

    def node(self, schema, name, record, member, where):
        """A node for `schema`; `name` is the type name an object or list here would get."""
        check_keywords(schema, where)
        if "anyOf" in schema:
            alts = schema["anyOf"]
            if set(schema) - {"anyOf", "default"}:
                raise GenError(f"{where}: anyOf with sibling keywords")
            nulls = [a for a in alts if a == {"type": "null"}]
            rest = [a for a in alts if a != {"type": "null"}]
            if nulls and len(rest) == 1:
                return Nullable(self.node(rest[0], name, record, member, where + "/anyOf"))
            if not nulls and all(a.get("type") == "string" and "enum" in a for a in rest):
                for a in rest:
                    check_keywords(a, where + "/anyOf")
                values = [v for a in rest for v in a["enum"]]
                return self.enum(name, values, where)
            raise GenError(f"{where}: unsupported anyOf")
        if "oneOf" in schema:
            if len(schema) != 1:
                raise GenError(f"{where}: oneOf with sibling keywords")
            return self.union(schema["oneOf"], name, where)
        t = schema.get("type")
        if t == "string":
            if "enum" in schema:
                return self.enum(schema.get("title", name), schema["enum"], where)
            if "const" in schema:
                return Scalar("text", min=None, max=None, pattern=None)
            fmt = schema.get("format")
            if fmt == "uuid":
                return Scalar("uuid")
            if fmt == "date-time":
                return Scalar("timestamp")
            if fmt == "date":
                return Scalar("date")
            pat = schema.get("pattern")
            return Scalar("text", min=schema.get("minLength"), max=schema.get("maxLength"),
                          pattern=None if pat is None else self.pattern_id(pat))
        if t == "boolean":
            return Scalar("bool")
        if t == "number":
            if "enum" in schema:
                return Scalar("f64in", values=schema["enum"])
            return Scalar("f64")
        if t == "integer":
            if "const" in schema:
                raise GenError(f"{where}: integer const")
            return Scalar("int", int_kind=self.int_kind(record, member, schema, where))
        if t == "array":
            return List(self.node(schema["items"], name + "Item", record, member, where + "/items"))
        if t == "object":
            return self.record(schema, name, where)
        raise GenError(f"{where}: unsupported type {t!r}")

    def members_of(self, schema, name, where, skip_key=None):
        props = schema.get("properties", {})
        required = schema.get("required", [])
        members = []
        for key in sorted(props, key=lambda k: k.encode("utf-8")):
            if key == skip_key:
                continue
            sub = props[key]
            node = self.node(sub, name + upper_first(key), name, key, f"{where}/{key}")
            if key in required:
                presence = "required_nullable" if node.nullable else "required"
            elif isinstance(node, List):
                presence = "optional_list"
            else:
                presence = "optional"
                if isinstance(node, Nullable):
                    node = node.inner
            members.append((key, node, presence))
        return members

    def record(self, schema, name, where):
        if schema.get("type") != "object":
            raise GenError(f"{where}: not an object")
        rec = Record(name, self.members_of(schema, name, where))
        if not rec.members:
            raise GenError(f"{where}: an object without members has no native type")
        self.records.append(rec)
        return rec

    def union(self, alts, name, where):
        tag = None
        for cand in ("kind", "ok", "status"):
            if all(cand in a.get("properties", {}) and "const" in a["properties"][cand] for a in alts):
                tag = cand
                break
        if tag is None:
            raise GenError(f"{where}: oneOf without a tag member")
        values = [a["properties"][tag]["const"] for a in alts]
        adj = self.native["adjacentlyTaggedUnion"]
        if tag == adj["tag"] and values == adj["tags"]:
            app = None
            for a in alts:
                check_keywords(a, where)
                props = a["properties"]
                if adj["content"] in props:
                    app = self.node(props[adj["content"]], name, name, adj["content"], where)
            return Origin(name, tag, adj["content"], values, app)
        if any(not isinstance(v, str) for v in values):
            raise GenError(f"{where}: only text tags are supported natively")
        variants = []
        for a, value in zip(alts, values):
            check_keywords(a, where)
            vname = camel(value)
            rec = Record(f"{name}::{vname}", self.members_of(a, name + vname, where, skip_key=tag),
                         skip_key=tag, variant_of=name, variant_name=vname)
            variants.append((value, rec))
        u = Union(name, tag, variants)
        self.records.append(u)
        return u


# ---------------------------------------------------------------------------------------------
# C++ emission


def cpp_type(node):
    if isinstance(node, Scalar):
        return {
            "text": "std::string", "uuid": "Uuid", "timestamp": "Timestamp", "date": "Date",
            "bool": "bool", "f64": "double", "f64in": "double",
        }.get(node.kind) or {
            "nonzero_u64": "std::uint64_t", "u64": "std::uint64_t", "i64": "std::int64_t",
            "nonzero_u32": "std::uint32_t", "u32": "std::uint32_t",
        }[node.int_kind]
    if isinstance(node, Enum):
        return node.name
    if isinstance(node, List):
        return f"std::vector<{cpp_type(node.elem)}>"
    if isinstance(node, Nullable):
        return f"std::optional<{cpp_type(node.inner)}>"
    if isinstance(node, (Record, Union, Origin)):
        return node.name
    raise GenError("no type")


class Emitter:
    def __init__(self, builder):
        self.b = builder
        self.lambda_id = 0

    def limit(self, v):
        return "std::nullopt" if v is None else f"std::uint64_t{{{v}}}"

    def read_expr(self, node, v, ic):
        """A C++ expression giving ReadResult<cpp_type(node)> for the JSON value `v`."""
        icx = "true" if ic else "false"
        if isinstance(node, Scalar):
            k = node.kind
            if k == "text":
                pat = "nullptr" if node.pattern is None else f"&pattern_{node.pattern}()"
                if node.min is None and node.max is None and node.pattern is None:
                    return f"read_string({v}, {icx})"
                return f"read_text({v}, {self.limit(node.min)}, {self.limit(node.max)}, {pat}, {icx})"
            if k == "uuid":
                return f"read_uuid({v}, {icx})"
            if k == "timestamp":
                return f"read_timestamp({v}, {icx})"
            if k == "date":
                return f"read_date({v}, {icx})"
            if k == "bool":
                return f"read_bool({v}, {icx})"
            if k == "f64":
                return f"read_f64({v}, {icx})"
            if k == "f64in":
                vals = ", ".join(repr(float(x)) for x in node.values)
                return f"read_f64_in({v}, std::span<const double>(std::array<double, {len(node.values)}>{{{vals}}}), {icx})"
            if k == "int":
                fn = {"nonzero_u64": "nonzero_u64_from_json", "u64": "read_u64", "i64": "read_i64",
                      "nonzero_u32": "read_nonzero_u32", "u32": "read_u32"}[node.int_kind]
                return f"{fn}({v}, {icx})"
        if isinstance(node, Enum):
            return f"read_enum_value<{node.name}>({v}, k{node.name}Names, {icx})"
        if isinstance(node, List):
            inner = self.read_expr(node.elem, "e", ic)
            return f"read_list({v}, [](const Json& e) {{ return {inner}; }}, {icx})"
        if isinstance(node, Nullable):
            inner = self.read_expr(node.inner, "e", ic)
            return f"read_nullable({v}, [](const Json& e) {{ return {inner}; }})"
        if isinstance(node, (Record, Union, Origin)):
            return f"read<{node.name}>({v})"
        raise GenError("no reader")

    def write_expr(self, node, x):
        if isinstance(node, Scalar):
            k = node.kind
            if k in ("uuid", "timestamp", "date"):
                return f"Json({x}.to_string())"
            if k in ("f64", "f64in"):
                return f"number_value({x})"
            return f"Json({x})"
        if isinstance(node, Enum):
            return f"Json(std::string(to_string({x})))"
        if isinstance(node, List):
            inner = self.write_expr(node.elem, "e")
            return f"write_list({x}, [](const auto& e) {{ return {inner}; }})"
        if isinstance(node, Nullable):
            inner = self.write_expr(node.inner, f"(*{x})")
            return f"({x} ? {inner} : Json(nullptr))"
        return f"write({x})"

    # -- declarations

    def struct_decl(self, rec, indent=""):
        lines = [f"{indent}struct {rec.name.replace('::', '')} {{"]
        for key, node, presence in rec.members:
            t = cpp_type(node)
            if presence == "optional":
                t = f"std::optional<{t}>"
            init = ""
            if presence == "optional":
                pass
            elif isinstance(node, Scalar) and node.kind in ("bool",):
                init = " = false"
            elif isinstance(node, Scalar) and node.kind in ("f64", "f64in"):
                init = " = 0"
            elif isinstance(node, Scalar) and node.kind == "int":
                init = " = 0"
            elif isinstance(node, Enum) and presence in ("required",):
                init = "{}"
            lines.append(f"{indent}  {t} {field_name(key)}{init};")
        lines.append(f"{indent}}};")
        return lines

    def header(self):
        out = []
        for name, values in self.b.enums.items():
            ids = [camel(v) for v in values]
            if len(set(ids)) != len(ids):
                raise GenError(f"enumeration {name}: values collide as identifiers")
            out.append(f"enum class {name} : std::uint8_t {{ {', '.join(ids)} }};")
            out.append(f"std::string_view to_string({name} value);")
            out.append("")
        for rec in self.b.records:
            out.extend(self.decl(rec))
            out.append("")
        return out

    def decl(self, node):
        if isinstance(node, Origin):
            return []
        if isinstance(node, Union):
            lines = []
            for _, rec in node.variants:
                lines.extend(self.struct_decl(rec))
            lines.append(f"struct {node.name} {{")
            for _, rec in node.variants:
                lines.append(f"  using {rec.variant_name} = {rec.name.replace('::', '')};")
            lines.append(f"  std::variant<{', '.join(r.variant_name for _, r in node.variants)}> value;")
            lines.append("};")
            lines.append(f"template <> ReadResult<{node.name}> read<{node.name}>(const Json& v);")
            lines.append(f"Json write(const {node.name}& x);")
            return lines
        lines = self.struct_decl(node)
        lines.append(f"template <> ReadResult<{node.name}> read<{node.name}>(const Json& v);")
        lines.append(f"Json write(const {node.name}& x);")
        return lines

    def origin_decls(self):
        out = []
        for o in self.origins():
            out.append(f"struct {o.name} {{")
            out.append("  struct Self_ {};")
            out.append(f"  struct Assistant {{ std::string {o.content}; }};")
            out.append("  std::variant<Self_, Assistant> value;")
            out.append("};")
            out.append(f"template <> ReadResult<{o.name}> read<{o.name}>(const Json& v);")
            out.append(f"Json write(const {o.name}& x);")
            out.append("")
        return out

    def origins(self):
        seen = {}

        def walk(node):
            if isinstance(node, Origin):
                seen[node.name] = node
            elif isinstance(node, List):
                walk(node.elem)
            elif isinstance(node, Nullable):
                walk(node.inner)
            elif isinstance(node, Record):
                for _, n, _ in node.members:
                    walk(n)
            elif isinstance(node, Union):
                for _, r in node.variants:
                    walk(r)
        for r in self.b.records:
            walk(r)
        return list(seen.values())

    # -- definitions

    def names_array(self, cname, names):
        items = ", ".join(cstr(n) for n in names)
        return f"constexpr std::string_view {cname}[] = {{{items}}};"

    def record_reader_body(self, rec, ic, type_label, count_label, result_type):
        """Lines reading `v` (object) or `v` from index `off` (array) into `out`."""
        names = [k for k, _, _ in rec.members]
        n = len(names)
        lines = []
        cname = "kNames_" + rec.name.replace("::", "_")
        lines.append(f"ReadResult<{result_type}> read_object_{rec.name.replace('::', '_')}(const Json& v) {{")
        lines.append(f"  {result_type} out;")
        if n:
            lines.append(f"  bool seen[{n}] = {{}};")
        lines.append("  for (const auto& [key, value] : v.items()) {")
        if rec.skip_key:
            lines.append(f"    if (key == {cstr(rec.skip_key)}) continue;")
        lines.append(f"    auto idx = field_from_str(key, {cname});")
        lines.append("    if (!idx) return Err(std::move(idx).error());")
        if n:
            lines.append("    seen[*idx] = true;")
            lines.append("    switch (*idx) {")
            for i, (key, node, presence) in enumerate(rec.members):
                lines.append(f"      case {i}: {{")
                fld = field_name(key)
                if presence == "optional":
                    lines.append("        if (value.is_null()) break;")
                lines.append(f"        auto r = {self.read_expr(node, 'value', ic)};")
                lines.append("        if (!r) return Err(std::move(r).error());")
                lines.append(f"        out.{fld} = std::move(*r);")
                lines.append("        break;")
                lines.append("      }")
            lines.append("    }")
        lines.append("  }")
        for i, (key, node, presence) in enumerate(rec.members):
            if presence in ("required", "required_nullable"):
                lines.append(f"  if (!seen[{i}]) return Err(missing_field({cstr(key)}));")
        lines.append("  return out;")
        lines.append("}")
        lines.append("")
        lines.append(f"ReadResult<{result_type}> read_array_{rec.name.replace('::', '_')}(const Json& v, std::size_t off) {{")
        lines.append(f"  {result_type} out;")
        lines.append("  const std::size_t n = v.size() - off;")
        lines.append(f"  if (n > {n}) return Err(too_many_elements(v.size()));")
        for i, (key, node, presence) in enumerate(rec.members):
            fld = field_name(key)
            lines.append("  {")
            if presence == "optional_list":
                lines.append(f"    if ({i} < n) {{")
            else:
                lines.append(f"    if ({i} >= n) return Err(invalid_length({i}, {cstr(count_label)}));")
                lines.append("    {")
            lines.append(f"      const Json& value = v[off + {i}];")
            if presence == "optional":
                lines.append("      if (!value.is_null()) {")
            else:
                lines.append("      {")
            lines.append(f"        auto r = {self.read_expr(node, 'value', ic)};")
            lines.append("        if (!r) return Err(std::move(r).error());")
            lines.append(f"        out.{fld} = std::move(*r);")
            lines.append("      }")
            lines.append("    }")
            lines.append("  }")
        lines.append("  return out;")
        lines.append("}")
        lines.append("")
        return lines

    def record_writer_body(self, rec, result_type):
        lines = []
        lines.append(f"void write_members(const {result_type}& x, Json& o) {{")
        if not rec.members:
            lines.append("  (void)x; (void)o;")
        for key, node, presence in rec.members:
            fld = f"x.{field_name(key)}"
            if presence == "required":
                lines.append(f"  o[{cstr(key)}] = {self.write_expr(node, fld)};")
            elif presence == "required_nullable":
                lines.append(f"  o[{cstr(key)}] = {self.write_expr(node, fld)};")
            elif presence == "optional":
                lines.append(f"  if ({fld}) o[{cstr(key)}] = {self.write_expr(node, '(*' + fld + ')')};")
            elif presence == "optional_list":
                lines.append(f"  if (!{fld}.empty()) o[{cstr(key)}] = {self.write_expr(node, fld)};")
        lines.append("}")
        lines.append("")
        return lines

    def pattern_functions(self):
        out = []
        for i, p in enumerate(self.b.patterns):
            out.append(f"const Pattern& pattern_{i}() {{")
            out.append(f"  static const Pattern& p = pattern({cstr(p)});")
            out.append("  return p;")
            out.append("}")
        return out

    def enum_names_arrays(self):
        return [self.names_array(f"k{name}Names", values) for name, values in self.b.enums.items()]

    def member_names_arrays(self):
        """The key list of every record and variant, and the tag list of every union."""
        out = []
        for rec in self.b.records:
            recs = [r for _, r in rec.variants] if isinstance(rec, Union) else [rec]
            for r in recs:
                out.append(self.names_array("kNames_" + r.name.replace("::", "_"), [k for k, _, _ in r.members]))
            if isinstance(rec, Union):
                out.append(self.names_array(f"kTags_{rec.name}", [t for t, _ in rec.variants]))
        for o in self.origins():
            out.append(self.names_array(f"kTags_{o.name}", o.tags))
        return out

    def source(self):
        out = self.pattern_functions()
        out.append("")
        out.extend(self.enum_names_arrays())
        out.append("")
        out.append("template <class E, std::size_t N>")
        out.append("ReadResult<E> read_enum_value(const Json& v, const std::string_view (&names)[N], bool ic) {")
        out.append("  auto r = read_enum(v, std::span<const std::string_view>(names, N), ic);")
        out.append("  if (!r) return Err(std::move(r).error());")
        out.append("  return static_cast<E>(*r);")
        out.append("}")
        out.append("")
        out.append("template <class T, class F>")
        out.append("Json write_list(const std::vector<T>& list, F&& write_element) {")
        out.append("  Json a = Json::array();")
        out.append("  for (const auto& e : list) a.push_back(write_element(e));")
        out.append("  return a;")
        out.append("}")
        out.append("")
        out.append("}  // namespace")
        out.append("")
        for name, values in self.b.enums.items():
            out.append(f"std::string_view to_string({name} value) {{ return k{name}Names[static_cast<std::size_t>(value)]; }}")
        out.append("")
        # Names arrays for every record and variant.
        out.append("namespace {")
        out.extend(self.member_names_arrays())
        out.append("}  // namespace")
        out.append("")
        # Forward declarations are in the header; definitions follow.
        for rec in self.b.records:
            if isinstance(rec, Union):
                out.extend(self.union_source(rec))
            else:
                out.extend(self.record_source(rec))
        for o in self.origins():
            out.extend(self.origin_source(o))
        return out

    def record_source(self, rec):
        out = ["namespace {"]
        out.extend(self.record_reader_body(rec, False, f"struct {rec.name}",
                                           f"struct {rec.name} with {len(rec.members)} elements", rec.name))
        out.extend(self.record_writer_body(rec, rec.name))
        out.append("}  // namespace")
        out.append("")
        out.append(f"template <> ReadResult<{rec.name}> read<{rec.name}>(const Json& v) {{")
        out.append(f"  if (v.is_object()) return read_object_{rec.name}(v);")
        out.append(f"  if (v.is_array()) return read_array_{rec.name}(v, 0);")
        out.append(f"  return Err(invalid_type(v, {cstr('struct ' + rec.name)}));")
        out.append("}")
        out.append("")
        out.append(f"Json write(const {rec.name}& x) {{")
        out.append("  Json o = Json::object();")
        out.append("  write_members(x, o);")
        out.append("  return o;")
        out.append("}")
        out.append("")
        return out

    def union_source(self, u):
        out = ["namespace {"]
        for tag, rec in u.variants:
            label = f"struct variant {u.name}::{rec.variant_name} with {len(rec.members)} elements"
            out.extend(self.record_reader_body(rec, True, "", label, rec.name))
            out.extend(self.record_writer_body(rec, rec.name))
        out.append("}  // namespace")
        out.append("")
        out.append(f"template <> ReadResult<{u.name}> read<{u.name}>(const Json& v) {{")
        out.append("  const Json* tag = nullptr;")
        out.append("  if (v.is_object()) {")
        out.append(f"    auto it = v.find({cstr(u.tag)});")
        out.append(f"    if (it == v.end()) return Err(missing_field({cstr(u.tag)}));")
        out.append("    tag = &*it;")
        out.append("  } else if (v.is_array()) {")
        out.append(f"    if (v.empty()) return Err(missing_field({cstr(u.tag)}));")
        out.append("    tag = &v[0];")
        out.append("  } else {")
        out.append(f"    return Err(invalid_type(v, {cstr('internally tagged enum ' + u.name)}));")
        out.append("  }")
        out.append("  if (!tag->is_string()) return Err(invalid_type(*tag, \"variant identifier\", true));")
        out.append(f"  auto idx = field_position(tag->get_ref<const std::string&>(), kTags_{u.name});")
        out.append(f"  if (!idx) return Err(unknown_variant(tag->get_ref<const std::string&>(), kTags_{u.name}));")
        out.append(f"  {u.name} out;")
        out.append("  switch (*idx) {")
        for i, (tag, rec) in enumerate(u.variants):
            fn = rec.name.replace("::", "_")
            out.append(f"    case {i}: {{")
            out.append(f"      auto r = v.is_object() ? read_object_{fn}(v) : read_array_{fn}(v, 1);")
            out.append("      if (!r) return Err(std::move(r).error());")
            out.append("      out.value = std::move(*r);")
            out.append("      break;")
            out.append("    }")
        out.append("  }")
        out.append("  return out;")
        out.append("}")
        out.append("")
        out.append(f"Json write(const {u.name}& x) {{")
        out.append("  Json o = Json::object();")
        out.append("  std::visit([&](const auto& variant) { write_members(variant, o); }, x.value);")
        out.append(f"  o[{cstr(u.tag)}] = std::string(kTags_{u.name}[x.value.index()]);")
        out.append("  return o;")
        out.append("}")
        out.append("")
        return out

    def origin_source(self, o):
        app = self.read_expr(o.app, "*app_value", False) if o.app else None
        # The app's limits are checked on the held text, after the kind is known.
        a = o.app
        pat = "nullptr" if a.pattern is None else f"&pattern_{a.pattern}()"
        check = f"check_text(s, {self.limit(a.min)}, {self.limit(a.max)}, {pat})"
        unit_expect = f"unit variant {o.name}::Self_"
        out = []
        out.append(f"namespace {{")
        out.append(f"ReadResult<{o.name}> origin_from_{o.name}(std::size_t kind, const Json* app_value, bool array_form) {{")
        out.append(f"  {o.name} out;")
        out.append("  if (kind == 0) {")
        out.append("    if (app_value != nullptr && !app_value->is_null())")
        out.append(f"      return Err(invalid_type(*app_value, array_form ? \"unit\" : {cstr(unit_expect)}));")
        out.append(f"    out.value = {o.name}::Self_{{}};")
        out.append("    return out;")
        out.append("  }")
        out.append(f"  if (app_value == nullptr) return Err(missing_field({cstr(o.content)}));")
        out.append("  auto text = read_string(*app_value);")
        out.append("  if (!text) return Err(std::move(text).error());")
        out.append("  const std::string& s = *text;")
        out.append(f"  auto ok = {check};")
        out.append("  if (!ok) return Err(std::move(ok).error());")
        out.append(f"  out.value = {o.name}::Assistant{{std::move(*text)}};")
        out.append("  return out;")
        out.append("}")
        out.append("}  // namespace")
        out.append("")
        out.append(f"template <> ReadResult<{o.name}> read<{o.name}>(const Json& v) {{")
        out.append("  if (v.is_object()) {")
        out.append("    const Json* app = nullptr;")
        out.append("    const Json* kind = nullptr;")
        out.append("    for (const auto& [key, value] : v.items()) {")
        out.append(f"      if (key == {cstr(o.content)}) app = &value;")
        out.append(f"      else if (key == {cstr(o.tag)}) kind = &value;")
        out.append("    }")
        out.append(f"    if (kind == nullptr) return Err(missing_field({cstr(o.tag)}));")
        out.append(f"    auto k = read_enum(*kind, kTags_{o.name});")
        out.append("    if (!k) return Err(std::move(k).error());")
        out.append(f"    return origin_from_{o.name}(*k, app, false);")
        out.append("  }")
        out.append("  if (v.is_array()) {")
        out.append(f"    if (v.size() < 2) return Err(invalid_length(v.size(), {cstr('adjacently tagged enum ' + o.name)}));")
        out.append("    if (v.size() > 2) return Err(too_many_elements(v.size()));")
        out.append(f"    auto k = read_enum(v[0], kTags_{o.name});")
        out.append("    if (!k) return Err(std::move(k).error());")
        out.append(f"    return origin_from_{o.name}(*k, &v[1], true);")
        out.append("  }")
        out.append(f"  return Err(invalid_type(v, {cstr('adjacently tagged enum ' + o.name)}));")
        out.append("}")
        out.append("")
        out.append(f"Json write(const {o.name}& x) {{")
        out.append("  Json o = Json::object();")
        out.append(f"  if (const auto* a = std::get_if<{o.name}::Assistant>(&x.value)) o[{cstr(o.content)}] = a->{o.content};")
        out.append(f"  o[{cstr(o.tag)}] = std::string(kTags_{o.name}[x.value.index()]);")
        out.append("  return o;")
        out.append("}")
        out.append("")
        return out


# ---------------------------------------------------------------------------------------------
# The written-form check: a second front-end of the same model over simdjson's parsed values.
# is_written_form<T>(v) is true only when read<T> accepts v and write() of the record gives v
# again as a JSON value (with the empty "media" lists the conform step puts back), so that a
# stored text in that form and canonical is already the conform step's answer. It never gives
# a reason: a caller that needs one reads the value through read<T>.


class WrittenEmitter:
    def __init__(self, builder, emitter):
        self.b = builder
        self.e = emitter

    def scalar_check(self, node):
        """The check of a scalar or enumeration node, shared by the checks over parsed values and
        over texts: its name in written_form.h / written_text.h and its arguments after the value."""
        if isinstance(node, Scalar):
            k = node.kind
            if k == "text":
                if node.min is None and node.max is None and node.pattern is None:
                    return "string", []
                pat = "nullptr" if node.pattern is None else f"&pattern_{node.pattern}()"
                return "text", [self.e.limit(node.min), self.e.limit(node.max), pat]
            if k in ("uuid", "timestamp", "date", "f64"):
                return k, []
            if k == "bool":
                return "boolean", []
            if k == "f64in":
                vals = ", ".join(repr(float(x)) for x in node.values)
                return "f64_in", [f"std::span<const double>(std::array<double, {len(node.values)}>{{{vals}}})"]
            if k == "int":
                return node.int_kind, []
        if isinstance(node, Enum):
            return "enumeration", [f"k{node.name}Names"]
        return None

    def expr(self, node, v):
        """A C++ bool expression: `v` (a simdjson element) is in the written form of `node`."""
        scalar = self.scalar_check(node)
        if scalar is not None:
            name, args = scalar
            return f"written::{name}({', '.join([v] + args)})"
        if isinstance(node, List):
            inner = self.expr(node.elem, "e")
            return f"written::list({v}, true, [](simdjson::dom::element e) {{ return {inner}; }})"
        if isinstance(node, Nullable):
            return f"({v}.is_null() || {self.expr(node.inner, v)})"
        if isinstance(node, (Record, Union, Origin)):
            return f"is_written_form<{node.name}>({v})"
        raise GenError("no written-form check")

    def member_expr(self, key, node, presence):
        if presence == "optional":
            return f"(!value.is_null() && {self.expr(node, 'value')})"
        if presence == "optional_list":
            # An empty optional list is left out when written; only "media" is put back.
            inner = self.expr(node.elem, "e")
            empty_ok = "true" if key == "media" else "false"
            return f"written::list(value, {empty_ok}, [](simdjson::dom::element e) {{ return {inner}; }})"
        return self.expr(node, "value")

    def record_body(self, rec):
        fn = rec.name.replace("::", "_")
        n = len(rec.members)
        out = [f"bool written_member_{fn}(std::size_t idx, simdjson::dom::element value) {{"]
        out.append("  switch (idx) {")
        for i, (key, node, presence) in enumerate(rec.members):
            out.append(f"    case {i}: return {self.member_expr(key, node, presence)};")
        out.append("  }")
        out.append("  (void)value;")
        out.append("  return false;")
        out.append("}")
        out.append("")
        out.append(f"bool written_object_{fn}(simdjson::dom::element v) {{")
        out.append("  simdjson::dom::object o;")
        out.append("  if (v.get_object().get(o) != simdjson::SUCCESS) return false;")
        if n:
            out.append(f"  bool seen[{n}] = {{}};")
        out.append("  for (simdjson::dom::key_value_pair field : o) {")
        if rec.skip_key:
            out.append(f"    if (field.key == {cstr(rec.skip_key)}) continue;")
        out.append(f"    auto idx = written::field(field.key, kNames_{fn});")
        if n:
            out.append("    if (!idx || seen[*idx]) return false;")
            out.append("    seen[*idx] = true;")
            out.append(f"    if (!written_member_{fn}(*idx, field.value)) return false;")
        else:
            out.append("    if (!idx) return false;")
        out.append("  }")
        for i, (key, node, presence) in enumerate(rec.members):
            if presence in ("required", "required_nullable"):
                out.append(f"  if (!seen[{i}]) return false;")
        out.append("  return true;")
        out.append("}")
        out.append("")
        return out

    def record_source(self, rec):
        out = ["namespace {"] + self.record_body(rec) + ["}  // namespace", ""]
        out.append(f"template <> bool is_written_form<{rec.name}>(simdjson::dom::element v) {{")
        out.append(f"  return written_object_{rec.name}(v);")
        out.append("}")
        out.append(f"template <> bool is_written_member<{rec.name}>(std::string_view key, simdjson::dom::element value) {{")
        out.append(f"  auto idx = written::field(key, kNames_{rec.name});")
        out.append(f"  return idx && written_member_{rec.name}(*idx, value);")
        out.append("}")
        out.append("")
        return out

    def union_source(self, u):
        out = ["namespace {"]
        for _, rec in u.variants:
            out.extend(self.record_body(rec))
        out.append("}  // namespace")
        out.append("")
        out.append(f"template <> bool is_written_form<{u.name}>(simdjson::dom::element v) {{")
        out.append("  simdjson::dom::object o;")
        out.append("  if (v.get_object().get(o) != simdjson::SUCCESS) return false;")
        out.append("  std::string_view tag;")
        out.append("  int tags = 0;")
        out.append("  for (simdjson::dom::key_value_pair field : o) {")
        out.append(f"    if (field.key != {cstr(u.tag)}) continue;")
        out.append("    if (++tags > 1 || field.value.get_string().get(tag) != simdjson::SUCCESS) return false;")
        out.append("  }")
        out.append("  if (tags != 1) return false;")
        out.append(f"  auto idx = written::field(tag, kTags_{u.name});")
        out.append("  if (!idx) return false;")
        out.append("  switch (*idx) {")
        for i, (_, rec) in enumerate(u.variants):
            out.append(f"    case {i}: return written_object_{rec.name.replace('::', '_')}(v);")
        out.append("  }")
        out.append("  return false;")
        out.append("}")
        out.append("")
        return out

    def origin_source(self, o):
        a = o.app
        pat = "nullptr" if a.pattern is None else f"&pattern_{a.pattern}()"
        out = [f"template <> bool is_written_form<{o.name}>(simdjson::dom::element v) {{"]
        out.append("  simdjson::dom::object o;")
        out.append("  if (v.get_object().get(o) != simdjson::SUCCESS) return false;")
        out.append("  std::string_view kind;")
        out.append("  std::string_view app;")
        out.append("  int kinds = 0, apps = 0;")
        out.append("  for (simdjson::dom::key_value_pair field : o) {")
        out.append(f"    if (field.key == {cstr(o.tag)}) {{")
        out.append("      if (++kinds > 1 || field.value.get_string().get(kind) != simdjson::SUCCESS) return false;")
        out.append(f"    }} else if (field.key == {cstr(o.content)}) {{")
        out.append("      if (++apps > 1 || field.value.get_string().get(app) != simdjson::SUCCESS) return false;")
        out.append("    } else {")
        out.append("      return false;")
        out.append("    }")
        out.append("  }")
        out.append(f"  auto idx = written::field(kind, kTags_{o.name});")
        out.append("  if (kinds != 1 || !idx) return false;")
        out.append("  if (*idx == 0) return apps == 0;")
        out.append(f"  return apps == 1 && written::text_value(app, {self.e.limit(a.min)}, {self.e.limit(a.max)}, {pat});")
        out.append("}")
        out.append("")
        return out

    # -- the same checks over the canonical text itself, without a parsed value

    def texpr(self, node):
        """A C++ bool expression: the cursor `c` takes the canonical text of a value of `node`
        that is in its written form."""
        scalar = self.scalar_check(node)
        if scalar is not None:
            name, args = scalar
            return f"c.{name}({', '.join(args)})"
        if isinstance(node, List):
            return f"c.list(true, [&] {{ return {self.texpr(node.elem)}; }})"
        if isinstance(node, Nullable):
            return f"(c.null() || {self.texpr(node.inner)})"
        if isinstance(node, (Record, Union, Origin)):
            return f"text_form_{node.name}(c)"
        raise GenError("no written-text check")

    def member_texpr(self, key, node, presence):
        if presence == "optional_list":
            empty_ok = "true" if key == "media" else "false"
            return f"c.list({empty_ok}, [&] {{ return {self.texpr(node.elem)}; }})"
        # An optional member is left out rather than written as null; no check below takes null.
        return self.texpr(node)

    @staticmethod
    def quoted_key(key):
        return cstr(canonical_literal(key) + ":")

    def text_record_body(self, rec, tag=None):
        """The members in ascending byte order of their keys, as the canonical writer writes
        them; a union variant's tag among them with its one value."""
        fn = rec.name.replace("::", "_")
        entries = [(key, node, presence) for key, node, presence in rec.members]
        if tag is not None:
            entries.append((tag[0], tag[1], "tag"))
        entries.sort(key=lambda m: m[0].encode("utf-8"))
        out = [f"bool text_form_{fn}(written::TextCursor& c) {{"]
        out.append("  if (!c.take('{')) return false;")
        out.append("  bool first = true;")
        for key, node, presence in entries:
            k = self.quoted_key(key)
            if presence == "tag":
                out.append(f"  if (!c.member(first, {k}) || !c.take({cstr(canonical_literal(node))})) return false;")
            elif presence in ("required", "required_nullable"):
                out.append(f"  if (!c.member(first, {k}) || !{self.member_texpr(key, node, presence)}) return false;")
            else:
                out.append(f"  if (c.member(first, {k}) && !{self.member_texpr(key, node, presence)}) return false;")
        out.append("  return c.take('}');")
        out.append("}")
        out.append("")
        return out

    def text_entry(self, name, fn):
        return [
            f"template <> bool is_written_text<{name}>(std::string_view text, std::string& scratch) {{",
            "  if (!written::TextCursor::valid_utf8(text)) return false;",
            "  written::TextCursor c(text, scratch);",
            f"  return text_form_{fn}(c) && c.at_end();",
            "}",
        ]

    def text_record_source(self, rec):
        out = ["namespace {"] + self.text_record_body(rec) + ["}  // namespace", ""]
        out.extend(self.text_entry(rec.name, rec.name))
        out.append(f"template <> bool is_written_member_text<{rec.name}>(std::string_view key, std::string_view text, std::string& scratch) {{")
        out.append("  if (!written::TextCursor::valid_utf8(text)) return false;")
        out.append("  written::TextCursor c(text, scratch);")
        out.append(f"  auto idx = written::field(key, kNames_{rec.name});")
        out.append("  if (!idx) return false;")
        out.append("  switch (*idx) {")
        for i, (key, node, presence) in enumerate(rec.members):
            out.append(f"    case {i}: if (!{self.member_texpr(key, node, presence)}) return false; break;")
        out.append("  }")
        out.append("  return c.at_end();")
        out.append("}")
        out.append("")
        return out

    def text_union_source(self, u):
        out = ["namespace {"]
        for value, rec in u.variants:
            out.extend(self.text_record_body(rec, (u.tag, value)))
        # The variants' tags differ, so at most one takes the text.
        out.append(f"bool text_form_{u.name}(written::TextCursor& c) {{")
        out.append("  const char* const start = c.position();")
        for i, (_, rec) in enumerate(u.variants):
            if i > 0:
                out.append("  c.rewind(start);")
            out.append(f"  if (text_form_{rec.name.replace('::', '_')}(c)) return true;")
        out.append("  return false;")
        out.append("}")
        out.append("}  // namespace")
        out.append("")
        out.extend(self.text_entry(u.name, u.name))
        out.append("")
        return out

    def text_origin_source(self, o):
        a = o.app
        pat = "nullptr" if a.pattern is None else f"&pattern_{a.pattern}()"
        out = ["namespace {", f"bool text_form_{o.name}(written::TextCursor& c) {{"]
        out.append("  if (!c.take('{')) return false;")
        out.append("  bool first = true, content = false;")
        out.append("  std::size_t kind = 0;")
        for key in sorted([o.content, o.tag], key=lambda k: k.encode("utf-8")):
            k = self.quoted_key(key)
            if key == o.content:
                out.append(f"  if (c.member(first, {k})) {{")
                out.append(f"    if (!c.text({self.e.limit(a.min)}, {self.e.limit(a.max)}, {pat})) return false;")
                out.append("    content = true;")
                out.append("  }")
            else:
                out.append(f"  if (!c.member(first, {k}) || !c.tag(kTags_{o.name}, kind)) return false;")
        out.append("  // The first kind is the one without content.")
        out.append("  return c.take('}') && (kind == 0) != content;")
        out.append("}")
        out.append("}  // namespace")
        out.append("")
        out.extend(self.text_entry(o.name, o.name))
        out.append("")
        return out

    def text_declarations(self):
        out = ["namespace {"]
        for rec in self.b.records:
            if isinstance(rec, Union):
                for _, v in rec.variants:
                    out.append(f"bool text_form_{v.name.replace('::', '_')}(written::TextCursor& c);")
            out.append(f"bool text_form_{rec.name}(written::TextCursor& c);")
        for o in self.e.origins():
            out.append(f"bool text_form_{o.name}(written::TextCursor& c);")
        out.append("}  // namespace")
        out.append("")
        return out

    def header(self):
        out = list(WRITTEN_HEADER_TOP)
        for rec in self.b.records:
            out.append(f"template <> bool is_written_form<{rec.name}>(simdjson::dom::element v);")
            out.append(f"template <> bool is_written_text<{rec.name}>(std::string_view text, std::string& scratch);")
            if isinstance(rec, Record):
                out.append(f"template <> bool is_written_member<{rec.name}>(std::string_view key, simdjson::dom::element value);")
                out.append(f"template <> bool is_written_member_text<{rec.name}>(std::string_view key, std::string_view text, std::string& scratch);")
        for o in self.e.origins():
            out.append(f"template <> bool is_written_form<{o.name}>(simdjson::dom::element v);")
            out.append(f"template <> bool is_written_text<{o.name}>(std::string_view text, std::string& scratch);")
        out.append("")
        out.append("}  // namespace velmari::contract")
        return out

    def source(self):
        out = list(WRITTEN_SOURCE_TOP)
        out.extend(self.e.pattern_functions())
        out.extend(self.e.enum_names_arrays())
        out.extend(self.e.member_names_arrays())
        out.append("}  // namespace")
        out.append("")
        out.extend(self.text_declarations())
        for rec in self.b.records:
            if isinstance(rec, Union):
                out.extend(self.union_source(rec))
                out.extend(self.text_union_source(rec))
            else:
                out.extend(self.record_source(rec))
                out.extend(self.text_record_source(rec))
        for o in self.e.origins():
            out.extend(self.origin_source(o))
            out.extend(self.text_origin_source(o))
        out.append("}  // namespace velmari::contract")
        return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    doc_path, native_path, out_dir = sys.argv[1:]
    with open(doc_path, "rb") as f:
        doc_bytes = f.read()
    doc = json.loads(doc_bytes)
    with open(native_path) as f:
        native = json.load(f)
    try:
        if set(doc) != {"$schema", "definitions"}:
            raise GenError("the document must hold exactly $schema and definitions")
        b = Builder(native)
        for name, schema in doc["definitions"].items():
            # Every definition is checked, even those without a native type.
            check_tree(schema, name)
        for name in native["nativeTypes"]:
            if name not in doc["definitions"]:
                raise GenError(f"native type {name} is not a definition")
            b.node(doc["definitions"][name], name, name, "", name)
        e = Emitter(b)
        origins = e.origins()
        # Origins must be declared before the records that hold them.
        header = HEADER_TOP + e.origin_decls() + e.header() + HEADER_BOTTOM
        source = SOURCE_TOP + e.source() + SOURCE_BOTTOM
        w = WrittenEmitter(b, e)
        written_header = w.header()
        written_source = w.source()
    except GenError as err:
        sys.exit(f"generate.py: {err}")
    os.makedirs(os.path.join(out_dir, "contract"), exist_ok=True)
    write_if_changed(os.path.join(out_dir, "contract", "contract_types.h"), "\n".join(header) + "\n")
    write_if_changed(os.path.join(out_dir, "contract", "contract_types.cpp"), "\n".join(source) + "\n")
    write_if_changed(os.path.join(out_dir, "contract", "contract_document.cpp"), document_source(doc_bytes))
    write_if_changed(os.path.join(out_dir, "contract", "contract_written.h"), "\n".join(written_header) + "\n")
    write_if_changed(os.path.join(out_dir, "contract", "contract_written.cpp"), "\n".join(written_source) + "\n")
    _ = origins


def document_source(doc_bytes):
    text = doc_bytes.decode("utf-8")
    pieces = []
    line = []
    for ch in text:
        line.append(ch)
        if ch == "\n":
            pieces.append(cstr("".join(line)))
            line = []
    if line:
        pieces.append(cstr("".join(line)))
    body = "\n    ".join(pieces)
    return (
        "// Generated from contract.json by contract/gen/generate.py. Do not edit.\n"
        "#include \"contract/document.h\"\n\n"
        "namespace velmari::contract {\n\n"
        "std::string_view contract_document() {\n"
        f"  static constexpr char kText[] =\n    {body};\n"
        "  return std::string_view(kText, sizeof kText - 1);\n"
        "}\n\n"
        "}  // namespace velmari::contract\n"
    )


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


HEADER_TOP = [
    "// Generated from contract.json and contract-native.json by contract/gen/generate.py.",
    "// Do not edit: change the document or the side file and rebuild.",
    "//",
    "// One record type per object schema of every definition the shell reads or writes; members in",
    "// byte order of their names. read<T> checks a JSON value against the definition (object or",
    "// array form) and gives the record or the first failure's text; write(T) gives the written form.",
    "#pragma once",
    "",
    "#include <cstdint>",
    "#include <optional>",
    "#include <string>",
    "#include <string_view>",
    "#include <variant>",
    "#include <vector>",
    "",
    "#include \"contract/reading.h\"",
    "",
    "namespace velmari::contract {",
    "",
    "template <class T>",
    "ReadResult<T> read(const Json& v);",
    "",
]
HEADER_BOTTOM = ["}  // namespace velmari::contract"]
SOURCE_TOP = [
    "// Generated from contract.json by contract/gen/generate.py. Do not edit.",
    "#include \"contract/contract_types.h\"",
    "",
    "#include <array>",
    "#include <span>",
    "",
    "namespace velmari::contract {",
    "namespace {",
    "",
    "template <std::size_t N>",
    "std::optional<std::size_t> field_position(std::string_view key, const std::string_view (&names)[N]) {",
    "  for (std::size_t i = 0; i < N; ++i)",
    "    if (names[i] == key) return i;",
    "  return std::nullopt;",
    "}",
    "",
]
SOURCE_BOTTOM = ["}  // namespace velmari::contract"]
WRITTEN_HEADER_TOP = [
    "// Generated from contract.json and contract-native.json by contract/gen/generate.py.",
    "// Do not edit: change the document or the side file and rebuild.",
    "//",
    "// is_written_form<T>(v): v, parsed by simdjson, reads as T and is already what write() gives",
    "// back for it (with the empty \"media\" lists the conform step keeps). is_written_member<T>",
    "// checks one member of a record the same way. Neither gives a reason; read<T> does.",
    "//",
    "// is_written_text<T>(text) and is_written_member_text<T>: the same check and, in the same",
    "// single pass over the text without parsing it into a value, that the text is exactly what the",
    "// canonical writer writes for it: true exactly when the text parses, its value passes",
    "// is_written_form<T> (is_written_member<T>) and written::is_canonical_text holds. `scratch` is",
    "// working space.",
    "#pragma once",
    "",
    "#include <string>",
    "#include <string_view>",
    "",
    "#include \"contract/contract_types.h\"",
    "#include \"contract/written_form.h\"",
    "",
    "namespace velmari::contract {",
    "",
    "template <class T>",
    "bool is_written_form(simdjson::dom::element v);",
    "template <class T>",
    "bool is_written_member(std::string_view key, simdjson::dom::element value);",
    "template <class T>",
    "bool is_written_text(std::string_view text, std::string& scratch);",
    "template <class T>",
    "bool is_written_member_text(std::string_view key, std::string_view text, std::string& scratch);",
    "",
]
WRITTEN_SOURCE_TOP = [
    "// Generated from contract.json by contract/gen/generate.py. Do not edit.",
    "#include \"contract/contract_written.h\"",
    "",
    "#include <array>",
    "#include <span>",
    "",
    "#include \"contract/written_text.h\"",
    "",
    "namespace velmari::contract {",
    "namespace {",
    "",
]

if __name__ == "__main__":
    main()
