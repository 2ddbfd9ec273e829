import { describe, expect, it } from 'vitest';
import { assistantBadge, assistantKind } from './assistants.js';

describe('assistant apps', () => {
  it.each([
    ['Claude', 'claude', 'C'],
    ['Le Chat by Mistral', 'lechat', 'M'],
    ['mistral', 'lechat', 'M'],
    ['Grok', 'grok', 'X'],
    ['ChatGPT', 'chatgpt', 'G'],
    ['claude via chatgpt', 'claude', 'C'],
    ['perplexity', 'none', 'P'],
    ['', 'none', ''],
  ])('%s is %s with badge %s', (name, kind, badge) => {
    expect(assistantKind(name)).toBe(kind);
    expect(assistantBadge(name)).toBe(badge);
  });
});
