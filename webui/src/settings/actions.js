// The settings view's actions that several tabs share. Each runs under the view's action runner,
// whose busy key disables the view's buttons and whose failures show as error toasts.

// Saves a patch of the account settings; the reload afterwards shows the stored value, or the old
// one again when saving failed.
export function saveSettings(spine, runner, patch) {
  return runner.run('settings', async () => {
    try {
      await spine.api.updateSettings(patch);
    } finally {
      spine.requestReload();
    }
  });
}

// Forgets this computer's backup key, then signs out here ("local") or everywhere ("global"). A
// key that cannot be forgotten keeps the session.
export function signOut(spine, runner, scope) {
  return runner.run(scope === 'global' ? 'signoutAll' : 'signout', async () => {
    const done = scope === 'global' ? spine.texts.value.shared.account.signedOutEverywhere : spine.texts.value.app.settings.signedOut;
    if (spine.backupSettings) await spine.backupSettings.forget();
    await spine.signOutAccount(scope);
    spine.showToast(done);
  });
}

// Writes a text to the clipboard and confirms it.
export function copyText(spine, runner, key, text) {
  return runner.run(key, async () => {
    await spine.writeText(text);
    spine.showToast(spine.texts.value.app.settings.copied);
  });
}
