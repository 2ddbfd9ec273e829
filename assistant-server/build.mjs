// Bundles the tool server into one ES module for the extension bundle: its own modules, the
// contract package, zod and the protocol library, for Node 20.
//   node assistant-server/build.mjs <output file>
import { build } from "esbuild";
import { fileURLToPath } from "node:url";

const out = process.argv[2];
if (!out) {
  process.stderr.write("usage: node build.mjs <output file>\n");
  process.exit(2);
}
await build({
  entryPoints: [fileURLToPath(new URL("./src/index.js", import.meta.url))],
  outfile: out,
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  legalComments: "none",
  logLevel: "warning",
  // Some bundled CommonJS code calls require(); give the module one.
  banner: { js: 'import { createRequire as __velmariRequire } from "node:module"; const require = __velmariRequire(import.meta.url);' },
});
