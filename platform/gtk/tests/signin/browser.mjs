// The desktop's browser in the window tests that connect accounts: the window opens the service's
// authorisation address with it (the test makes it the handler of web addresses). It follows the
// address as a browser does and, when the page it ends on leads back to a velmari: link (its one
// button, which the page also opens itself), hands that link
// to the running window over its single-instance socket, as a later launch of the application
// would: it sends the hand-over line and reads the window's "ok" before it ends (an answer left
// unread kept the socket from ever closing, and node ended with status 13 for a wait that never
// settled). It ends with status 1 when the window does not confirm. The socket is reached from
// its own folder, as the application reaches it, since its full path may be longer than a socket
// address holds.
//   node browser.mjs <socket> <address>
import { connect } from 'node:net';
import { basename, dirname } from 'node:path';

const [socket, address] = process.argv.slice(2);
const answer = await fetch(address, { redirect: 'manual' });
const link = /<a class="back" id="back" href="([^"]*)">/.exec(await answer.text())?.[1]?.replaceAll('&amp;', '&');
if (link?.startsWith('velmari://')) {
  const handover = `${JSON.stringify({ args: [link], cwd: process.cwd() })}\n`;
  process.chdir(dirname(socket));
  const ack = await new Promise((ok, fail) => {
    let got = '';
    const peer = connect(basename(socket), () => peer.end(handover));
    peer.setEncoding('utf8');
    peer.on('data', (d) => (got += d));
    peer.on('close', () => ok(got));
    peer.on('error', fail);
  });
  if (ack !== 'ok\n') throw new Error(`the window did not confirm the link: ${JSON.stringify(ack)}`);
}
