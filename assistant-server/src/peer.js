// Who holds the other end of a connection to the bridge: the bridge's secret may only go to a
// socket of this user, so that a program of another user that took velmari's port first gets no
// byte of a request and none of its answers is taken.
//
// On Linux the kernel lists every IPv4 TCP socket of this network namespace in /proc/net/tcp with
// its owner: the server side of our connection is the row whose local address is our remote end
// and whose remote address is our local end, and its uid is the owner of the listening socket it
// was accepted from.
//
// Why this check and not a proof of the secret by the bridge: a proof needs a challenge the bridge
// answers before the bearer secret is sent, that is a new request and a new answer of the bridge,
// whose requests and guard stay as they are; the owner check needs nothing of the bridge, and a
// foreign program gets no byte at all, not even a challenge.
//
// Invariants: the check runs on the connected socket before anything is written to it; a peer
// that cannot be found is no peer of this user (the caller treats it as a connection that failed,
// never as the bridge).
import net from "node:net";
import { endianness } from "node:os";
import { readFile } from "node:fs/promises";

export const TCP_TABLE = "/proc/net/tcp";

// "0100007F:B843" (the address as the kernel's native 32-bit word, the port in hex) as
// "127.0.0.1:47171".
export function tableAddress(field) {
  const [hexAddress, hexPort] = field.split(":");
  if (!/^[0-9A-Fa-f]{8}$/.test(hexAddress ?? "") || !/^[0-9A-Fa-f]{4}$/.test(hexPort ?? "")) return null;
  const word = Buffer.alloc(4);
  const value = Number.parseInt(hexAddress, 16);
  if (endianness() === "LE") word.writeUInt32LE(value);
  else word.writeUInt32BE(value);
  return `${[...word].join(".")}:${Number.parseInt(hexPort, 16)}`;
}

// The uid owning the socket whose local end is `local` and remote end is `remote` (both
// "a.b.c.d:port"), read from the text of /proc/net/tcp; null when no row is that socket.
export function ownerIn(table, local, remote) {
  for (const line of table.split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8) continue;
    if (tableAddress(fields[1]) === local && tableAddress(fields[2]) === remote) {
      const uid = Number(fields[7]);
      return Number.isSafeInteger(uid) ? uid : null;
    }
  }
  return null;
}

export class ForeignPeer extends Error {
  constructor(uid) {
    super(`the program on velmari's port belongs to user ${uid}`);
    this.name = "ForeignPeer";
    this.uid = uid;
  }
}

// The owner of the server side of a connected socket, or null when it cannot be found.
export async function peerOwner(socket, readTable = () => readFile(TCP_TABLE, "utf8")) {
  const ours = `${socket.localAddress}:${socket.localPort}`;
  const theirs = `${socket.remoteAddress}:${socket.remotePort}`;
  return ownerIn(await readTable(), theirs, ours);
}

// A connector for the platform's fetch (the `connect` option of its connection pool): connects to
// the bridge and hands the socket over only when its other end belongs to `uid`; otherwise the
// socket is destroyed unwritten and the connection fails with a ForeignPeer, or with a plain
// error when the other end cannot be found.
export function ownPeerConnector({ uid = process.getuid(), readTable } = {}) {
  return (options, callback) => {
    const socket = net.connect({ host: options.hostname, port: Number(options.port), noDelay: true });
    let done = false;
    const finish = (error) => {
      if (done) return;
      done = true;
      socket.off("error", finish);
      if (error) {
        socket.destroy();
        callback(error, null);
      } else {
        callback(null, socket);
      }
    };
    socket.once("error", finish);
    socket.once("connect", () => {
      peerOwner(socket, readTable).then(
        (owner) => {
          if (owner === uid) finish(null);
          else if (owner === null) finish(new Error("the other end of the connection to velmari's port cannot be found"));
          else finish(new ForeignPeer(owner));
        },
        (error) => finish(error),
      );
    });
  };
}
