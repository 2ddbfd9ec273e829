// The calendar mirror end to end: the web user interface's mirror (the calendar commands' port and
// the controller of webui/src/calendar/appleMirror.js) in Chromium, against the real shell
// (velmari-testhost, whose calendar store is Evolution Data Server on the session bus) and the
// local stand-in of the service. The events are read back from the calendar file that the
// store's local backend writes, without the store.
//
//   with-calendar-store.sh node calendar_e2e.mjs <velmari-testhost>
//
// It needs the private session bus of scripts/with-calendar-store.sh (never the user's own
// calendars). Its parts start through the end-to-end harness (webui/tests/e2e/harness.mjs), the
// stand-in on its fixed local origins, so CTest runs it inside a network namespace of its own.
// Exit status 0 when every check held.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  SOURCE as root,
  bundleModules,
  control,
  launchBrowser,
  modulePage,
  serviceApi,
  startStandin,
  startTestHost,
  runMain,
} from '../../../webui/tests/e2e/harness.mjs';

const [testhostPath] = process.argv.slice(2);
let work = null;

// The events of the local backend's calendars, each {summary, url, start}, once `count` stand
// there (the backend writes its file a moment after the commit). A calendar counts while the
// registry keeps its source file; the backend leaves a removed calendar's file behind.
async function storedEvents(count) {
  const folder = join(process.env.XDG_DATA_HOME, 'evolution', 'calendar');
  const sources = join(process.env.XDG_CONFIG_HOME, 'evolution', 'sources');
  let events = [];
  for (let i = 0; i < 100; i++) {
    events = [];
    for (const uid of existsSync(folder) ? readdirSync(folder) : []) {
      const file = join(folder, uid, 'calendar.ics');
      if (!existsSync(file) || !existsSync(join(sources, `${uid}.source`))) continue;
      // Folded lines (RFC 5545) are unfolded before they are read.
      const text = readFileSync(file, 'utf8').replace(/\r?\n[ \t]/g, '');
      for (const block of text.split('BEGIN:VEVENT').slice(1)) {
        const field = (name) => block.match(new RegExp(`^${name}[;:]([^\\r\\n]*)`, 'm'))?.[1] ?? null;
        events.push({ summary: field('SUMMARY'), url: field('URL'), start: field('DTSTART') });
      }
    }
    if (events.length === count) return events;
    await new Promise((r) => setTimeout(r, 100));
  }
  return events;
}

// 2026-10-08T07:00:00.000Z as the calendar file writes it: 20261008T070000Z.
const icsTime = (iso) => iso.replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');

