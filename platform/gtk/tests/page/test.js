// The page of the window test: drives the real bridge of the velmari window and reports what it
// saw through the test build's "windowtest_report" command, which prints
// "velmari-test:<step>:<json>". The first paint is reported through the document title instead,
// so that a bare WebKit window can report it the same way.
import { invoke, invokeRaw, listen } from './ipc.js';

const log = (line) => {
  document.getElementById('log').textContent += line + '\n';
};
const report = (step, value) => invoke('windowtest_report', { step, value });
const settle = (p) =>
  p.then(
    (ok) => ({ ok: ok instanceof ArrayBuffer ? { bytes: [...new Uint8Array(ok)] } : ok }),
    (err) => ({ err }),
  );

const violations = [];
const noteViolation = (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
};
document.addEventListener('securitypolicyviolation', noteViolation);

// Report the first painted frame before anything else, so that launch to first paint can be
// measured on this page; the calls start after it.
const painted = new Promise((ok) =>
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      document.title = `velmari-test:painted:${Math.round(performance.now())}`;
      ok();
    }),
  ),
);

// Page code that replaces fetch, or puts getters and setters on Object.prototype, must not get
// the invoke key from a call; a key it guesses is refused.
async function probeKey() {
  const leaks = [];
  const carriesKey = (o) => {
    if (o === null || typeof o !== 'object') return false;
    if (Object.getOwnPropertyDescriptor(o, 'x-invoke-key')) return true;
    const h = Object.getOwnPropertyDescriptor(o, 'headers');
    return !!(h && h.value && typeof h.value === 'object' &&
      (Object.getOwnPropertyDescriptor(h.value, 'x-invoke-key') || (h.value instanceof Headers && h.value.has('x-invoke-key'))));
  };
  const realFetch = window.fetch;
  let replacedCalls = 0;
  window.fetch = function (url, init) {
    replacedCalls += 1;
    if (carriesKey(init)) leaks.push('replaced fetch');
    return realFetch.call(window, url, init);
  };
  const names = ['x-invoke-key', 'headers', 'method', 'body', 'signal', 'mode', 'credentials', 'cache',
    'redirect', 'referrer', 'referrerPolicy', 'integrity', 'keepalive', 'window', 'priority', 'duplex'];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() {
        if (carriesKey(this)) leaks.push('getter ' + name);
        return undefined;
      },
      set(v) {
        if (name === 'x-invoke-key' || carriesKey(v) || carriesKey({ headers: v })) leaks.push('setter ' + name);
        Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  let call;
  try {
    call = await settle(invoke('drafts_list'));
  } finally {
    for (const name of names) delete Object.prototype[name];
    window.fetch = realFetch;
  }
  const guessed = await fetch('ipc://localhost/drafts_list', {
    method: 'POST', headers: { 'x-invoke-key': 'guessed', 'content-type': 'application/json' }, body: '{}',
  }).then((res) => res.status, (e) => 'failed: ' + e);
  return { leaks, replacedCalls, callAnswered: call && Array.isArray(call.ok), guessed };
}

// Page code that reopens its document makes the host run its document-start scripts again in
// this page. That must hand it no key (not as a global, not through a replaced
// Object.defineProperty), and the page's own calls must work afterwards. The transport must also
// look up nothing on the page's prototypes at call time.
async function probeReopen() {
  const isKey = (v) => typeof v === 'string' && /^[0-9a-f]{64}$/.test(v);
  const keysOnWindow = () =>
    Object.getOwnPropertyNames(window).filter((name) => {
      try {
        return isKey(window[name]);
      } catch {
        return false;
      }
    });
  if (document.readyState !== 'complete') await new Promise((ok) => addEventListener('load', ok, { once: true }));
  const app = document.getElementById('app');
  const realDefine = Object.defineProperty;
  const reopenings = [
    ['open and close', () => {
      document.open();
      document.close();
    }],
    ['write after load', () => {
      document.write('<p></p>');
      document.close();
    }],
    ['open and close with a replaced Object.defineProperty', () => {
      document.open();
      document.close();
    }, true],
    ['write after load with a replaced Object.defineProperty', () => {
      document.write('<p></p>');
      document.close();
    }, true],
  ];
  const out = [];
  for (const [name, reopen, spy] of reopenings) {
    const defined = [];
    if (spy) {
      Object.defineProperty = function (o, prop, desc) {
        defined.push(prop);
        if (desc && (isKey(desc.value) || (typeof desc.get === 'function' && isKey(desc.get())))) defined.push('key');
        return realDefine(o, prop, desc);
      };
    }
    try {
      reopen();
      // The host's scripts run again as the reopened document starts; give them their turn.
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      await new Promise((ok) => setTimeout(ok, 100));
    } finally {
      Object.defineProperty = realDefine;
    }
    document.body.append(app);
    document.addEventListener('securitypolicyviolation', noteViolation);
    out.push({
      name,
      keysOnWindow: keysOnWindow(),
      keyGlobal: '__VELMARI_INVOKE_KEY__' in window,
      keyDefined: defined.includes('key'),
      call: await settle(invoke('plugin:app|version')),
    });
  }
  const lower = String.prototype.toLowerCase;
  String.prototype.toLowerCase = () => {
    throw new Error('replaced by the page');
  };
  let withReplacedLowerCase;
  try {
    withReplacedLowerCase = await settle(invoke('plugin:app|version'));
  } finally {
    String.prototype.toLowerCase = lower;
  }
  return { reopenings: out, withReplacedLowerCase };
}

// The page of the recovery test (inbox file "mode" says "recovery"): every document the window
// loads runs it from its start, the first and each one loaded again after its process ended. It
// makes calls, publishes an account to the bridge and listens to relayed calls without ever
// answering them, and leaves one call of its own waiting ("windowtest_hold"), so that the test
// can end its process in the middle of both. Releasing the held calls first tells how many an
// earlier page left waiting.
async function recovery() {
  const accountId = '5f0c2a3e-8d5b-4c1e-9a7f-2b6d4e8c1a90';
  const r = {};
  r.released = await settle(invoke('windowtest_release'));
  r.version = await settle(invoke('plugin:app|version'));
  r.startUrls = await settle(invoke('plugin:deep-link|get_current'));
  r.profileOpen = await settle(invoke('profile_open', { accountId }));
  r.draftsList = await settle(invoke('drafts_list'));
  await listen('bridge-call', (e) => {
    log('relayed call ' + e.payload.action + ', left without an answer');
    report('call', { action: e.payload.action });
  });
  r.accountSet = await settle(invoke('bridge_account_set', { account: {} }));
  invoke('windowtest_hold');
  const earlier = r.released.ok;
  log(earlier > 0 ? `loaded again; the earlier page left ${earlier} call waiting` : 'first document');
  log('version ' + JSON.stringify(r.version) + ', drafts ' + JSON.stringify(r.draftsList));
  await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  r.snapshot = await settle(invoke('windowtest_snapshot', { name: earlier > 0 ? 'recovered' : 'first' }));
  await report('up', r);
}

async function main() {
  await painted;
  if (new URLSearchParams(location.search).has('paint-only')) return;
  if ((await invoke('windowtest_read', { name: 'mode' })) === 'recovery') return recovery();
  const r = {};
  r.inlineScriptRan = window.__inlineScriptRan === true;
  r.keyVisible = '__VELMARI_INVOKE_KEY__' in window;
  const doc = await fetch('/index.html');
  r.policy = doc.headers.get('content-security-policy');
  r.missing = (await fetch('/nope.js')).status;
  try {
    await fetch('https://example.org/');
    r.foreignFetch = 'allowed';
  } catch {
    r.foreignFetch = 'blocked';
  }

  r.version = await settle(invoke('plugin:app|version'));
  r.startUrls = await settle(invoke('plugin:deep-link|get_current'));
  r.openFileUrl = await settle(invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  r.updaterCheck = await settle(invoke('plugin:updater|check', {}));
  r.unknown = await settle(invoke('no_such_command', {}));
  r.unknownRaw = await settle(invokeRaw('no_such_command', new Uint8Array([1, 2, 3]), { 'x-offset': '0' }));
  r.badListen = await settle(invoke('plugin:event|listen', { event: 'bad name!', handler: 1 }));
  // The order of checks: the name (or the grant) first, then the body.
  const notJson = (command) =>
    window.__VELMARI_IPC__.post(command, '{', { 'content-type': 'application/json' })
      .then(async (res) => ({ status: res.status, text: await res.text() }));
  r.unknownNotJson = await notJson('no_such_command');
  r.knownNotJson = await notJson('secret_get');
  r.rawToUngranted = await settle(invokeRaw('plugin:updater|check', new Uint8Array([1]), {}));
  r.rawToGranted = await settle(invokeRaw('plugin:app|version', new Uint8Array([1]), {}));

  const accountId = '5f0c2a3e-8d5b-4c1e-9a7f-2b6d4e8c1a90';
  const draftId = '0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d';
  r.profileOpen = await settle(invoke('profile_open', { accountId }));
  // The test puts two files into the open profile's media folder now, for library_add.
  await report('opened', { accountId });
  const draft = {
    channelIds: [],
    createdAt: '2026-01-02T10:00:00Z',
    id: draftId,
    media: [],
    origin: { kind: 'self' },
    sendTime: null,
    text: 'Hallo aus dem Fenstertest',
    updatedAt: '2026-01-02T10:00:00Z',
    variants: [],
  };
  r.draftSave = await settle(invoke('draft_save', { accountId, draft, baseUpdatedAt: null }));
  r.draftsList = await settle(invoke('drafts_list'));
  const image = {
    addedAt: '2026-01-02T10:00:00Z',
    facts: { heightPx: 32, kind: 'image', mimeType: 'image/png', sizeBytes: 415, widthPx: 32 },
    fileName: '00000001-0000-4000-8000-000000000001.png',
    id: '00000001-0000-4000-8000-000000000000',
    name: 'Bild',
    thumbFileName: '00000001-0000-4000-8000-000000000002.jpg',
    usedAt: null,
  };
  // Until the files are there, library_add fails with a command error: try for a while.
  const until = Date.now() + 10000;
  do {
    r.libraryAdd = await settle(invoke('library_add', { image }));
    if (r.libraryAdd.ok || typeof r.libraryAdd.err !== 'object') break;
    await new Promise((ok) => setTimeout(ok, 100));
  } while (Date.now() < until);
  r.libraryRead = await settle(invoke('library_read', { fileName: image.fileName }));

  // Events: the test build answers "windowtest_emit" by emitting from a worker thread.
  const seen = { drafts: 0, links: [] };
  await listen('drafts-changed', () => {
    seen.drafts += 1;
  });
  await listen('deep-link://new-url', (e) => {
    seen.links.push(...e.payload);
  });
  const stopped = [];
  const unlisten = await listen('drafts-changed', () => stopped.push(1));
  await unlisten();
  r.emit = await settle(invoke('windowtest_emit', { event: 'drafts-changed' }));
  r.keyProbes = await probeKey();
  r.reopen = await probeReopen();
  await report('ready', r);
  log(JSON.stringify(r, null, 1));

  // Generous: the test launches three more instances meanwhile, which a loaded machine makes slow;
  // the loop ends as soon as everything has arrived.
  const deadline = Date.now() + 120000;
  while ((seen.drafts < 1 || seen.links.length < 3) && Date.now() < deadline) {
    await new Promise((ok) => setTimeout(ok, 50));
  }
  r.seen = seen;
  r.unlistenedGot = stopped.length;
  r.violations = violations;
  log('events: ' + JSON.stringify(seen));
  // The navigation away must be refused: the page stays.
  location.href = 'https://example.org/elsewhere';
  await new Promise((ok) => setTimeout(ok, 300));
  r.stillHere = location.origin;
  await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  await report('done', r);
}

main().catch((e) => report('failed', String(e && e.stack ? e.stack : e)));
