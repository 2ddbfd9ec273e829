// End to end on 127.0.0.1: the update test build checks a release manifest served over HTTPS
// (a certificate of a throwaway authority made here with openssl), downloads an archive signed
// here with a throwaway minisign key, swaps the installed folder and relaunches into the new
// executable, a stub that leaves a marker; the previous folder waits beside the new one until
// the next start of the application removes it. Every refused update leaves the installed folder
// byte for byte as it was, and so does an update whose executable cannot be executed.
//
// Needs the fixed port 18831: run inside a network namespace of its own (CTest does).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import https from 'node:https';
import {
  chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, lstatSync,
  rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DRIVER = process.env.VELMARI_UPDATETEST_BIN;
const SOURCE = process.env.VELMARI_SOURCE_DIR;
const PORT = 18831;
const MANIFEST_PATH = '/storage/v1/object/public/desktop-releases/updates/linux-x86_64.json';
const ARCHIVE_PATH = '/files/velmari-0.2.15.tar.gz';
const root = mkdtempSync(join(tmpdir(), 'velmari-update-e2e-'));
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

let server;
let route = () => null; // (path) -> {status, body, headers} for the current scenario
let caFile;
let program; // the test build without its debugging sections, which only slow the checksums
let releaseKey;
let foreignKey;

function makeCertificates() {
  const d = join(root, 'tls');
  mkdirSync(d);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=velmari test authority',
    '-keyout', join(d, 'ca.key'), '-out', join(d, 'ca.pem')]);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', join(d, 'server.key'), '-out', join(d, 'server.csr')]);
  writeFileSync(join(d, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', ['x509', '-req', '-in', join(d, 'server.csr'), '-CA', join(d, 'ca.pem'), '-CAkey', join(d, 'ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', join(d, 'ext.cnf'), '-out', join(d, 'server.pem')]);
  return { ca: join(d, 'ca.pem'), key: readFileSync(join(d, 'server.key')), cert: readFileSync(join(d, 'server.pem')) };
}

function makeKey(name) {
  const pub = join(root, `${name}.pub`);
  const sec = join(root, `${name}.key`);
  run('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec]);
  return { pubkey: b64(readFileSync(pub)), secret: sec };
}

function sign(key, file, trusted) {
  const sig = `${file}.minisig`;
  rmSync(sig, { force: true });
  run('minisign', ['-S', '-s', key.secret, '-x', sig, '-t', trusted, '-m', file]);
  return b64(readFileSync(sig));
}

// The release archive: the folder "velmari" with a stub executable that records how it was
// started, or with the given executable (its bytes, or the path of a file to link).
function makeArchive(name, { escape = false, executable = null, linked = null } = {}) {
  const stage = join(root, `stage-${name}`);
  mkdirSync(join(stage, 'velmari'), { recursive: true });
  if (linked) {
    linkSync(linked, join(stage, 'velmari', 'velmari'));
  } else {
    writeFileSync(join(stage, 'velmari', 'velmari'), executable ??
      '#!/bin/sh\n{ echo "started $*"; ls -l /proc/$$/fd; } > "$VELMARI_UPDATE_MARKER"\n');
  }
  chmodSync(join(stage, 'velmari', 'velmari'), 0o755);
  writeFileSync(join(stage, 'velmari', 'velmari.desktop'), '[Desktop Entry]\nType=Application\nName=velmari\n');
  writeFileSync(join(stage, 'velmari', 'velmari.png'), 'icon of 0.2.15');
  const out = join(root, `${name}.tar.gz`);
  if (escape) {
    // tar itself refuses to write a member that climbs out of its folder; Python's tarfile does not.
    run('python3', ['-c', `
import tarfile, sys
with tarfile.open(sys.argv[1], 'w:gz') as t:
    t.add(sys.argv[2], arcname='velmari')
    info = tarfile.TarInfo('velmari/../../escaped')
    data = b'outside'
    info.size = len(data)
    import io
    t.addfile(info, io.BytesIO(data))
`, out, join(stage, 'velmari')]);
  } else {
    // gzip's fastest level: the test build is large.
    run('sh', ['-c', 'tar -C "$1" -cf - velmari | gzip -1 > "$2"', 'sh', stage, out]);
  }
  return out;
}

// An installed application folder holding the test build as "velmari", its desktop entry and icon.
let installs = 0;
function makeInstalled() {
  const parent = join(root, `opt-${++installs}`);
  const dir = join(parent, 'velmari');
  mkdirSync(dir, { recursive: true });
  linkSync(program, join(dir, 'velmari')); // the swap moves folders, never the file itself
  writeFileSync(join(dir, 'velmari.desktop'), '[Desktop Entry]\nType=Application\nName=velmari\n');
  writeFileSync(join(dir, 'velmari.png'), 'icon of 0.2.14');
  return { parent, dir, marker: join(root, `marker-${installs}`) };
}

// Every entry under `dir` with its kind, mode and checksum. The checksum of a file is kept while
// its inode, size and modification time stay the same (the test build is one large file, linked into
// every installed folder).
const checksums = new Map();
function checksum(p, st) {
  const key = `${st.dev}:${st.ino}:${st.size}:${st.mtimeMs}`;
  if (!checksums.has(key)) checksums.set(key, createHash('sha256').update(readFileSync(p)).digest('hex'));
  return checksums.get(key);
}
function tree(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      const st = lstatSync(p);
      const key = rel ? `${rel}/${name}` : name;
      out[key] = `${st.mode}:${st.isFile() ? checksum(p, st) : ''}`;
      if (st.isDirectory()) walk(p, key);
    }
  };
  walk(dir, '');
  return out;
}

