#!/usr/bin/env node
// Generates the C++ body of `generate_context` (config/app_context.h) for one build variant.
//
//   node config/generate-context.mjs --settings config/release.json --dist <folder>
//        [--init-script <file>]... --out <file.cpp>
//
// --dist is the folder in the build tree that the settings' build.frontendDist names (relative to
// the build tree); the build passes it, so that the settings say which folder is embedded.
//
// Inputs: the variant's settings file; the permission manifests (config/permissions/*.json) and
// the capabilities the settings name; the window icon (an 8-bit RGBA or RGB PNG of 32 x 32 pixels,
// all opaque); the built web user interface in --dist, every file of which is embedded Brotli-
// compressed under its request path; the scripts the host injects at document start, whose hashes
// the file serving merges into the content security policy. Any input that breaks these rules
// stops the build with a message: a bad configuration never reaches a running program.
import { readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { createHash } from 'node:crypto';
import { brotliCompressSync, inflateSync, constants as zc } from 'node:zlib';

function fail(message) {
  console.error(`generate-context: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = { initScripts: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) fail(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--settings') args.settings = next();
    else if (a === '--dist') args.dist = next();
    else if (a === '--out') args.out = next();
    else if (a === '--init-script') args.initScripts.push(next());
    else fail(`unknown argument ${a}`);
  }
  if (!args.settings || !args.out) fail('--settings and --out are required');
  return args;
}

const readJson = (path) => {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (e) {
    fail(`${path}: ${e.message}`);
  }
};

// ---- permissions: capabilities + manifests -> flat grant table ----

function loadManifests(configDir) {
  const dir = join(configDir, 'permissions');
  const sets = new Map();
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json')).sort()) {
    const m = readJson(join(dir, name));
    if (!m.set) fail(`${name}: no "set"`);
    sets.set(m.set, m);
  }
  return sets;
}

function resolveGrants(configDir, settings) {
  const manifests = loadManifests(configDir);
  const grants = []; // {command, windows, urlScope}
  const globalScope = new Map(); // set -> [url patterns]
  const addGrant = (command, windows, urlScope) => grants.push({ command, windows, urlScope });

  const expand = (id, allow, windows, capName) => {
    const colon = id.indexOf(':');
    if (colon <= 0) fail(`${capName}: permission "${id}" has no set`);
    const setName = id.slice(0, colon);
    const perm = id.slice(colon + 1);
    const m = manifests.get(setName);
    if (!m) fail(`${capName}: unknown permission set "${setName}"`);
    if (setName === 'core') {
      if (perm !== 'default') fail(`${capName}: unknown core permission "${id}"`);
      for (const [sub, commands] of Object.entries(m.sets)) {
        for (const c of commands) addGrant(`plugin:${sub}|${c}`, windows, []);
      }
      return;
    }
    if (perm === 'default') {
      for (const p of m.default) expand(`${setName}:${p}`, allow, windows, capName);
      return;
    }
    const p = m.permissions[perm];
    if (!p) fail(`${capName}: unknown permission "${id}"`);
    for (const c of p.commands) {
      addGrant(`plugin:${setName}|${c}`, windows, (allow || []).map((a) => a.url));
    }
    if (p.globalScope) {
      const list = globalScope.get(setName) || [];
      for (const s of p.globalScope) if (!list.includes(s.url)) list.push(s.url);
      globalScope.set(setName, list);
    }
  };

  for (const capPath of settings.capabilities || []) {
    const cap = readJson(join(configDir, capPath));
    const windows = cap.windows || [];
    if (windows.length === 0) fail(`${capPath}: names no window`);
    for (const entry of cap.permissions) {
      if (typeof entry === 'string') expand(entry, null, windows, capPath);
      else {
        for (const a of entry.allow || []) {
          if (typeof a.url !== 'string') fail(`${capPath}: scope entry without "url"`);
        }
        expand(entry.identifier, entry.allow, windows, capPath);
      }
    }
  }
  return { grants, globalScope };
}

// ---- icon: PNG -> RGBA ----

function decodePng(path) {
  const buf = readFileSync(path);
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!buf.subarray(0, 8).equals(sig)) fail(`${path}: not a PNG file`);
  let off = 8;
  let ihdr = null;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('ascii', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') ihdr = data;
    else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    off += 12 + len;
  }
  if (!ihdr) fail(`${path}: no IHDR`);
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  const depth = ihdr[8];
  const colour = ihdr[9];
  const interlace = ihdr[12];
  if (depth !== 8 || (colour !== 6 && colour !== 2) || interlace !== 0) {
    fail(`${path}: the window icon must be an 8-bit RGBA or RGB PNG without interlacing`);
  }
  const bpp = colour === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (f !== 0) fail(`${path}: bad PNG filter ${f}`);
      px[y * stride + x] = v & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba[i * 4] = px[i * bpp];
    rgba[i * 4 + 1] = px[i * bpp + 1];
    rgba[i * 4 + 2] = px[i * bpp + 2];
    rgba[i * 4 + 3] = bpp === 4 ? px[i * bpp + 3] : 255;
  }
  return { width, height, rgba };
}

// ---- embedded files ----

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [zc.BROTLI_PARAM_QUALITY]: zc.BROTLI_MAX_QUALITY,
      [zc.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// ---- C++ output ----

const cppString = (s) =>
  '"' +
  Array.from(Buffer.from(String(s), 'utf8'))
    .map((b) => (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f ? String.fromCharCode(b) : '\\' + b.toString(8).padStart(3, '0')))
    .join('') +
  '"';

function cppBytes(name, bytes) {
  // Octal escapes always end after three digits, so no escape runs into the next byte.
  const lines = [];
  for (let i = 0; i < bytes.length; i += 48) {
    lines.push('    "' + Array.from(bytes.subarray(i, i + 48)).map((b) => '\\' + b.toString(8).padStart(3, '0')).join('') + '"');
  }
  if (lines.length === 0) lines.push('    ""');
  return `alignas(8) const char ${name}[] =\n${lines.join('\n')};\n`;
}

const cppList = (items) => `{${items.map(cppString).join(', ')}}`;

// The outside origins of a variant: HTTPS everywhere, except that a variant other than the release
// may name plain-HTTP origins on the loopback address (the local stand-in of the service).
const ORIGIN_KEYS = ['api', 'authStorage', 'stockImages', 'releaseStorage', 'webSite'];
const UPDATE_PATH = '/storage/v1/object/public/desktop-releases/updates/{{target}}-{{arch}}.json';

function checkOrigins(s) {
  const origins = s.origins || {};
  for (const k of ORIGIN_KEYS) if (typeof origins[k] !== 'string') fail(`origins.${k} is missing`);
  for (const [k, v] of Object.entries(origins)) {
    if (!ORIGIN_KEYS.includes(k)) fail(`unknown origin ${k}`);
    const https = /^https:\/\/[a-z0-9.-]+(:\d+)?$/.test(v);
    const loopback = /^http:\/\/127\.0\.0\.1:\d+$/.test(v);
    if (!https && !(loopback && s.variant !== 'release')) {
      fail(`origin ${k} "${v}" is not an HTTPS origin${s.variant !== 'release' ? ' or a loopback origin' : ''}`);
    }
  }
  if (typeof s.publishableKey !== 'string' || s.publishableKey.length !== 46) {
    fail('publishableKey must be a text of 46 characters');
  }
  for (const e of s.plugins.updater.endpoints) {
    if (e !== origins.releaseStorage + UPDATE_PATH) fail(`updater endpoint ${e} is not ${origins.releaseStorage}${UPDATE_PATH}`);
  }
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const settingsPath = resolve(args.settings);
  const configDir = dirname(settingsPath);
  const s = readJson(settingsPath);

  const version = String(s.version || '');
  if (!/^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/.test(version)) {
    fail(`version "${version}" is not a semantic version`);
  }
  if (!/^[a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*)*\.desktop$/.test(s.identifier || '')) {
    fail(`identifier "${s.identifier}" must be reverse-domain and end in ".desktop"`);
  }
  checkOrigins(s);
  if (!args.dist) fail('--dist is required: the build tree holds the built web user interface');
  const dist = resolve(args.dist);
  for (const icon of s.bundle.icons || []) {
    try {
      statSync(join(configDir, icon));
    } catch {
      fail(`bundle icon ${icon} is not in ${configDir}`);
    }
  }
  const { grants, globalScope } = resolveGrants(configDir, s);
  const icon = decodePng(join(configDir, s.bundle.windowIcon));
  if (icon.width !== 32 || icon.height !== 32) fail('the window icon must be 32 x 32 pixels');
  for (let i = 3; i < icon.rgba.length; i += 4) if (icon.rgba[i] !== 255) fail('the window icon must be opaque');

  const hashes = args.initScripts.map(
    (p) => `'sha256-${createHash('sha256').update(readFileSync(p)).digest('base64')}'`,
  );

  let files;
  try {
    files = walk(dist);
  } catch (e) {
    fail(`web user interface folder ${dist}: ${e.message}`);
  }
  if (!files.some((f) => relative(dist, f) === 'index.html')) fail(`${dist} has no index.html`);

  const deep = s.plugins['deep-link'];
  const upd = s.plugins.updater;
  // Plain HTTP to a loopback host is for test builds; the release never fetches updates in the clear.
  if (upd.allowLoopbackHttp === true && s.variant === 'release') fail('the release variant must not allow loopback HTTP for updates');
  let out = `// Generated by config/generate-context.mjs from ${relative(process.cwd(), settingsPath).split(sep).join('/')}; do not edit.\n`;
  out += '#include <stdexcept>\n\n#include "config/app_context.h"\n#include "config/policy.h"\n\n';
  out += 'namespace velmari::config {\nnamespace {\n\n';
  out += cppBytes('kIcon', icon.rgba);
  const entries = [];
  files.forEach((f, i) => {
    const bytes = readFileSync(f);
    const packed = compress(bytes);
    out += cppBytes(`kFile${i}`, packed);
    entries.push({ path: '/' + relative(dist, f).split(sep).join('/'), name: `kFile${i}`, stored: packed.length, served: bytes.length });
  });
  out += '\nconst std::uint8_t* bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }\n\n';
  out += '}  // namespace\n\n';
  out += 'AppContext generate_context() {\n  AppContext c;\n';
  out += `  c.variant = ${cppString(s.variant)};\n`;
  out += `  c.product_name = ${cppString(s.productName)};\n`;
  out += `  auto version = parse_semver(${cppString(version)});\n`;
  out += `  if (!version) throw std::logic_error(${cppString(`version ${version} is not a semantic version`)});\n`;
  out += '  c.version = *version;\n';
  out += `  c.identifier = ${cppString(s.identifier)};\n`;
  const w = s.window;
  out += `  c.window = WindowConfig{${cppString(w.label)}, ${cppString(w.url)}, ${cppString(w.title)}, ${w.width}, ${w.height}, ${w.minWidth}, ${w.minHeight}};\n`;
  const o = s.origins;
  out += `  c.origins = Origins{${[o.api, o.stockImages, o.authStorage, o.releaseStorage, o.webSite].map(cppString).join(', ')}};\n`;
  out += '  c.content_security_policy = build_policy(c.origins);\n';
  out += `  c.frontend_dist = ${cppString(s.build.frontendDist)};\n`;
  out += `  c.deep_link_schemes = ${cppList(deep.desktop.schemes)};\n`;
  out += `  c.updater = UpdaterConfig{${cppList(upd.endpoints)}, ${cppString(upd.pubkey)}, ${upd.requireSignedVersion ? 'true' : 'false'}, ${upd.allowLoopbackHttp === true ? 'true' : 'false'}};\n`;
  const pk = s.package;
  out += `  c.package = PackageInfo{${cppString(pk.name)}, ${cppString(version)}, ${cppString(pk.authors)}, ${cppString(pk.description)}, ${cppString(pk.packageName)}};\n`;
  out += `  c.window_icon = Icon{32, 32, {bytes(kIcon), ${icon.rgba.length}}};\n`;
  out += `  c.bundle_icons = ${cppList(s.bundle.icons)};\n`;
  out += '  c.permissions.grants = {\n';
  for (const g of grants) out += `      {${cppString(g.command)}, ${cppList(g.windows)}, ${cppList(g.urlScope)}},\n`;
  out += '  };\n';
  for (const [set, urls] of globalScope) out += `  c.permissions.global_url_scope[${cppString(set)}] = ${cppList(urls)};\n`;
  out += '  c.assets = EmbeddedAssets(\n      {\n';
  for (const e of entries) out += `          {${cppString(e.path)}, {bytes(${e.name}), ${e.stored}}, ${e.served}},\n`;
  out += `      },\n      ${cppList(hashes)},\n      {{"/index.html", {}}});\n`;
  out += '  return c;\n}\n\n}  // namespace velmari::config\n';

  mkdirSync(dirname(resolve(args.out)), { recursive: true });
  writeFileSync(args.out, out);
}

main();
