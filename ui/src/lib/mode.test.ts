import { describe, expect, it } from 'vitest';
import { detectionPeriodMs, nextMode, selectedOption, trayKeyword } from './mode';

describe('trayKeyword', () => {
  it.each([
    ['Focus', 'coding'],
    ['Relax', 'relaxation'],
    ['Creative', 'creative'],
    ['Sleep', 'sleep'],
    ['Meeting', 'meeting'],
    ['Off', 'auto'],
    ['gaming', 'gaming'],
    ['constructor', 'constructor'],
  ])('%s maps to %s', (payload, keyword) => expect(trayKeyword(payload)).toBe(keyword));
});

describe('nextMode', () => {
  it.each([
    { previous: 'sleep', override: 'SleepPrep', auto: false, expected: 'sleep' },
    { previous: 'auto', override: 'Meeting', auto: false, expected: 'Meeting' },
    { previous: '', override: 'Coding', auto: false, expected: 'Coding' },
    { previous: 'sleep', override: null, auto: true, expected: 'auto' },
    { previous: 'sleep', override: null, auto: false, expected: '' },
  ])(
    '$previous with override $override gives $expected',
    ({ previous, override, auto, expected }) => {
      expect(nextMode(previous, override, auto)).toBe(expected);
    },
  );
});

describe('selectedOption', () => {
  it.each([
    ['sleep', 'sleep'],
    ['auto', 'auto'],
    ['meeting', 'auto'],
    ['SleepPrep', 'auto'],
    ['', 'auto'],
  ])('mode %j shows option %j', (mode, option) => expect(selectedOption(mode)).toBe(option));
});

describe('detectionPeriodMs', () => {
  it.each([
    [1, 1000],
    [5, 5000],
    [30, 30000],
    [0, 3000],
    [31, 3000],
    [2.5, 3000],
    [undefined, 3000],
    ['5', 3000],
  ])('%j seconds polls every %d ms', (secs, ms) => expect(detectionPeriodMs(secs)).toBe(ms));
});
