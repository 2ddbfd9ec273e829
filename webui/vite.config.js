// Vite build of the embedded web user interface. The native build embeds the output folder into
// the executable; it passes its own folder through VELMARI_WEBUI_OUTDIR so that several build
// trees never write into one `dist`.
//
// VELMARI_VARIANT (default "release") names the build variant, config/<variant>.json: the build
// resolves modules with the export condition "velmari-<variant>", through which the contract
// package carries that variant's origins and publishable key (@velmari/contract/settings).
import { readFileSync } from 'node:fs';
import { defineConfig, defaultClientConditions } from 'vite';
import vue from '@vitejs/plugin-vue';

const variant = process.env.VELMARI_VARIANT || 'release';
if (!/^[a-z][a-z0-9-]*$/.test(variant)) throw new Error(`VELMARI_VARIANT "${variant}" is not a variant name`);
const settingsFile = new URL(`../config/${variant}.json`, import.meta.url);
const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
if (settings.variant !== variant) throw new Error(`config/${variant}.json names the variant "${settings.variant}"`);

export default defineConfig({
  plugins: [vue()],
  base: '/',
  resolve: { conditions: [`velmari-${variant}`, ...defaultClientConditions] },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.VELMARI_WEBUI_OUTDIR || 'dist',
    emptyOutDir: true,
    target: 'safari13',
    // The libraries (Vue, the sign-in client, zod) in a chunk of their own, and every module of the
    // application the document's start imports in one more ("start"): the document loads these
    // with the entry at once, from the embedded files, and none passes the bundler's 500 kB
    // warning. What only the later views import (app/views.js loads them on first showing) falls
    // into their own chunks, which the start neither fetches nor parses.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'vendor', test: /[\\/]node_modules[\\/]/, priority: 2 },
            { name: 'start', tags: ['$initial'], priority: 1 },
          ],
        },
      },
    },
  },
  // Unit tests mount whole views in happy-dom; on a busy machine that takes longer than vitest's
  // default of 5 s, so a test gets 30 s before it counts as hung.
  test: { testTimeout: 30_000 },
});
