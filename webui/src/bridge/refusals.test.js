// The assistant's texts for the service's refusals: one for every code the contract names, of the
// service and of the platforms, so that none reaches the assistant in the service's words.
import { describe, expect, it } from 'vitest';
import { API_ERROR_CODES, PLATFORM_ERROR_CODES } from '@velmari/contract';
import { PLATFORM_TEXTS, SERVICE_TEXTS, serviceRefusalText } from './refusals.js';

describe('refusal texts', () => {
  it('name every code of the service and of the platforms', () => {
    expect(Object.keys(SERVICE_TEXTS).sort()).toEqual([...API_ERROR_CODES].sort());
    expect(Object.keys(PLATFORM_TEXTS).sort()).toEqual([...PLATFORM_ERROR_CODES].sort());
  });

  it.each(API_ERROR_CODES)('%s is English whatever the refusal carries', (code) => {
    for (const [details, call] of [
      [null, {}],
      [{ code, message: 'Nachricht', mediaId: 'aaaaaaaa-1111-4111-8111-111111111111', platformError: { code: 'network' } }, { tool: 'cancel_post', input: { postId: 'p' } }],
    ]) {
      const text = serviceRefusalText(code, details, call);
      expect(text).toMatch(/^[\x20-\x7e]+$/);
      expect(text).not.toContain('Nachricht');
    }
  });
});
