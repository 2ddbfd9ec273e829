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
  const markPasswordNeeded = (failure) => {
    state.backupPasswordNeeded = failure?.name === 'BackupError' && failure.code === 'password_needed';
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
    scheduleBusyRetry,
  };
}
