// The backup section's texts of the desktop text table, German and English.
const nbsp = '\u00a0';

export const backupTexts = {
  de: {
    saved: 'Gesichert',
    upToDate: 'Die Sicherung ist schon aktuell',
    restored: (n) => (n === 1 ? '1 Entwurf übernommen' : `${n} Entwürfe übernommen`),
    skipped: (n) => (n === 1
      ? '1 Eintrag der Sicherung ließ sich nicht lesen und wurde übersprungen.'
      : `${n} Einträge der Sicherung ließen sich nicht lesen und wurden übersprungen.`),
    wrongPassword: 'Das Passwort passt nicht zu dieser Sicherung.',
    passwordNeeded: 'Die Sicherung hat inzwischen ein anderes Passwort. Gib es ein, damit dieses Gerät weiter sichert.',
    passwordShort: (n) => `Mindestens ${n} Zeichen`,
    passwordMismatch: 'Die Passwörter stimmen nicht überein',
    conflict: 'Ein anderes Gerät sichert gerade. Bitte gleich noch einmal versuchen.',
    busy: (n) => `Gerade sichern zu viele deiner Geräte gleichzeitig. velmari versucht es in ${n}${nbsp}Minuten von selbst erneut.`,
    busyLater: 'Gerade sichern zu viele deiner Geräte gleichzeitig. Bitte versuche es in ein paar Minuten erneut.',
    changed: 'Die Sicherung hat sich inzwischen geändert, etwa auf einem anderen Gerät. Sieh dir den neuen Stand an und versuche es dann erneut.',
    turnedOffElsewhere: 'Die Sicherung wurde auf einem anderen Gerät abgeschaltet.',
    unavailable: 'Der Stand der Sicherung lässt sich gerade nicht laden, etwa ohne Internet.',
    unreadable: 'Die Sicherung lässt sich nicht lesen.',
    turnedOff: 'Sicherung abgeschaltet',
  },
  en: {
    saved: 'Backed up',
    upToDate: 'The backup is already up to date',
    restored: (n) => (n === 1 ? '1 draft restored' : `${n} drafts restored`),
    skipped: (n) => (n === 1
      ? '1 entry in the backup could not be read and was skipped.'
      : `${n} entries in the backup could not be read and were skipped.`),
    wrongPassword: 'The password does not match this backup.',
    passwordNeeded: 'The backup now has a different password. Enter it so this device keeps backing up.',
    passwordShort: (n) => `At least ${n} characters`,
    passwordMismatch: 'The passwords do not match',
    conflict: 'Another device is backing up right now. Please try again in a moment.',
    busy: (n) => `Too many of your devices are backing up at the same time. velmari will try again by itself in ${n}${nbsp}minutes.`,
    busyLater: 'Too many of your devices are backing up at the same time. Please try again in a few minutes.',
    changed: 'The backup has changed in the meantime, for example on another device. Look at the new state and try again.',
    turnedOffElsewhere: 'The backup was turned off on another device.',
    unavailable: 'The backup status cannot be loaded right now, for example without internet.',
    unreadable: 'The backup cannot be read.',
    turnedOff: 'Backup turned off',
  },
};

// The text of a backup failure's code, or null for codes without one.
export function backupErrorText(t, code, busyMinutes = null) {
  switch (code) {
    case 'wrong_password': return t.wrongPassword;
    case 'password_too_short': return t.passwordShort(10);
    case 'password_needed': return t.passwordNeeded;
    case 'conflict': return t.conflict;
    case 'busy': return busyMinutes === null ? t.busyLater : t.busy(busyMinutes);
    case 'changed': return t.changed;
    case 'invalid': return t.unreadable;
    default: return null;
  }
}
