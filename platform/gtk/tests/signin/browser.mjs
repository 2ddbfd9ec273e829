// The desktop's browser in the window tests that connect accounts: the window opens the service's
// authorisation address with it (the test makes it the handler of web addresses). It follows the
// address as a browser does and, when the answer sends it back to a velmari: link, hands that link
// to the running window over its single-instance socket, as a later launch of the application
// would: the window receives it as it receives a link from a real browser.
//   node browser.mjs <socket> <address>
import { connect } from 'node:net';

const [socket, address] = process.argv.slice(2);
const answer = await fetch(address, { redirect: 'manual' });
const link = answer.headers.get('location');
if (link?.startsWith('velmari://')) {
  await new Promise((ok, fail) => {
    const peer = connect(socket, () => peer.end(`${JSON.stringify({ args: [link], cwd: process.cwd() })}\n`));
    peer.on('close', ok);
    peer.on('error', fail);
  });
}
