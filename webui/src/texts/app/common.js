// Words every screen uses.
export const de = {
  loading: 'Wird geladen ...',
  retry: 'Noch einmal versuchen',
  loadError: 'Laden hat nicht geklappt.',
  cancel: 'Abbrechen',
  save: 'Speichern',
};

export const en = {
  loading: 'Loading ...',
  retry: 'Try again',
  loadError: 'Loading did not work.',
  cancel: 'Cancel',
  save: 'Save',
};
