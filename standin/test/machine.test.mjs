// New accounts of `node standin/main.mjs --machine-locale` (what `make run` starts) begin in the
// language and time zone of the machine: the language by the application's rule for the system
// language, read as the window's web view reads it; without the flag they begin German in
// Europe/Berlin, as every other test expects.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { machineAccount, systemLanguage } from "../src/machine.mjs";
import { seededAccount } from "./helpers.mjs";

test("the system language: the language the session asks for, as the window reads it (LANGUAGE's first entry, LC_ALL, LC_MESSAGES, LANG, as gettext orders them); the rule makes it German or English", () => {
  const cases = [
    [{ LANG: "C.UTF-8" }, "C.UTF-8", "en"],
    [{ LANG: "de_DE.UTF-8" }, "de_DE.UTF-8", "de"],
    [{ LANGUAGE: "de_AT:en", LANG: "C.UTF-8" }, "de_AT", "de"],
    [{ LANGUAGE: ":en_GB:de", LANG: "de_DE.UTF-8" }, "en_GB", "en"],
    [{ LANGUAGE: "", LANG: "de_DE.UTF-8" }, "de_DE.UTF-8", "de"],
    [{ LC_ALL: "de_CH.UTF-8", LC_MESSAGES: "en_GB.UTF-8", LANG: "en_US.UTF-8" }, "de_CH.UTF-8", "de"],
    [{ LC_ALL: "", LC_MESSAGES: "de_DE.UTF-8", LANG: "en_GB.UTF-8" }, "de_DE.UTF-8", "de"],
    [{ LC_CTYPE: "de_DE.UTF-8", LANG: "en_GB.UTF-8" }, "en_GB.UTF-8", "en"],
    [{}, "", "en"],
  ];
  for (const [env, language, locale] of cases) {
    assert.equal(systemLanguage(env), language, JSON.stringify(env));
    assert.deepEqual(machineAccount(env, "America/New_York"), { locale, timeZone: "America/New_York" }, JSON.stringify(env));
  }
  assert.equal(machineAccount({}, "").timeZone, "UTC", "a zone the runtime cannot tell is UTC");
});

const main = fileURLToPath(new URL("../main.mjs", import.meta.url));

async function withMain(args, env, fn) {
  const child = spawn(process.execPath, ["--conditions=velmari-local", main, "--memory", ...args], { env: { PATH: process.env.PATH, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const lines = createInterface({ input: child.stdout });
    for await (const line of lines) if (line === "velmari stand-in ready") break;
    return await fn();
  } finally {
    child.kill("SIGTERM");
    await once(child, "exit");
  }
}

test("main.mjs: new accounts begin in the machine's language and zone with --machine-locale, German in Berlin without", async () => {
  const cases = [
    [["--machine-locale"], { LANG: "C.UTF-8", TZ: "America/New_York" }, { locale: "en", timeZone: "America/New_York" }],
    [["--machine-locale"], { LANG: "de_DE.UTF-8", TZ: "Asia/Tokyo" }, { locale: "de", timeZone: "Asia/Tokyo" }],
    [[], { LANG: "C.UTF-8", TZ: "America/New_York" }, { locale: "de", timeZone: "Europe/Berlin" }],
  ];
  for (const [args, env, want] of cases) {
    const settings = await withMain(args, env, async () => (await (await seededAccount()).api("GET", "/me")).body.settings);
    assert.deepEqual({ locale: settings.locale, timeZone: settings.timeZone }, want, `${args.join(" ")} ${JSON.stringify(env)}`);
  }
});
