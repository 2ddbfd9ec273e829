// The sync line at the foot of the sidebar.
export const de = {
  synced: 'Alles gespeichert',
  unsaved: 'Nicht alles gespeichert',
  loading: 'Wird geladen',
  offline: 'Keine Verbindung',
};

export const en = {
  synced: 'Everything saved',
  unsaved: 'Not everything saved',
  loading: 'Loading',
  offline: 'No connection',
};
