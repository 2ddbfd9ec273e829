// What the window tests share: a fresh home for the window, and its processes read from /proc.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A fresh home under the temporary folder (its runtime folder "run" private) and the window's
// environment over it: XDG folders there, no leak report of the sanitizer, no snapshot at the end.
export function windowHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const runDir = join(home, 'run');
  mkdirSync(runDir, { mode: 0o700 });
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runDir,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  delete env.VELMARI_WINDOWTEST_SNAPSHOT;
  return { home, runDir, env };
}

// Every process below `root`, with its executable and its open descriptors' targets.
export function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) {
      if (parent !== pid) continue;
      let exe = '';
      let fds = [];
      try {
        exe = readlinkSync(`/proc/${child}/exe`);
        fds = readdirSync(`/proc/${child}/fd`).map((fd) => {
          try {
            return readlinkSync(`/proc/${child}/fd/${fd}`);
          } catch {
            return '';
          }
        });
      } catch {
        // ended meanwhile
      }
      found.push({ pid: child, exe, fds });
      walk(child);
    }
  };
  walk(root);
  return found;
}

// Ends a window that is still running (xvfb-run, the program and its helpers) and waits for it.
export async function endWindow(child, exited) {
  if (child.exitCode === null) {
    for (const p of descendants(child.pid)) {
      try {
        process.kill(p.pid, 'SIGTERM');
      } catch {
        // ended meanwhile
      }
    }
    child.kill('SIGTERM');
  }
  await exited;
}
