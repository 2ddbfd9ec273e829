// The settings view's small rules: the tabs and their keys, the approval levels and their two
// account flags, the deletion confirmation, and the rows of the AI tab.
import { stepTab } from '../components/tabKeys.js';
import { settingsSections } from '../texts/locale.js';

export const TABS = settingsSections();

// The tab a key on the tab list moves to, or null for a key that does nothing.
export function tabForKey(current, key) {
  return stepTab(TABS, current, key);
}

export const APPROVAL_LEVELS = Object.freeze(['in_app', 'on_command', 'off']);

// The level the account settings give; "in_app" without settings.
export function approvalLevelOf(settings) {
  if (!settings) return 'in_app';
  if (settings.requireApproval === false) return 'off';
  return settings.assistantMayApprove === true ? 'on_command' : 'in_app';
}

// The settings patch of a level.
export function approvalPatch(level) {
  switch (level) {
    case 'off': return { requireApproval: false, assistantMayApprove: false };
    case 'on_command': return { requireApproval: true, assistantMayApprove: true };
    default: return { requireApproval: true, assistantMayApprove: false };
  }
}

// The deletion is confirmed by the account's address, typed in any case with blanks around it.
export function deletionConfirmed(typed, email) {
  if (typeof email !== 'string' || email === '') return false;
  return String(typed ?? '').trim().toLowerCase() === email.toLowerCase();
}

// The connector rows of the AI tab: the badge, the text keys, the copy key and the help page's
// fragment.
export const CONNECTOR_APPS = Object.freeze([
  { app: 'claude', badge: 'C', title: 'claudeWeb', text: 'claudeWebText', steps: 'claudeWebSteps', guide: 'claude' },
  { app: 'lechat', badge: 'M', title: 'leChat', text: 'leChatText', steps: 'leChatSteps', guide: 'le-chat' },
  { app: 'grok', badge: 'X', title: 'grok', text: 'grokText', steps: 'grokSteps', guide: 'grok' },
]);