// Runs the installed test build; resolves with its output lines once it (or its relaunch) ended.
function runInstalled(installed, { pubkey = releaseKey.pubkey, readOnly = false, env = {} } = {}) {
  const exe = join(installed.dir, 'velmari');
  let cmd = exe;
  let args = ['--ca-file', caFile];
  if (readOnly) {
    if (process.getuid() === 0) {
      // Root writes through mode bits: a read-only bind mount in a mount namespace of its own.
      cmd = 'unshare';
      args = ['-m', '--', 'sh', '-c', 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"',
        'sh', installed.parent, exe, ...args];
    } else {
      chmodSync(installed.parent, 0o555);
    }
  }
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, {
      env: { ...process.env, VELMARI_UPDATE_TEST_PUBKEY: pubkey, VELMARI_UPDATE_MARKER: installed.marker, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (readOnly && process.getuid() !== 0) chmodSync(installed.parent, 0o755);
      resolve({ code, signal, lines: out.split('\n').filter(Boolean), err });
    });
  });
}

const manifest = (url, signature, version = '0.2.15') => ({
  status: 200,
  body: JSON.stringify({ version, notes: 'Neu', pub_date: '2026-05-01T10:00:00+02:00',
    platforms: { 'linux-x86_64': { url, signature } } }),
  headers: { 'content-type': 'application/json' },
});
const archiveAnswer = (file) => {
  const body = readFileSync(file);
  return { status: 200, body, headers: { 'content-type': 'application/octet-stream', 'content-length': body.length } };
};
const url = `https://127.0.0.1:${PORT}${ARCHIVE_PATH}`;

before(async () => {
  assert.ok(DRIVER, 'VELMARI_UPDATETEST_BIN names the update test build');
  program = join(root, 'velmari-updatetest');
  run('strip', ['--strip-debug', '-o', program, DRIVER]);
  const tls = makeCertificates();
  caFile = tls.ca;
  releaseKey = makeKey('release');
  foreignKey = makeKey('foreign');
  server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const answer = route(req.url) || { status: 404, body: 'not here' };
    res.writeHead(answer.status, answer.headers || {});
    res.end(answer.body);
  });
  await new Promise((resolve) => server.listen(PORT, '127.0.0.1', resolve));
});

after(() => {
  server?.close();
  rmSync(root, { recursive: true, force: true });
});

