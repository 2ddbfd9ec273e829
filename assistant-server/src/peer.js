// Who holds the other end of a connection to the bridge: the bridge's secret may only go to a
// socket of this user, so that a program of another user that took velmari's port first gets no
// byte of a request and none of its answers is taken.
//
// On Linux the kernel lists every TCP socket of this network namespace with its owner, the IPv4
// ones in /proc/net/tcp and the IPv6 ones in /proc/net/tcp6: the server side of our connection is
// the row whose local address is our remote end and whose remote address is our local end, and
// its uid is the owner of the listening socket it was accepted from. A listener on the IPv6
// wildcard (dual stack, the default on Linux) or on ::ffff:127.0.0.1 accepts our IPv4 connection
// too; its side of the connection is an IPv6 socket, listed in /proc/net/tcp6 under the
// IPv4-mapped addresses, which are read as the IPv4 addresses they stand for.
//
// Why this check and not a proof of the secret by the bridge: a proof needs a challenge the bridge
// answers before the bearer secret is sent, that is a new request and a new answer of the bridge,
// whose requests and guard stay as they are; the owner check needs nothing of the bridge, and a
// foreign program gets no byte at all, not even a challenge.
//
// Invariants: the check runs on the connected socket before anything is written to it; a peer
// that cannot be found in either table is no peer of this user (the caller treats it as a
// connection that failed, never as the bridge).
import net from "node:net";
import { endianness } from "node:os";
import { readFile } from "node:fs/promises";

export const TCP_TABLES = ["/proc/net/tcp", "/proc/net/tcp6"];

// An address in one form for both tables and both socket families: IPv4 as "a.b.c.d" (an
// IPv4-mapped IPv6 address too), any other IPv6 address in its canonical text; null when the text
// is no address.
export function canonicalAddress(text) {
  if (net.isIPv4(text)) return text;
  if (!net.isIPv6(text)) return null;
  const address = new net.SocketAddress({ address: text, family: "ipv6" }).address;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
  return mapped ? mapped[1] : address;
}

export const endpoint = (address, port) => {
  const canonical = canonicalAddress(address);
  if (canonical === null) return null;
  return net.isIPv4(canonical) ? `${canonical}:${port}` : `[${canonical}]:${port}`;
};

// The bytes of an address field: the kernel writes it as native 32-bit words in hex.
function tableBytes(hex) {
  const bytes = Buffer.alloc(hex.length / 2);
  for (let i = 0; i < hex.length; i += 8) {
    const word = Number.parseInt(hex.slice(i, i + 8), 16);
    if (endianness() === "LE") bytes.writeUInt32LE(word, i / 2);
    else bytes.writeUInt32BE(word, i / 2);
  }
  return bytes;
}

// A row's address field as an endpoint: "0100007F:B843" (IPv4) as "127.0.0.1:47171",
// "0000000000000000FFFF00000100007F:B843" (IPv4-mapped) the same, another IPv6 address as
// "[::1]:47171"; null for anything else.
export function tableAddress(field) {
  const [hexAddress, hexPort] = field.split(":");
  if (!/^([0-9A-Fa-f]{8}|[0-9A-Fa-f]{32})$/.test(hexAddress ?? "") || !/^[0-9A-Fa-f]{4}$/.test(hexPort ?? "")) return null;
  const bytes = tableBytes(hexAddress);
  const port = Number.parseInt(hexPort, 16);
  if (bytes.length === 4) return `${[...bytes].join(".")}:${port}`;
  const groups = [];
  for (let i = 0; i < 16; i += 2) groups.push(bytes.readUInt16BE(i).toString(16));
  return endpoint(groups.join(":"), port);
}

// The uid owning the socket whose local end is `local` and remote end is `remote` (both as
// `endpoint` writes them), read from the text of /proc/net/tcp or /proc/net/tcp6; null when no
// row is that socket.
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

// A table's text; a table the kernel does not offer (IPv6 turned off) lists no socket.
async function readProcTable(path) {
  try {
    return await readFile(path, "utf8");
  } catch (error) {
    if (error?.code === "ENOENT") return "";
    throw error;
  }
}

export class ForeignPeer extends Error {
  constructor(uid) {
    super(`the program on velmari's port belongs to user ${uid}`);
    this.name = "ForeignPeer";
    this.uid = uid;
  }
}

// The owner of the server side of a connected socket, or null when it cannot be found. The IPv4
// table is read first, the IPv6 table only when the other end is not in it.
export async function peerOwner(socket, readTable = readProcTable) {
  const ours = endpoint(socket.localAddress, socket.localPort);
  const theirs = endpoint(socket.remoteAddress, socket.remotePort);
  if (ours === null || theirs === null) return null;
  for (const path of TCP_TABLES) {
    const owner = ownerIn(await readTable(path), theirs, ours);
    if (owner !== null) return owner;
  }
  return null;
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
