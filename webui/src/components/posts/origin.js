// Who made a post group, as a letter mark and a kind class; known AI apps get their own.
const KNOWN = [
  [['claude'], 'claude', 'C'],
  [['le chat', 'mistral'], 'lechat', 'M'],
  [['grok'], 'grok', 'X'],
  [['chatgpt'], 'chatgpt', 'G'],
];

// -> {kind: class or null, letter, text: 'self' | 'fromAssistant' | 'from', name}
export function originMark(origin) {
  if (origin.kind === 'self') return { kind: 'self', letter: null, text: 'self', name: null };
  const name = origin.app ?? null;
  if (name === null || name === '') return { kind: null, letter: 'KI', text: 'fromAssistant', name: null };
  const lower = name.toLowerCase();
  const known = KNOWN.find(([needles]) => needles.some((n) => lower.includes(n)));
  if (known) return { kind: known[1], letter: known[2], text: 'from', name };
  return { kind: null, letter: [...name][0].toUpperCase(), text: 'from', name };
}
