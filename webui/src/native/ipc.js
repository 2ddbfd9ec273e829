// The page's side of the shell's command interface: `invoke` (a command with a JSON object of
// camelCase arguments), `invokeRaw` (a command with a raw body and headers) and `listen` (events
// from the shell).
//
// Two transports carry the same calls. In the velmari window the host has injected
// `__VELMARI_IPC__` (which adds the invoke key) and `__VELMARI_EVENTS__` at document start; calls
// go to its ipc: scheme and events arrive through "plugin:event|listen". Under `velmari-testhost`
// (end-to-end tests in Chromium) the test sets `__VELMARI_TESTHOST__ = {key, base?}` before the page
// loads; calls are POST <base>/ipc/<command> with the key in "x-invoke-key", and events come from
// the server-sent event stream GET <base>/events, read with fetch so that the key can travel in a
// header.
//
// Both answer alike: a command's JSON answer resolves (null for nothing), raw answers resolve with
// an ArrayBuffer, a failing command rejects with its command error {code, message}, and a call the
// shell refused before any command ran rejects with the shell's plain text.

function toBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

async function readAnswer(res) {
  const type = res.headers.get('content-type') || '';
  if (res.status === 200) {
    if (type.startsWith('application/octet-stream')) return await res.arrayBuffer();
    const text = await res.text();
    return text === '' ? null : JSON.parse(text);
  }
  const text = await res.text();
  if (res.status === 422) {
    let error;
    try {
      error = JSON.parse(text);
    } catch {
      throw text;
    }
    throw error;
  }
  throw text;
}

// Reads a server-sent event stream pushed in pieces; calls `onEvent({event, data})` per event.
export function createSseParser(onEvent) {
  let buffer = '';
  let event = '';
  let data = [];
  const line = (l) => {
    if (l === '') {
      if (data.length > 0) onEvent({ event: event || 'message', data: data.join('\n') });
      event = '';
      data = [];
      return;
    }
    if (l.startsWith(':')) return;
    const colon = l.indexOf(':');
    const field = colon === -1 ? l : l.slice(0, colon);
    let value = colon === -1 ? '' : l.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') event = value;
    else if (field === 'data') data.push(value);
  };
  return {
    push(chunk) {
      buffer += chunk;
      let nl;
      while ((nl = buffer.search(/\r\n|\r|\n/)) !== -1) {
        // a lone "\r" at the end may be the first half of "\r\n": wait for the next piece
        if (buffer[nl] === '\r' && nl === buffer.length - 1) break;
        const len = buffer.startsWith('\r\n', nl) ? 2 : 1;
        line(buffer.slice(0, nl));
        buffer = buffer.slice(nl + len);
      }
    },
  };
}

function nativeTransport(ipc, events) {
  return {
    kind: 'native',
    post: (command, body, headers) => ipc.post(command, body, headers),
    async listen(client, event, handler) {
      const handlerId = events.register(handler);
      let eventId;
      try {
        eventId = await client.invoke('plugin:event|listen', { event, handler: handlerId });
      } catch (e) {
        events.unregister(handlerId);
        throw e;
      }
      return async () => {
        events.unregister(handlerId);
        await client.invoke('plugin:event|unlisten', { event, eventId });
      };
    },
  };
}

function testHostTransport({ key, base, fetchImpl }) {
  const root = (base || globalThis.location.origin).replace(/\/$/, '');
  const doFetch = fetchImpl || globalThis.fetch.bind(globalThis);
  const handlers = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;
  let connected = null;

  const dispatch = ({ event, data }) => {
    const byId = handlers.get(event);
    if (!byId) return;
    let payload = null;
    try {
      payload = data === '' ? null : JSON.parse(data);
    } catch {
      return; // not an event of the shell
    }
    for (const [id, fn] of [...byId]) {
      try {
        fn({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const connect = () => {
    if (connected) return connected;
    connected = (async () => {
      const res = await doFetch(`${root}/events`, {
        headers: { 'x-invoke-key': key, accept: 'text/event-stream' },
      });
      if (res.status !== 200) throw await res.text();
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      const parser = createSseParser(dispatch);
      (async () => {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          parser.push(decoder.decode(value, { stream: true }));
        }
      })()
        .catch((e) => console.error('velmari: event stream ended', e))
        .finally(() => {
          connected = null;
        });
    })();
    connected.catch(() => {
      connected = null;
    });
    return connected;
  };

  return {
    kind: 'testhost',
    post(command, body, headers) {
      return doFetch(`${root}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { ...headers, 'x-invoke-key': key },
        body,
      });
    },
    async listen(_client, event, handler) {
      const id = nextId++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      try {
        await connect();
      } catch (e) {
        handlers.get(event).delete(id);
        throw e;
      }
      return async () => {
        handlers.get(event)?.delete(id);
      };
    },
  };
}

// A command client over one transport. `userAgent` decides the Android form of raw bodies.
export function createShellClient(transport, { userAgent } = {}) {
  const ua = () => (userAgent ?? globalThis.navigator?.userAgent ?? '');
  const client = {
    transport,
    async invoke(command, args = {}) {
      const res = await transport.post(command, JSON.stringify(args ?? {}), {
        'content-type': 'application/json',
      });
      return readAnswer(res);
    },
    async invokeRaw(command, bytes, headers = {}) {
      const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      const android = ua().includes('Android');
      const body = android ? JSON.stringify(toBase64(view)) : view;
      const res = await transport.post(command, body, {
        ...headers,
        'content-type': android ? 'application/json' : 'application/octet-stream',
      });
      return readAnswer(res);
    },
    listen(event, handler) {
      return transport.listen(client, event, handler);
    },
  };
  return client;
}

// The transport of this page: the window's, else the test host's, else none.
export function detectTransport(g = globalThis) {
  if (g.__VELMARI_IPC__ && g.__VELMARI_EVENTS__) return nativeTransport(g.__VELMARI_IPC__, g.__VELMARI_EVENTS__);
  if (g.__VELMARI_TESTHOST__ && g.__VELMARI_TESTHOST__.key) {
    return testHostTransport({ key: g.__VELMARI_TESTHOST__.key, base: g.__VELMARI_TESTHOST__.base });
  }
  return null;
}

export { testHostTransport };

let shared = null;
function client() {
  if (shared) return shared;
  const transport = detectTransport();
  if (!transport) throw new Error('velmari: no shell to talk to');
  shared = createShellClient(transport);
  return shared;
}

export const invoke = async (command, args) => client().invoke(command, args);
export const invokeRaw = async (command, bytes, headers) => client().invokeRaw(command, bytes, headers);
export const listen = async (event, handler) => client().listen(event, handler);
