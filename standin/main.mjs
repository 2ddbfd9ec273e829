#!/usr/bin/env node
// The local stand-in of the online service.
//
//   node standin/main.mjs --memory [--control-port N] [--token-lifetime SEC] [--machine-locale]
//   node standin/main.mjs --data-dir DIR [--control-port N] [--token-lifetime SEC] [--machine-locale]
//
// New accounts start German in Europe/Berlin; with --machine-locale in the language and time zone
// of this machine (src/machine.mjs), as `make run` wants them, so that the application keeps the
// language its sign-in screen chose.
//
// Listens on the local build variant's origins (config/local.json) and on the control port
// (default 18819), all on 127.0.0.1; prints "velmari stand-in ready" once every listener is up and
// "code for <email>: <code>" for every one-time code it sends. SIGINT and SIGTERM end it.
import { register } from "node:module";

register("./src/local-variant.mjs", import.meta.url);

function usage(why) {
  console.error(`velmari stand-in: ${why}`);
  console.error("usage: node standin/main.mjs (--memory | --data-dir DIR) [--control-port N] [--token-lifetime SEC] [--machine-locale]");
  process.exit(2);
}

const options = {};
let memory = false;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
  if (a === "--memory") memory = true;
  else if (a === "--machine-locale") options.newAccount = (await import("./src/machine.mjs")).machineAccount();
  else if (a === "--data-dir") options.dataDir = value();
  else if (a === "--control-port") {
    options.controlPort = Number(value());
    if (!Number.isInteger(options.controlPort) || options.controlPort < 1 || options.controlPort > 65535) usage("invalid --control-port");
  } else if (a === "--token-lifetime") {
    options.tokenLifetimeSec = Number(value());
    if (!Number.isInteger(options.tokenLifetimeSec) || options.tokenLifetimeSec < 1) usage("invalid --token-lifetime");
  } else usage(`unknown argument ${a}`);
}
if (memory === Boolean(options.dataDir)) usage("give exactly one of --memory and --data-dir");

const { startStandin, READY_LINE } = await import("./src/server.mjs");
let standin;
try {
  standin = await startStandin(options);
} catch (e) {
  console.error(`velmari stand-in: ${e.message}`);
  process.exit(1);
}
console.log(READY_LINE);
const stop = async () => {
  await standin.close();
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
