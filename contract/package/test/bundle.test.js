// The web user interface (Vite) and the tool server (esbuild) bundle the package as it is: it
// must build for a browser, with no runtime module of Node behind it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

test("the package bundles for the browser", async () => {
  for (const entry of ["../src/index.js", "../src/document.js"]) {
    const result = await build({
      entryPoints: [new URL(entry, import.meta.url).pathname],
      bundle: true,
      platform: "browser",
      format: "esm",
      write: false,
      logLevel: "silent",
      metafile: true,
    });
    const inputs = Object.keys(result.metafile.inputs);
    assert.ok(inputs.every((path) => !path.startsWith("node:")), entry);
    assert.ok(inputs.some((path) => path.includes("zod")), `${entry} carries zod`);
  }
});
