// Updates: the notice above the views and the block in the general settings. `<v>` in the
// texts is the version.
const progressDe = (progress) => (progress == null ? 'Update wird geladen ...' : `Update wird geladen ... ${progress}`);
const progressEn = (progress) => (progress == null ? 'Downloading update ...' : `Downloading update ... ${progress}`);

export const de = {
  title: (version) => `Neue Version ${version} ist da`,
  text: 'Das Update dauert etwa eine Minute. Danach startet velmari neu, deine Entwürfe bleiben erhalten.',
  install: 'Jetzt aktualisieren',
  downloading: progressDe,
  installing: 'Update wird installiert. velmari startet gleich neu.',
  failed: 'Das Update hat nicht geklappt.',
  retry: 'Noch einmal versuchen',
  errors: {
    network: 'Keine Verbindung zum Server. Bitte später noch einmal versuchen.',
    signature: 'Das geladene Update war nicht von uns signiert und wurde nicht installiert.',
    permission: 'Die Freigabe zum Ersetzen von velmari wurde abgelehnt.',
    install: 'Das Update ließ sich nicht installieren. Bitte velmari neu starten und noch einmal versuchen.',
    not_found: 'Das Update ist nicht mehr verfügbar. Bitte noch einmal nach Updates suchen.',
    unsupported: 'Diese Version von velmari aktualisiert sich nicht selbst.',
    invalid: 'Der Server hat eine unerwartete Antwort geschickt.',
  },
  settingsTitle: 'App-Version',
  version: (version) => `Version ${version}`,
  check: 'Nach Updates suchen',
  checking: 'Wird geprüft ...',
  current: 'Du hast die neueste Version.',
  available: (version) => `Version ${version} ist bereit.`,
  unsupported: {
    apple: 'Updates kommen über den App Store.',
    microsoft: 'Updates kommen über den Microsoft Store.',
    google: 'Updates kommen über Google Play.',
    none: 'Diese Version von velmari aktualisiert sich nicht selbst.',
  },
};

export const en = {
  title: (version) => `Version ${version} is available`,
  text: 'The update takes about a minute. velmari then restarts; your drafts are kept.',
  install: 'Update now',
  downloading: progressEn,
  installing: 'Installing the update. velmari restarts in a moment.',
  failed: 'The update did not work.',
  retry: 'Try again',
  errors: {
    network: 'No connection to the server. Please try again later.',
    signature: 'The downloaded update was not signed by us and was not installed.',
    permission: 'Permission to replace velmari was denied.',
    install: 'The update could not be installed. Please restart velmari and try again.',
    not_found: 'The update is no longer available. Please check for updates again.',
    unsupported: 'This version of velmari does not update itself.',
    invalid: 'The server sent an unexpected answer.',
  },
  settingsTitle: 'App version',
  version: (version) => `Version ${version}`,
  check: 'Check for updates',
  checking: 'Checking ...',
  current: 'You have the latest version.',
  available: (version) => `Version ${version} is ready.`,
  unsupported: {
    apple: 'Updates come through the App Store.',
    microsoft: 'Updates come through the Microsoft Store.',
    google: 'Updates come through Google Play.',
    none: 'This version of velmari does not update itself.',
  },
};