test('a release made by make release is checked, downloaded with progress, swapped in and relaunched', async () => {
  // The release of a stub executable, archived, signed and described by the release script.
  const stub = join(root, 'stub');
  // Padded to a few MiB, so that the download arrives in many pieces.
  writeFileSync(stub, '#!/bin/sh\n{ echo "started $*"; ls -l /proc/$$/fd; } > "$VELMARI_UPDATE_MARKER"\nexit 0\n# ' +
    randomBytes(3 << 20).toString('base64') + '\n');
  const out = join(root, 'release');
  run('bash', [join(SOURCE, 'scripts', 'app-folder.sh'), 'release', stub, out, '0.2.15', releaseKey.secret,
    `https://127.0.0.1:${PORT}/files/`]);
  const name = 'velmari-0.2.15-linux-x86_64.tar.gz';
  const released = JSON.parse(readFileSync(join(out, 'linux-x86_64.json'), 'utf8'));
  assert.equal(released.platforms['linux-x86_64'].url, `https://127.0.0.1:${PORT}/files/${name}`);
  const archive = join(out, name);
  const size = readFileSync(archive).length;
  const requests = [];
  route = (path) => {
    requests.push(path);
    if (path === MANIFEST_PATH) return { status: 200, body: JSON.stringify(released) };
    if (path === `/files/${name}`) return archiveAnswer(archive);
    return null;
  };
  const installed = makeInstalled();
  const previous = tree(installed.dir);
  const { lines, err } = await runInstalled(installed);
  assert.match(lines[1],
    /^check json \{"available":\{"publishedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","version":"0.2.15"\},"currentVersion":"0.2.14","updatedBy":"app"\}$/,
    err);
  const events = lines.filter((l) => l.startsWith('event ')).map((l) => l.split(' '));
  assert.ok(events.length >= 2, lines.join('\n'));
  assert.ok(events.every((e) => e[1] === 'update-progress'));
  const first = JSON.parse(events[0][2]);
  assert.equal(first.total, size);
  assert.ok(first.downloaded > 0 && first.downloaded <= size);
  assert.deepEqual(JSON.parse(events.at(-1)[2]), { downloaded: size, total: size });
  assert.ok(!lines.some((l) => l.startsWith('install ')), `the install answered: ${lines.join('\n')}`);
  assert.deepEqual(requests, [MANIFEST_PATH, `/files/${name}`]);

  // The folder is the release's now. The previous one waits beside it, whole, for the next
  // start of the application (which this stub is not) to remove it.
  assert.equal(readFileSync(join(installed.dir, 'velmari'), 'utf8'), readFileSync(stub, 'utf8'));
  assert.deepEqual(readdirSync(installed.dir).sort(), ['velmari', 'velmari.desktop', 'velmari.png']);
  const beside = readdirSync(installed.parent).filter((n) => n !== 'velmari');
  assert.equal(beside.length, 1, beside.join(' '));
  assert.match(beside[0], /^\.velmari-update-[A-Za-z0-9]{6}$/);
  assert.deepEqual(tree(join(installed.parent, beside[0], 'velmari')), previous);
  // The relaunch ran the new executable with the same arguments and without the old descriptors.
  const marker = readFileSync(installed.marker, 'utf8');
  assert.match(marker, new RegExp(`^started --ca-file ${caFile}\n`));
  const bridge = lines.find((l) => l.startsWith('bridge socket:['));
  assert.ok(bridge, lines.join('\n'));
  assert.ok(!marker.includes(bridge.slice('bridge '.length)), `the bridge socket was inherited:\n${marker}`);
  assert.doesNotMatch(marker, /\.lock|\.sock|\.velmari-update-/);
});

