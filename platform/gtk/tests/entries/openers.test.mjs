// The desktop entry `make install` writes (scripts/app-folder.sh install) is run by the openers a
// Linux desktop has: GIO's (`gio open`, what GNOME and the window's own opener use) and xdg-open
// without a desktop environment (xdg-utils' generic mode, which takes the Exec line's first word
// as it stands). Each case installs a stand-in program, which writes the arguments it was started
// with, into a folder of a fresh home, opens a velmari: link with each opener, and reads what the
// program got. A folder whose path needs quotes in an Exec line is run by GIO; the generic mode
// cannot run such a path in any form, and the install says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const source = process.env.VELMARI_SOURCE_DIR ?? join(import.meta.dirname, '../../../..');
const ID = 'app.velmari.desktop';
const LINK = 'velmari://connected?code=0a1b2c&provider=linkedin';

// A session without a desktop environment: none of the variables xdg-open looks for, no session
// bus, and no system entries; a display is named, as in any graphical session (xdg-open asks the
// desktop entries only when there is one), though no program here draws on it.
function bareEnv(home) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    LANG: 'C.UTF-8',
    DISPLAY: ':9',
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_DATA_DIRS: join(home, 'no-system-entries'),
  };
}

const CASES = [
  { name: 'a plain folder', folder: 'opt/velmari', generic: true },
  { name: 'a folder with a blank', folder: 'Meine Programme/velmari', generic: false },
  { name: 'a folder with quotes, dollar, backtick and backslash', folder: 'opt/"a" $b `c` d\\e/velmari', generic: false },
];

for (const c of CASES) {
  test(`make install into ${c.name}: the velmari: link reaches the program through GIO${c.generic ? ' and xdg-open without a desktop' : ''}`, () => {
    const home = mkdtempSync(join(tmpdir(), 'velmari-entry-'));
    try {
      mkdirSync(join(home, 'run'), { mode: 0o700 });
      const got = join(home, 'got');
      // The program: a script in place of the executable, writing one line per argument.
      const program = join(home, 'program');
      writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >>'${got}'\n`, { mode: 0o755 });
      const dir = join(home, c.folder);
      const env = bareEnv(home);
      const install = spawnSync('bash', [join(source, 'scripts/app-folder.sh'), 'install', program, dir, ID], { env, encoding: 'utf8' });
      assert.equal(install.status, 0, `install: ${install.stderr}`);
      const entry = join(home, '.local/share/applications', `${ID}.desktop`);
      const validated = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
      assert.equal(validated.status, 0, `${readFileSync(entry, 'utf8')}\n${validated.stdout}${validated.stderr}`);
      assert.equal(/needs quotes/.test(install.stderr), !c.generic, `the install's warning: ${install.stderr}`);

      const openers = [['gio', 'open', LINK], ...(c.generic ? [['xdg-open', LINK]] : [])];
      for (const [cmd, ...args] of openers) {
        rmSync(got, { force: true });
        const opened = spawnSync(cmd, args, { env, encoding: 'utf8', timeout: 30000 });
        assert.equal(opened.status, 0, `${cmd}: ${opened.stderr}\n${readFileSync(entry, 'utf8')}`);
        assert.ok(existsSync(got), `${cmd} started the program:\n${readFileSync(entry, 'utf8')}`);
        assert.deepEqual(readFileSync(got, 'utf8').split('\n').filter(Boolean), [LINK], cmd);
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
}
