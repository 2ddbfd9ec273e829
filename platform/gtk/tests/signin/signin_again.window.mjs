// Signing in, out and in again in one run of the real window, on a private session bus whose
// Evolution Data Server holds the desktop calendar: the first session turns the calendar mirror on
// and off again (the app calendar is made and removed), signs out, the second signs in with a new
// code and turns the mirror on once more. The standard error of the window and of the bus's
// services (the source registry and the calendar factory among them) stays free of GLib's
// warnings and criticals throughout.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EMAIL, control, runSignInWindow, settingsTab as tab } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;

const submit = '.signin-step button[type=submit]:not([disabled])';
const calendarTab = { click: ['.nav button:nth-child(6)', tab('calendar')], wait: `${tab('calendar')}[aria-selected="true"]` };
const mirror = (label, wait) => ({ press: [{ selector: '.settings-tab .act button.btn', text: label }], wait });
const turnOn = mirror('Einschalten', '.settings-tab .act button.btn.danger');
const turnOff = mirror('Ausschalten', '.settings-tab .act button.btn:not(.danger)');
// `settle` waits until the services have had a moment for what the step before set going.
const settle = (name) => ({ ask: name, wait: 'body' });
const TOUR = [
  calendarTab,
  turnOn,
  settle('on'),
  turnOff,
  settle('off'),
  { click: [tab('account')], wait: `${tab('account')}[aria-selected="true"]` },
  { press: [{ selector: '.settings-tab .srow button.btn', text: 'Abmelden' }], wait: 'input[type=email]' },
  { fill: { selector: 'input[type=email]', text: EMAIL }, wait: submit },
  { click: [submit], wait: 'input[autocomplete=one-time-code]' },
  { ask: 'again', fill: { selector: 'input[autocomplete=one-time-code]', answer: 'again' }, wait: submit },
  { click: [submit], wait: '.side-foot .sync .dot:not(.busy):not(.bad)' },
  calendarTab,
  turnOn,
  settle('end'),
];

// GLib's messages of a level that points at a fault: "<domain>-WARNING **", "-CRITICAL **".
const glibFaults = (stderr) => stderr.split('\n').filter((l) => /-(CRITICAL|WARNING) \*\*/.test(l));

test('signing in, out and in again in one run, the calendar mirror turned on and off', { timeout: 200000 }, async () => {
  const pause = () => new Promise((ok) => setTimeout(() => ok('ok'), 2000));
  const { code, steps, stderr } = await runSignInWindow({
    source,
    bin,
    tour: TOUR,
    calendar: true,
    limitMs: 180000,
    answers: {
      on: pause,
      off: pause,
      end: pause,
      // The code the stand-in sent last, for the second sign-in.
      again: async () => (await control('GET', `/codes?email=${encodeURIComponent(EMAIL)}`)).code,
    },
  });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}\n${stderr}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  assert.ok(steps.done, `no report from the page; stderr:\n${stderr}`);
  assert.equal(steps.done.email, EMAIL);
  assert.deepEqual(glibFaults(stderr), [], stderr);
});
