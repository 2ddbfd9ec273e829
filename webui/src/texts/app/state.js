// Display states of a post group (status chips, calendar entries, legend).
export const de = {
  draft: 'Entwurf',
  draftWithDate: 'Entwurf mit Termin',
  approval: 'Wartet auf dein OK',
  scheduled: 'Eingeplant',
  published: 'Erschienen',
  failed: 'Nicht erschienen',
};

export const en = {
  draft: 'Draft',
  draftWithDate: 'Draft with date',
  approval: 'Waiting for your OK',
  scheduled: 'Scheduled',
  published: 'Published',
  failed: 'Not published',
};
