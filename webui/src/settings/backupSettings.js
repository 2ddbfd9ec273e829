// The backup actions of the settings' backup tab, over the backup module: the state it shows and
// the flows behind its buttons and password dialogs, each for the signed-in account.
import {
  BACKUP_BUSY_RETRY_MS,
  backupErrorText,
  changeBackupPassword,
  forgetBackupKeys,
  restoreBackup,
  setUpBackup,
  syncBackup,
  turnOffBackup,
} from '../backup/backupSync.js';

// Ports: background (createBackupBackground: refreshBackupState, scheduleBackupSync), state (its
// reactive backupState, backupPasswordNeeded and backupUnavailable),
// port (the backup port), getContext() -> the signed-in context or null.
export function createBackupSettings({ background, state, port, getContext }) {
  const context = () => {
    const c = getContext();
    if (!c) throw new Error('Kein Konto geladen');
    return c;
  };
  // A failure asks for the password again only when the service said so; any other failure (the
  // network, a busy service) leaves the offer to unlock as it was, since this device still cannot
  // back up. Only a successful action clears it.
  const markPasswordNeeded = (failure) => {
    if (failure?.name === 'BackupError' && failure.code === 'password_needed') state.backupPasswordNeeded = true;
  };
  const clearPasswordNeeded = () => {
    state.backupPasswordNeeded = false;
  };
  // Schedules the next automatic run after a busy answer; gives the waiting time, else null.
  const scheduleBusyRetry = (failure) => {
    if (failure?.name !== 'BackupError' || failure.code !== 'busy') return null;
    background.scheduleBackupSync(BACKUP_BUSY_RETRY_MS);
    return BACKUP_BUSY_RETRY_MS;
  };
  return {
    state,
    refreshBackupState: () => background.refreshBackupState(),
    setUp: (password, revision) => setUpBackup(context(), password, revision),
    change: (password) => changeBackupPassword(context(), password),
    restore: (password) => restoreBackup(context(), password),
    sync: () => syncBackup(context()),
    turnOff: () => turnOffBackup(context()),
    forget: () => forgetBackupKeys(port),
    errorText: backupErrorText,
    markPasswordNeeded,
    clearPasswordNeeded,
    scheduleBusyRetry,
  };
}
