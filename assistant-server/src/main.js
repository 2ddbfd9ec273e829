// The tool server's start-up: the settings from the environment, the bridge client, and the
// protocol server on standard input and output. Standard output carries only the protocol; every
// diagnostic goes to standard error.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { LOCAL_BRIDGE_PORT } from "@velmari/contract";
import { createBridge } from "./bridge.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { createLocalServer } from "./server.js";

export const MISSING_SECRET_LINE =
  'velmari-mcp: VELMARI_BRIDGE_SECRET is missing; choose "Set up in Claude" ("In Claude einrichten") in velmari again\n';

// The start command of the application: its deep link through the desktop's opener.
export const LAUNCH_COMMAND = ["xdg-open", ["velmari://open"]];

// Starts the application; resolves when the command ended: true when it started, false when it
// could not be run or ended with an error (then nothing is going to listen on the bridge's port).
export function launch({ run = execFile, stderr = process.stderr } = {}) {
  const [command, args] = LAUNCH_COMMAND;
  return new Promise((resolve) => {
    try {
      run(command, args, { shell: false }, (error) => {
        if (error) stderr.write(`velmari-mcp: start failed: ${error.message}\n`);
        resolve(!error);
      });
    } catch (error) {
      stderr.write(`velmari-mcp: start failed: ${error.message}\n`);
      resolve(false);
    }
  });
}

export function settings(env) {
  return {
    secret: env.VELMARI_BRIDGE_SECRET ?? "",
    port: env.VELMARI_BRIDGE_PORT === undefined ? LOCAL_BRIDGE_PORT : Number(env.VELMARI_BRIDGE_PORT),
    version: env.VELMARI_VERSION ?? "0.0.0",
    clientName: env.VELMARI_CLIENT_NAME ?? null,
  };
}

export async function main({
  env = process.env,
  stdin = process.stdin,
  stdout = process.stdout,
  stderr = process.stderr,
  exit = process.exit,
} = {}) {
  const s = settings(env);
  if (s.secret === "") {
    stderr.write(MISSING_SECRET_LINE);
    exit(2);
    return;
  }
  const bridge = createBridge({ port: s.port, secret: s.secret, launch: () => launch({ stderr }) });
  const deps = {
    bridge,
    now: () => new Date(),
    newId: () => randomUUID(),
    clientName: () => s.clientName,
    version: s.version,
    log: (error) => stderr.write(`velmari-mcp: ${error?.stack ?? error?.message ?? String(error)}\n`),
  };
  const server = createLocalServer(deps);
  // The transport closes only after a failure (a message over its buffer's bound): say why, and
  // end with a status that tells the assistant app so. Other failures of the transport (a line
  // that is not a message) only reach standard error.
  let lastError = null;
  server.server.onerror = (error) => {
    lastError = error;
    stderr.write(`velmari-mcp: ${error?.message ?? String(error)}\n`);
  };
  server.server.onclose = () => {
    stderr.write(`velmari-mcp: the connection to the assistant app closed${lastError ? ` after: ${lastError.message}` : ""}\n`);
    exit(1);
  };
  await server.connect(new StdioServerTransport(stdin, stdout));
}
