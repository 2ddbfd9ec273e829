// The text tables and their helpers. Screens read the half of the UI language:
// `textsFor(locale)` gives {shared, app}. By convention a component names the app half `t` and
// the shared half `st`, so that `t.section.key` and `st.section.key` are checked against the
// tables by the key scan test.
import { sharedTexts } from './sharedTexts.js';
import { appTexts } from './appTexts.js';

export { sharedTexts, appTexts };
export * from './locale.js';
export { createActionRunner, navigating } from './actionRunner.js';

export function textsFor(locale) {
  const l = locale === 'de' ? 'de' : 'en';
  return { shared: sharedTexts[l], app: appTexts[l] };
}
