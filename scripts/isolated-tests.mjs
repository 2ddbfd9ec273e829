// Runs the node:test files of one folder whose names end in a suffix, one file at a time, inside a
// network namespace of their own when the machine allows one: such tests start the local stand-in
// on its fixed loopback ports, and another stand-in on this machine must never answer in its place.
//   node scripts/isolated-tests.mjs <folder> <suffix>
// VELMARI_STANDIN_SHARED_NET=1 runs them on the machine's own network instead.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';

const [folder, suffix] = process.argv.slice(2);
if (!folder || !suffix) {
  console.error('usage: node scripts/isolated-tests.mjs <folder> <suffix>');
  process.exit(2);
}
const dir = resolve(folder);
const files = readdirSync(dir).filter((f) => f.endsWith(suffix)).sort().map((f) => `${dir}/${f}`);
const nodeArgs = ['--test', '--test-concurrency=1', ...files];
const quoted = [process.execPath, ...nodeArgs].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
const isolated =
  process.env.VELMARI_STANDIN_SHARED_NET !== '1' &&
  spawnSync('unshare', ['-n', '--', 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore' }).status === 0;
const result = isolated
  ? spawnSync('unshare', ['-n', '--', 'sh', '-c', `ip link set lo up && exec ${quoted}`], { stdio: 'inherit' })
  : spawnSync(process.execPath, nodeArgs, { stdio: 'inherit' });
process.exit(result.status ?? 1);
