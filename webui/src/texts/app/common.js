// Words every screen uses.
export const de = {
  loading: 'Wird geladen ...',
  retry: 'Noch einmal versuchen',
  loadError: 'Laden hat nicht geklappt.',
  cancel: 'Abbrechen',
  save: 'Speichern',
  // A connection's browser that did not open (the reason is the desktop's), and the address to
  // open by hand.
  browserFailed: (reason) =>
    `Der Browser ließ sich nicht öffnen (${reason}). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.`,
  // The reason of a browser that ended at once: its name, its exit status or signal, and the last
  // line it wrote (the browser's own words, when it wrote any).
  handlerEnded: (name, status, signal, line) =>
    `${name} hat sich gleich wieder beendet (${signal ? 'Signal' : 'Exit-Status'} ${status})${line ? `: „${line}“` : ''}`,
  openByHand: 'Oder öffne diese Adresse selbst in einem Browser:',
};

export const en = {
  loading: 'Loading ...',
  retry: 'Try again',
  loadError: 'Loading did not work.',
  cancel: 'Cancel',
  save: 'Save',
  browserFailed: (reason) => `The browser could not be opened (${reason}). Set up a default browser that starts, then connect again.`,
  handlerEnded: (name, status, signal, line) =>
    `${name} ended right away (${signal ? 'signal' : 'exit status'} ${status})${line ? `: “${line}”` : ''}`,
  openByHand: 'Or open this address in a browser yourself:',
};
