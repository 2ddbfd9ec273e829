// The composer's preview dialog.
export const de = {
  title: 'Vorschau',
  close: 'Schließen',
  hint: 'Ungefähre Darstellung. Die Plattform zeigt den Beitrag am Ende etwas anders.',
  pickFirst: 'Wähle zuerst einen Kanal',
};

export const en = {
  title: 'Preview',
  close: 'Close',
  hint: 'Approximate view. The platform will show the post slightly differently.',
  pickFirst: 'Choose a channel first',
};
