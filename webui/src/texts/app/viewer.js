// The media viewer over the page.
export const de = {
  open: 'Groß ansehen',
  title: 'Ansicht',
  close: 'Schließen',
  previous: 'Vorheriges',
  next: 'Nächstes',
  position: (index, total) => `${index} von ${total}`,
};

export const en = {
  open: 'View large',
  title: 'Viewer',
  close: 'Close',
  previous: 'Previous',
  next: 'Next',
  position: (index, total) => `${index} of ${total}`,
};
