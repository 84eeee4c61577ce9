import { describe, expect, it } from 'vitest';
import { viewFromHash } from './route';

describe('viewFromHash', () => {
  it.each([
    ['#/tray', 'tray'],
    ['#/settings', 'settings'],
    ['#/mappings', 'mappings'],
    ['#/account', 'account'],
    ['', null],
    ['#/', null],
    ['#settings', null],
    ['settings', null],
    ['#/Settings', null],
    ['#/settings/', null],
    ['#//settings', null],
  ])('%j names %j', (hash, view) => {
    expect(viewFromHash(hash)).toBe(view);
  });
});
