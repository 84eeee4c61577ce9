import { describe, expect, it } from 'vitest';
import { cx } from './classes';

describe('cx', () => {
  // [lists, joined]: a later class replaces an earlier one of the same property only.
  it.each([
    // Width and colour of one outline or ring are different properties.
    [
      ['focus-visible:ring-2 focus-visible:ring-trance-500'],
      'focus-visible:ring-2 focus-visible:ring-trance-500',
    ],
    [['ring-2 ring-trance-500', 'ring-4'], 'ring-trance-500 ring-4'],
    [['ring-2 ring-trance-500', 'ring-red-500/40'], 'ring-2 ring-red-500/40'],
    [['ring ring-offset-2 ring-offset-surface'], 'ring ring-offset-2 ring-offset-surface'],
    [
      ['outline-2 outline-trance-500 outline-offset-2', '-outline-offset-2'],
      'outline-2 outline-trance-500 -outline-offset-2',
    ],
    [['outline-none', 'outline-2'], 'outline-none outline-2'],
    [['shadow-lg shadow-black/40', 'shadow-sm'], 'shadow-black/40 shadow-sm'],
    // The groups that were right before stay right.
    [['text-xs text-red-300', 'text-sm'], 'text-red-300 text-sm'],
    [['border border-red-500/30', 'border-2'], 'border-red-500/30 border-2'],
    [['border border-red-500/30', 'border-dashed'], 'border border-red-500/30 border-dashed'],
    [['h-10 px-4 rounded-lg', 'px-3 rounded-md'], 'h-10 px-3 rounded-md'],
    [['hover:bg-trance-700 bg-trance-600', 'bg-surface'], 'hover:bg-trance-700 bg-surface'],
    [['inline-flex', 'hidden'], 'hidden'],
  ])('%j gives %s', (lists, joined) => {
    expect(cx(...lists)).toBe(joined);
  });

  it('skips empty and missing lists', () => {
    expect(cx('a-1', false, undefined, null, '', '  b-2  ')).toBe('a-1 b-2');
  });
});