test('refused updates leave the installed folder byte for byte as it was', async () => {
  const good = makeArchive('base');
  const tampered = join(root, 'tampered.tar.gz');
  const bytes = readFileSync(good);
  const goodSignature = sign(releaseKey, good, 'version:0.2.15');
  bytes[bytes.length - 10] ^= 0x01;
  writeFileSync(tampered, bytes);
  const escaping = makeArchive('escaping', { escape: true });
  const escapingSignature = sign(releaseKey, escaping, 'version:0.2.15');

  const error = (code, message) => `error ${JSON.stringify({ code, message })}`;
  const scenarios = [
    { label: 'a tampered archive', archive: tampered, signature: goodSignature,
      install: error('signature', 'The signature verification failed') },
    { label: 'a foreign key', archive: good, signature: sign(foreignKey, good, 'version:0.2.15'),
      install: error('signature', 'The signature was created with a different key than the one provided') },
    { label: 'a wrong signed version', archive: good, signature: sign(releaseKey, good, 'version:0.2.16'),
      install: error('signature', 'The update was signed for version 0.2.16 but the update endpoint announced version 0.2.15. The endpoint response may have been tampered with to force installing a different release.') },
    { label: 'a missing signed version', archive: good, signature: sign(releaseKey, good, 'timestamp:1'),
      install: error('signature', 'The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.') },
    { label: 'a manifest answered 500', manifestStatus: 500,
      check: error('invalid', 'Could not fetch a valid release JSON from the remote') },
    { label: 'a download answered 404', archive: null, signature: goodSignature,
      install: error('invalid', '`Download request failed with status: 404 Not Found`') },
    { label: 'a ../ entry', archive: escaping, signature: escapingSignature,
      install: error('install', 'the update archive holds an entry that is not a plain file or folder inside the application: velmari/../../escaped') },
    { label: 'a read-only folder', archive: good, signature: goodSignature, readOnly: true,
      install: error('install', 'failed to create temporary directory') },
  ];
  for (const s of scenarios) {
    route = (path) => {
      if (path === MANIFEST_PATH) {
        return s.manifestStatus ? { status: s.manifestStatus, body: 'storage down' } : manifest(url, s.signature);
      }
      if (path === ARCHIVE_PATH && s.archive) return archiveAnswer(s.archive);
      return null;
    };
    const installed = makeInstalled();
    const beforeTree = tree(installed.parent);
    const { lines, err } = await runInstalled(installed, { readOnly: s.readOnly });
    if (s.check) {
      assert.equal(lines[1], `check ${s.check}`, `${s.label}: ${err}`);
    } else {
      assert.match(lines[1], /^check json \{"available":\{/, `${s.label}: ${err}`);
      assert.equal(lines.at(-1), `install ${s.install}`, `${s.label}: ${lines.join('\n')}\n${err}`);
    }
    assert.deepEqual(tree(installed.parent), beforeTree, s.label);
    assert.equal(existsSync(installed.marker), false, s.label);
    assert.equal(existsSync(join(root, 'escaped')), false, s.label);
  }
});

// A manifest that offers the release once; every later check (by the relaunched program) finds
// nothing new.
function offerOnce(archive, signature) {
  let offered = false;
  return (path) => {
    if (path === MANIFEST_PATH) {
      if (offered) return { status: 204, body: '' };
      offered = true;
      return manifest(url, signature);
    }
    if (path === ARCHIVE_PATH) return archiveAnswer(archive);
    return null;
  };
}

test('an update whose executable cannot be executed puts the previous folder back and starts it', async () => {
  const archive = makeArchive('unrunnable', { executable: 'kein Programm, nur Text\n' });
  route = offerOnce(archive, sign(releaseKey, archive, 'version:0.2.15'));
  const installed = makeInstalled();
  const beforeTree = tree(installed.parent);
  const { code, lines, err } = await runInstalled(installed);
  assert.match(err, /velmari: Neustart gescheitert: .*\/velmari: Exec format error\n/, err);
  assert.match(err, /velmari: die vorige Fassung ist wieder eingesetzt\n/, err);
  const checks = lines.filter((l) => l.startsWith('check '));
  assert.equal(checks.length, 2, lines.join('\n'));
  assert.match(checks[0], /^check json \{"available":\{/);
  assert.match(checks[1], /^check json \{"available":null,/, 'the previous program ran again');
  assert.ok(!lines.some((l) => l.startsWith('install ')), lines.join('\n'));
  assert.equal(code, 0, err);
  assert.deepEqual(tree(installed.parent), beforeTree);
  assert.equal(existsSync(installed.marker), false);
});

test('a kill between the exchange and the relaunch leaves the previous folder to the next start', async () => {
  // The release is the test build itself, so that the next start is one that cleans up.
  const archive = makeArchive('itself', { linked: program });
  route = offerOnce(archive, sign(releaseKey, archive, 'version:0.2.15'));
  const installed = makeInstalled();
  const previous = tree(installed.dir);
  const killed = await runInstalled(installed, { env: { VELMARI_UPDATE_TEST_DIE_BEFORE_RELAUNCH: '1' } });
  assert.equal(killed.signal, 'SIGKILL', killed.lines.join('\n') + killed.err);
  assert.deepEqual(readdirSync(installed.dir).sort(), ['velmari', 'velmari.desktop', 'velmari.png']);
  assert.equal(readFileSync(join(installed.dir, 'velmari.png'), 'utf8'), 'icon of 0.2.15');
  const beside = readdirSync(installed.parent).filter((n) => n !== 'velmari');
  assert.equal(beside.length, 1, beside.join(' '));
  assert.deepEqual(tree(join(installed.parent, beside[0], 'velmari')), previous);

  const next = await runInstalled(installed);
  assert.match(next.lines[1], /^check json \{"available":null,/, next.lines.join('\n') + next.err);
  assert.equal(next.code, 0, next.err);
  assert.deepEqual(readdirSync(installed.parent), ['velmari']);
});
