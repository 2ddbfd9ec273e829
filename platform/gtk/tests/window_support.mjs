// What the window tests and the launch benchmark share: a fresh home for the window, the window
// under Xvfb with the reports its page prints, and its processes read from /proc.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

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

// A report of a test page or probe, a line "velmari-test:<step>:<json>" of the window's standard
// output: {step, value}, or null for any other line.
export function reportOf(line) {
  const m = /^velmari-test:([a-z]+):(.*)$/.exec(line);
  return m ? { step: m[1], value: JSON.parse(m[2]) } : null;
}

// Reads the reports of a started window `child` (standard output and error piped). `steps` holds
// each step's latest value and `all(step)` all of its values in order; `step(name, ms)` waits for a
// first report of `name` and gives its latest value, `nth(name, n, ms)` waits for its n-th. Both
// fail at once on a report "failed" or when the window's output has ended without the report,
// and after `ms` (120 s) with the window's standard error. `onLine` sees every line of standard
// output before it is read, `onStep(step, value)` each report.
export function readReports(child, { onLine = () => {}, onStep = () => {} } = {}) {
  const reports = [];
  const steps = {};
  const waiters = [];
  let stderr = '';
  let ended = false;
  const wake = () => {
    for (const w of waiters.splice(0)) w();
  };
  child.stderr.on('data', (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    onLine(line);
    const report = reportOf(line);
    if (!report) return;
    reports.push(report);
    steps[report.step] = report.value;
    onStep(report.step, report.value);
    wake();
  });
  lines.on('close', () => {
    ended = true;
    wake();
  });
  const all = (step) => reports.filter((r) => r.step === step).map((r) => r.value);
  const nth = async (name, n, ms = 120000) => {
    const deadline = Date.now() + ms;
    while (all(name).length < n) {
      if ('failed' in steps) throw new Error(`page failed: ${steps.failed}`);
      if (ended) throw new Error(`the window ended (${child.exitCode}) without ${name} #${n}; stderr:\n${stderr}`);
      if (Date.now() > deadline) throw new Error(`no ${name} #${n} from the page; stderr:\n${stderr}`);
      await new Promise((ok) => {
        waiters.push(ok);
        setTimeout(ok, 100);
      });
    }
    return all(name)[n - 1];
  };
  const step = async (name, ms) => {
    await nth(name, 1, ms);
    return steps[name];
  };
  return { steps, all, step, nth, stderr: () => stderr };
}

// `bin` with `args` under Xvfb (xvfb-run on a screen of `screen` pixels in 24 bits), in `env`,
// its reports read (readReports, which `onLine` and `onStep` go to); `wrap` is put before
// xvfb-run (dbus-run-session -- for a session bus of its own). `exited` resolves with its status.
export function startWindow(bin, args, env, { screen = '1400x900', wrap = [], ...reading } = {}) {
  const [command, ...rest] = [...wrap, 'xvfb-run', '-a', '-s', `-screen 0 ${screen}x24`, bin, ...args];
  const child = spawn(command, rest, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((ok) => child.on('exit', (code) => ok(code)));
  return { child, exited, ...readReports(child, reading) };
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

// Every process whose environment has HOME=`home` (a test's fresh home, so the processes of its
// run and of whatever was started for it, wherever in the process tree they ended up), with its
// executable, its command line and its environment.
export function processesOfHome(home) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = Object.fromEntries(
        readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
      );
      if (env.HOME !== home) continue;
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
      let exe = '';
      try {
        exe = readlinkSync(`/proc/${name}/exe`);
      } catch {
        // a zombie
      }
      found.push({ pid: Number(name), exe, cmdline, env });
    } catch {
      // ended meanwhile, or not readable
    }
  }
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
