// Size of the built web user interface: every JavaScript and CSS file of the build with its bytes
// and gzip bytes (level 9), against a bare Vue application built with the same settings (the
// anchor). `npm run size -w webui`; figures go into BENCHMARKS.md.
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { build } from 'vite';

const ROOT = fileURLToPath(new URL('..', import.meta.url));

export function assetSizes(dist) {
  const dir = join(dist, 'assets');
  const rows = readdirSync(dir)
    .filter((f) => /\.(js|css)$/.test(f))
    .map((f) => {
      const bytes = readFileSync(join(dir, f));
      return { file: f, kind: f.endsWith('.js') ? 'js' : 'css', bytes: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
    });
  const total = (kind) => rows.filter((r) => r.kind === kind).reduce((a, r) => ({ bytes: a.bytes + r.bytes, gzip: a.gzip + r.gzip }), { bytes: 0, gzip: 0 });
  return { rows, js: total('js'), css: total('css') };
}

async function buildInto(root, outDir, extra = {}) {
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true }, ...extra });
  return assetSizes(outDir);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const tmp = mkdtempSync(join(tmpdir(), 'velmari-size-'));
  // The anchor lives inside the workspace so that it resolves the same vue package.
  const anchor = join(ROOT, `.size-anchor-${process.pid}`);
  try {
    const ui = await buildInto(ROOT, join(tmp, 'ui'));
    mkdirSync(anchor, { recursive: true });
    writeFileSync(join(anchor, 'index.html'), '<!doctype html><html><body><div id="app"></div><script type="module" src="/main.js"></script></body></html>');
    writeFileSync(join(anchor, 'main.js'), "import { createApp, h } from 'vue';\ncreateApp({ render: () => h('p', 'velmari') }).mount('#app');\n");
    const bare = await buildInto(anchor, join(tmp, 'anchor'), { configFile: false, build: { outDir: join(tmp, 'anchor'), emptyOutDir: true, target: 'safari13' } });
    const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
    for (const r of ui.rows) console.log(`${r.file}\t${kb(r.bytes)}\tgzip ${kb(r.gzip)}`);
    console.log(`web UI JavaScript\t${kb(ui.js.bytes)}\tgzip ${kb(ui.js.gzip)}`);
    console.log(`web UI CSS\t${kb(ui.css.bytes)}\tgzip ${kb(ui.css.gzip)}`);
    console.log(`anchor: bare Vue app JavaScript\t${kb(bare.js.bytes)}\tgzip ${kb(bare.js.gzip)}`);
    console.log(`ratio (gzip JavaScript)\t${(ui.js.gzip / bare.js.gzip).toFixed(2)}`);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
    rmSync(anchor, { recursive: true, force: true });
  }
}
