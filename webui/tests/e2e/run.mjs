// Runs the web UI's end-to-end tests one file at a time (they share the stand-in's fixed loopback
// origins), inside a network namespace of their own when the machine allows one, so that another
// stand-in on this machine never answers in their place.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const dir = fileURLToPath(new URL('.', import.meta.url));
const files = readdirSync(dir).filter((f) => f.endsWith('.e2e.mjs')).sort().map((f) => `${dir}${f}`);
const nodeArgs = ['--test', '--test-concurrency=1', ...files];
const quoted = [process.execPath, ...nodeArgs].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
const isolated =
  process.env.VELMARI_STANDIN_SHARED_NET !== '1' &&
  spawnSync('unshare', ['-n', '--', 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore' }).status === 0;
const result = isolated
  ? spawnSync('unshare', ['-n', '--', 'sh', '-c', `ip link set lo up && exec ${quoted}`], { stdio: 'inherit' })
  : spawnSync(process.execPath, nodeArgs, { stdio: 'inherit' });
process.exit(result.status ?? 1);
