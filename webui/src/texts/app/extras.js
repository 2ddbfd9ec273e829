// Names of a post's extras, keyed by the extra.
export const de = {
  first_comment: 'Erster Kommentar',
  poll: 'Umfrage',
  collaborators: 'Mitautoren',
  trial_reel: 'Test-Reel',
  reshare: 'Teilen über weitere Konten',
};

export const en = {
  first_comment: 'First comment',
  poll: 'Poll',
  collaborators: 'Co-authors',
  trial_reel: 'Trial reel',
  reshare: 'Sharing via other accounts',
};
