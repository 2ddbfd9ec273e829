// The AI assistant apps the post origin tags and the settings view name: the kind of an app by its
// name (compared in lower case, tested in this order), and its one-letter badge.
const KINDS = [
  ['claude', ['claude']],
  ['lechat', ['le chat', 'mistral']],
  ['grok', ['grok']],
  ['chatgpt', ['chatgpt']],
];
const BADGES = Object.freeze({ claude: 'C', lechat: 'M', grok: 'X', chatgpt: 'G' });

export function assistantKind(name) {
  const n = String(name ?? '').toLowerCase();
  for (const [kind, words] of KINDS) if (words.some((w) => n.includes(w))) return kind;
  return 'none';
}

export function assistantBadge(name) {
  const kind = assistantKind(name);
  return kind === 'none' ? String(name ?? '').charAt(0).toUpperCase() : BADGES[kind];
}