async function main() {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'a private session bus (scripts/with-calendar-store.sh)');
  work = mkdtempSync(join(tmpdir(), 'velmari-calendar-e2e-'));

  await startStandin();
  const key = randomBytes(16).toString('hex');
  const { base } = await startTestHost({
    testhost: testhostPath,
    dataDir: join(work, 'data'),
    key,
    env: { LSAN_OPTIONS: `suppressions=${join(root, 'platform/calendar/tests/lsan.supp')}` },
  });

  // Send times on whole minutes, as the composer gives them.
  const inMinutes = (n) => new Date(Math.ceil(Date.now() / 60_000 + n) * 60_000).toISOString();
  const { accounts } = await control('POST', '/seed', {
    accounts: [{ email: 'ada@example.org', acceptedTermsVersion: 1, session: true,
      channels: [{ kind: 'linkedin_member', name: 'Ada' }],
      posts: [
        { channel: 0, state: 'scheduled', text: 'Erster Beitrag\nmit zwei Zeilen', sendAt: inMinutes(120) },
        { channel: 0, state: 'scheduled', text: 'Zweiter Beitrag', sendAt: inMinutes(24 * 60) },
        { channel: 0, state: 'awaiting_approval', text: 'Wartet auf Freigabe', sendAt: inMinutes(180) },
      ] }],
  });
  const account = accounts[0];
  const token = account.session.access_token;
  const api = serviceApi(token);

  // The page's code: the service client, the shell's command call and the calendar mirror, bundled
  // for the local build variant.
  const script = await bundleModules(`
        import { createApiClient } from './webui/src/api/client.js';
        import { invoke } from './webui/src/native/ipc.js';
        import { createAppleCalendarPort, createAppleMirror } from './webui/src/calendar/appleMirror.js';
        import { API_ORIGIN } from '@velmari/contract';
        const said = (e) => new Error(e?.issues ? JSON.stringify(e.issues) : e instanceof Error ? e.message : JSON.stringify(e));
        window.velmariCalendar = (token) => {
          const api = createApiClient({ baseUrl: API_ORIGIN, client: 'desktop', accessToken: async () => token });
          const commands = createAppleCalendarPort(invoke);
          const failures = [];
          const mirror = createAppleMirror({
            commands,
            service: {
              entries: () => api.calendarEntries(),
              enable: () => api.enableAppleCalendar(),
              disable: () => api.disableAppleCalendar(),
            },
            onError: (e) => failures.push(String(e?.message ?? e)),
          });
          const step = (fn) => async () => {
            try {
              return { value: await fn(), failures: failures.splice(0) };
            } catch (e) {
              throw said(e);
            }
          };
          return {
            status: step(() => commands.status()),
            enable: step(() => mirror.enable()),
            sync: step(() => mirror.sync()),
            disable: step(() => mirror.disable()),
          };
        };`);

  const browser = await launchBrowser();
  try {
    const page = await modulePage(browser, { base, key, script });
    const run = (name) => page.evaluate(([n, t]) => window.velmariCalendar(t)[n](), [name, token]);

    // The store is there and lets the app in; no app calendar yet.
    const before = await run('status');
    assert.deepEqual(before.value, { access: 'full', available: true, calendar: false, settingsUrl: null });

    // Turning the mirror on makes the app calendar and syncs the scheduled posts into it.
    const enabled = await run('enable');
    assert.deepEqual(enabled.failures, []);
    assert.equal(enabled.value.status.calendar, true);
    assert.equal(enabled.value.settings.apple.enabled, true);
    const entries = await api('GET', '/calendar/entries');
    assert.equal(entries.entries.length, 2);
    const events = await storedEvents(2);
    assert.deepEqual(
      events.map((e) => [e.summary, e.url, e.start]).sort(),
      entries.entries.map(({ entry, postUrl }) => [entry.title, postUrl, icsTime(entry.start)]).sort(),
    );
    assert.ok(events.some((e) => e.summary === 'Erster Beitrag'), JSON.stringify(events));

    // Nothing changed: a sync writes and removes nothing.
    const unchanged = await run('sync');
    assert.deepEqual(unchanged.value, { removed: 0, written: 0 });

    // A post approved since, and one cancelled: one event more, one less.
    await control('POST', `/posts/${account.posts[2]}/transition`, { event: 'approve' });
    await control('POST', `/posts/${account.posts[1]}/transition`, { event: 'cancel' });
    const changed = await run('sync');
    assert.deepEqual(changed.value, { removed: 1, written: 1 });
    const after = await storedEvents(2);
    assert.deepEqual(after.map((e) => e.summary).sort(), ['Erster Beitrag', 'Wartet auf Freigabe']);
    const approved = (await api('GET', '/calendar/entries')).entries.find((e) => e.entry.title === 'Wartet auf Freigabe');
    assert.ok(after.some((e) => e.start === icsTime(approved.entry.start) && e.url === approved.postUrl),
      JSON.stringify(after));

    // Turning it off removes the app calendar with its events.
    const disabled = await run('disable');
    assert.equal(disabled.value.status.calendar, false);
    assert.equal(disabled.value.settings.apple.enabled, false);
    assert.deepEqual(await storedEvents(0), []);
    assert.equal((await run('status')).value.calendar, false);
    console.log('calendar end to end: enabled, synced twice, disabled');
  } finally {
    await browser.close();
  }
}

runMain(main, () => {
  if (work !== null) rmSync(work, { recursive: true, force: true });
});
