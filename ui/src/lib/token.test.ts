import { describe, expect, it } from 'vitest';
import { b64url, makeToken } from '../test/tokens';
import {
  checkToken,
  decodeTokenPayload,
  EXPIRED_TOKEN,
  INVALID_TOKEN,
  newStateValue,
} from './token';

const NOW_MS = 1_700_000_000_000;

describe('checkToken', () => {
  const future = NOW_MS / 1000 + 3600;
  it.each([
    ['a good token', makeToken({ sub: 'u1', exp: future }), null],
    ['two parts', 'abc.def', INVALID_TOKEN],
    ['four parts', `${makeToken({ sub: 'u1', exp: future })}.x`, INVALID_TOKEN],
    ['no exp', makeToken({ sub: 'u1' }), INVALID_TOKEN],
    ['zero exp', makeToken({ sub: 'u1', exp: 0 }), INVALID_TOKEN],
    ['no sub', makeToken({ exp: future }), INVALID_TOKEN],
    ['empty sub', makeToken({ sub: '', exp: future }), INVALID_TOKEN],
    ['payload not JSON', `x.${b64url('not json')}.y`, INVALID_TOKEN],
    ['payload not an object', `x.${b64url('42')}.y`, INVALID_TOKEN],
    ['payload not base64', 'x.@@@.y', INVALID_TOKEN],
    ['payload not UTF-8', `x.${btoa('\xff\xfe')}.y`, INVALID_TOKEN],
    ['exp this very second', makeToken({ sub: 'u1', exp: NOW_MS / 1000 }), EXPIRED_TOKEN],
    ['exp in the past', makeToken({ sub: 'u1', exp: NOW_MS / 1000 - 1 }), EXPIRED_TOKEN],
  ])('%s', (_, token, error) => {
    const result = checkToken(token, NOW_MS);
    if (error === null) expect(result).toHaveProperty('payload');
    else expect(result).toEqual({ error });
  });

  it('reads non-ASCII names and base64url characters', () => {
    // This payload's base64 holds "+" and "/", so its base64url form holds "-" and "_".
    const payload = { sub: 'abc', exp: 2e9, name: 'Zoë Åberg ü?> ÿ', email: 'z@example.com' };
    expect(decodeTokenPayload(makeToken(payload))).toEqual(payload);
  });
});

describe('newStateValue', () => {
  it('is 32 lower-case hex digits, fresh each time', () => {
    const a = newStateValue();
    const b = newStateValue();
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(b).toMatch(/^[0-9a-f]{32}$/);
    expect(a).not.toBe(b);
  });
});
