// Where a post came from: the user or an AI assistant.
export const de = {
  self: 'Von dir',
  you: 'Du',
  from: (name) => `Von ${name}`,
  fromAssistant: 'Von deiner KI',
  listFrom: (name) => `· von ${name}`,
  listFromAssistant: '· von einer KI',
};

export const en = {
  self: 'By you',
  you: 'You',
  from: (name) => `From ${name}`,
  fromAssistant: 'From your AI',
  listFrom: (name) => `· from ${name}`,
  listFromAssistant: '· from an AI',
};
