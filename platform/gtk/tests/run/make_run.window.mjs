// `make run` as a new user meets it: scripts/run-local.sh, the script `make run` ends in, started
// from a fresh home without a display or a session bus, on velmari-runtest (the sign-in window
// test's program and page, keeping its secrets in the session's keyring as the application does).
// The script starts the stand-in of the service with its state under the user's data folder, the
// window under Xvfb and a private session bus with a keyring. The first start signs in with the
// code the stand-in printed in the script's output; the window is closed; the second start finds
// the session kept (no new code is sent) and shows the first screen. Snapshots of both windows go
// to ci-artifacts/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.VELMARI_RUNTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const EMAIL = 'fenster@example.org';

// One `make run`: the script's output lines, the probe's report and the exit status.
function makeRun(home, snapshot) {
  const inbox = join(home, 'inbox');
  rmSync(inbox, { recursive: true, force: true });
  mkdirSync(inbox);
  rmSync(snapshot, { force: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: join(home, 'run'),
    LANGUAGE: 'de_DE',
    ASAN_OPTIONS: 'detect_leaks=0',
    MESA_SHADER_CACHE_DISABLE: 'true',
    VELMARI_WINDOWTEST_SNAPSHOT: snapshot,
    VELMARI_WINDOWTEST_INBOX: inbox,
  };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
    delete env[name];
  }
  const run = spawn('bash', [join(source, 'scripts/run-local.sh'), bin], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  const steps = {};
  run.stderr.on('data', (d) => (stderr += d));
  createInterface({ input: run.stdout }).on('line', (line) => {
    lines.push(line);
    const code = /^code for (\S+): (\d+)$/.exec(line);
    if (code && code[1] === EMAIL) writeFileSync(join(inbox, 'code'), code[2]);
    const step = /^velmari-test:([a-z]+):(.*)$/.exec(line);
    if (step) steps[step[1]] = JSON.parse(step[2]);
  });
  const timer = setTimeout(() => run.kill('SIGTERM'), 130000);
  return new Promise((resolve) => {
    run.on('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, lines, steps, stderr });
    });
  });
}

test('make run: a new user signs in with the code from the output, and the next start is still signed in', { timeout: 280000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const artifacts = join(source, 'ci-artifacts');
  mkdirSync(artifacts, { recursive: true });
  const shots = [join(artifacts, 'velmari-make-run-first.png'), join(artifacts, 'velmari-make-run-again.png')];
  const runDir = join(home, '.local/share/velmari-local-run');
  try {
    const first = await makeRun(home, shots[0]);
    const said = first.lines.join('\n');
    assert.equal(first.steps.failed, undefined, `the probe failed: ${first.steps.failed}\n${said}\n${first.stderr}`);
    assert.equal(first.status, 0, `make run ended with ${first.status}:\n${said}\n${first.stderr}`);
    for (const line of [
      `make run: the stand-in of the service runs; its state is kept in ${runDir}/standin`,
      'make run: no display found, starting velmari under xvfb-run',
      `make run: no session bus: starting a private one with a keyring kept in ${runDir}/keyring-data`,
      'make run: velmari ended',
      'make run: stopped the stand-in of the service',
    ]) {
      assert.ok(first.lines.includes(line), `"${line}" in:\n${said}`);
    }
    assert.ok(first.lines.some((l) => l.startsWith(`code for ${EMAIL}: `)), 'the code appeared in the output');
    const signedIn = first.steps.done;
    assert.ok(signedIn, `no report from the page:\n${said}\n${first.stderr}`);
    assert.equal(signedIn.kept, false, 'the first start asked for a sign-in');
    assert.equal(signedIn.heading, 'Kalender');
    assert.equal(signedIn.sync, 'Alles gespeichert');
    assert.equal(signedIn.email, EMAIL);
    assert.ok(existsSync(join(runDir, 'keyring-data', 'keyrings')), 'the keyring is kept under the data folder');

    const again = await makeRun(home, shots[1]);
    const saidAgain = again.lines.join('\n');
    assert.equal(again.steps.failed, undefined, `the probe failed: ${again.steps.failed}\n${saidAgain}\n${again.stderr}`);
    assert.equal(again.status, 0, `make run ended with ${again.status}:\n${saidAgain}\n${again.stderr}`);
    const kept = again.steps.done;
    assert.ok(kept, `no report from the page:\n${saidAgain}\n${again.stderr}`);
    assert.equal(kept.kept, true, 'the second start was signed in already');
    assert.equal(kept.heading, 'Kalender');
    assert.equal(kept.sync, 'Alles gespeichert');
    assert.equal(kept.email, EMAIL);
    assert.ok(!again.lines.some((l) => l.startsWith('code for ')), 'no new code was sent');
    assert.ok(again.lines.includes('make run: stopped the stand-in of the service'));
    for (const shot of shots) {
      assert.deepEqual([...readFileSync(shot).subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
    }
  } finally {
    // The window's helpers may still be writing their caches for a moment; a folder left behind
    // in the temporary folder is no failure of the window.
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    } catch (error) {
      console.error(`left ${home}: ${error.message}`);
    }
  }
});
