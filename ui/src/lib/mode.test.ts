import { describe, expect, it } from 'vitest';
import { detectionPeriodMs, nextMode, shownMode, trayKeyword } from './mode';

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

describe('shownMode', () => {
  // What the select shows: keywords and the contexts of overrides with options of their own
  // select that option; any other override shows a disabled option naming it.
  it.each([
    ['sleep', 'sleep', null],
    ['auto', 'auto', null],
    ['', 'auto', null],
    ['Coding', 'coding', null],
    ['Writing', 'writing', null],
    ['Creative', 'creative', null],
    ['Communication', 'communication', null],
    ['Gaming', 'gaming', null],
    ['Relaxation', 'relaxation', null],
    ['SleepPrep', 'sleep', null],
    ['Ambient', 'ambient', null],
    ['Meeting', 'Meeting', '📞 Meeting'],
    ['meeting', 'meeting', '📞 Meeting'],
    ['PassiveWatch', 'PassiveWatch', '📺 Watching'],
    ['Music', 'Music', '🎵 Music Detected'],
    ['Daydream', 'Daydream', 'Daydream'],
  ])('mode %j shows option %j (held option %j)', (mode, value, held) => {
    const shown = shownMode(mode);
    expect(shown.value).toBe(value);
    expect(shown.held?.text ?? null).toBe(held);
    if (shown.held) expect(shown.held.value).toBe(value);
  });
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
