import { describe, expect, it } from 'vitest';
import type { AppStatus } from '../bridge/types';
import { STATUS } from '../test/bridge_mock';
import { percentOfCap, playButton, statusDisplay, volumeAt } from './status_display';

const status = (over: Partial<AppStatus>): AppStatus => ({ ...STATUS, ...over });

describe('statusDisplay', () => {
  it('before the first status shows Ambient, no beat and no app', () => {
    const d = statusDisplay(null);
    expect(d).toMatchObject({
      transport: 'idle',
      title: 'Ambient',
      chip: null,
      ears: null,
      appLine: 'No app detected',
    });
    expect(d.context.emoji).toBe('🌿');
  });

  it.each([
    ['Music', 'Paused for Audio', '🎵'],
    ['Meeting', 'Paused for Audio', '📞'],
    ['Idle', 'Fading Out', '💤'],
  ])('%s hides the beat and reads %s', (context_type, title, emoji) => {
    const d = statusDisplay(status({ context_type, beat_type: 'Alpha', beat_frequency: 10 }));
    expect(d.title).toBe(title);
    expect(d.context.emoji).toBe(emoji);
    expect(d.chip).toBeNull();
    expect(d.ears).toBeNull();
  });

  it.each([
    [{ beat_type: 'Beta', beat_frequency: 15 }, '⚡ 15 Hz Beta'],
    [{ beat_type: 'None', beat_frequency: 10 }, '🌊 10 Hz Alpha'],
    [{ beat_type: 'Theta', beat_frequency: 6.5 }, '🧘 6.5 Hz Theta'],
    [{ beat_type: 'Beta', beat_frequency: 0 }, null],
  ])('beat chip for %j is %j', (over, chip) => {
    expect(statusDisplay(status(over)).chip).toBe(chip);
  });

  it.each([
    [300, 10, ['295 Hz', '300 Hz', '305 Hz'], 'Difference: 10 Hz → 8–13 Hz', 'Alpha'],
    [200, 15, ['193 Hz', '200 Hz', '208 Hz'], 'Difference: 15 Hz → 13–30 Hz', 'Beta'],
  ])(
    'carrier %d Hz with a %d Hz beat',
    (carrier_frequency, beat_frequency, ears, diff, beat_type) => {
      const d = statusDisplay(status({ carrier_frequency, beat_frequency, beat_type }));
      expect(d.ears && [d.ears.left, d.ears.carrier, d.ears.right]).toEqual(ears);
      expect(d.difference).toBe(diff);
    },
  );

  it('unknown context names show the Ambient row', () => {
    const d = statusDisplay(status({ context_type: 'Juggling' }));
    expect([d.title, d.context.emoji]).toEqual(['Ambient', '🌿']);
  });

  it('joins the app and window title only when there is a title', () => {
    expect(statusDisplay(status({ app_name: 'code', window_title: '' })).appLine).toBe('code');
    expect(statusDisplay(status({ app_name: '', window_title: 'x' })).appLine).toBe(
      'No app detected — x',
    );
  });
});

describe('volume in whole percent of the cap', () => {
  it.each([
    [0, 0],
    [0.025, 10],
    [0.05, 20],
    [0.0275, 11],
    [0.25, 100],
  ])('%d is %d%% and back', (v, percent) => {
    expect(percentOfCap(v)).toBe(percent);
    expect(volumeAt(percent)).toBe(v);
  });

  it('every percent from 0 to 100 maps to a distinct volume that shows as itself', () => {
    const volumes = Array.from({ length: 101 }, (_, p) => volumeAt(p));
    expect(new Set(volumes).size).toBe(101);
    volumes.forEach((v, p) => expect(percentOfCap(v)).toBe(p));
  });

  it('a stored volume off the percent grid shows as the nearest percent', () =>
    expect(percentOfCap(0.03)).toBe(12));
});

describe('playButton', () => {
  const lost =
    'Stream error: The requested device is no longer available. For example, it has been unplugged.';
  it.each([
    ['nothing yet', null, false, 'play', false, 'No beat profile. Select a context mode below.'],
    ['playing', status({ transport_state: 'playing' }), true, 'pause', false, undefined],
    ['paused', status({ transport_state: 'paused' }), false, 'play', false, undefined],
    [
      'a lost stream while paused',
      status({ transport_state: 'error', is_paused: true, audio_error: lost }),
      false,
      'retry',
      false,
      lost,
    ],
    [
      'a lost stream while playing',
      status({ transport_state: 'error', is_playing: true, audio_error: lost }),
      true,
      'retry',
      false,
      lost,
    ],
    [
      'a stream that would not start',
      status({
        transport_state: 'error',
        audio_error:
          'Failed to start audio: Failed to build stream: A backend-specific error has occurred: Connection refused',
      }),
      false,
      'retry',
      false,
      'Failed to start audio: Failed to build stream: A backend-specific error has occurred: Connection refused',
    ],
    [
      'no output device at all',
      status({
        transport_state: 'error',
        audio_error: 'Failed to create audio engine: No output device found',
      }),
      false,
      'error',
      true,
      'Failed to create audio engine: No output device found',
    ],
    [
      'an error without words',
      status({ transport_state: 'error', audio_error: null }),
      false,
      'error',
      true,
      'Audio error — check your output device',
    ],
  ] as const)('%s', (_name, s, playing, look, disabled, title) => {
    expect(playButton(s, playing)).toEqual({ look, disabled, title });
  });
});
