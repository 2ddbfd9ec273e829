// Stages the page of the UI window test: the real built web user interface, with the probe put
// first into the document's head and the shell client beside it.
//   node stage.mjs --dist <built ui> --probe <probe.js> --ipc <ipc.js> --out <folder> [--extra <file>]...
// Each extra file is put beside the probe under its own name, for the probe to load.
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: { dist: { type: 'string' }, probe: { type: 'string' }, ipc: { type: 'string' }, out: { type: 'string' }, extra: { type: 'string', multiple: true } },
});
rmSync(values.out, { recursive: true, force: true });
mkdirSync(values.out, { recursive: true });
cpSync(values.dist, values.out, { recursive: true });
const index = join(values.out, 'index.html');
const html = readFileSync(index, 'utf8');
if (!html.includes('<head>')) throw new Error('stage: the built document has no <head>');
writeFileSync(index, html.replace('<head>', '<head>\n    <script src="/probe.js"></script>'));
cpSync(values.probe, join(values.out, 'probe.js'));
cpSync(values.ipc, join(values.out, 'ipc.js'));
for (const file of values.extra ?? []) cpSync(file, join(values.out, basename(file)));
