// The script's palette and the stylesheet's tokens name the same colours.
import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { ink, platform, semantic, signal, tint } from './palette.js';

const css = readFileSync(new URL('./tokens.css', import.meta.url), 'utf8');
const token = (name) => new RegExp(`--vl-${name}:\\s*([^;]+);`).exec(css)?.[1].trim();

test('every palette entry is the value of its custom property', () => {
  const families = { ink, signal, tint, platform, status: semantic };
  const wrong = [];
  for (const [family, steps] of Object.entries(families)) {
    for (const [step, value] of Object.entries(steps)) {
      if (token(`${family}-${step}`) !== value) wrong.push(`--vl-${family}-${step}: ${token(`${family}-${step}`)} vs ${value}`);
    }
  }
  expect(wrong).toEqual([]);
});
