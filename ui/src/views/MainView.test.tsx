import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppStatus } from '../bridge/types';
import { LiveRegion } from '../lib/announce';
import { publishPlayback } from '../lib/playback';
import { currentToasts, dismissToast } from '../lib/toast';
import { flush, installBridge, Rejection, STATUS, type MockBridge } from '../test/bridge_mock';
import { countRenders } from '../test/render_count';
import { BREAK_TOAST, MainView } from './MainView';

let bridge: MockBridge;
let status: AppStatus;

const select = () => screen.getByLabelText('Mode') as HTMLSelectElement;
const toastTexts = () => currentToasts().map((t) => `${t.prefix}: ${t.message}`);

beforeEach(() => {
  vi.useFakeTimers();
  for (const t of currentToasts()) dismissToast(t.id);
  status = { ...STATUS };
  bridge = installBridge({
    // A fresh object per reply, as the bridge parses each one anew.
    get_status: () => ({ ...status }),
    get_prefs: { detection_interval_secs: 3 },
    ping_audio: 'pulse: default sink',
    toggle_playback: true,
    tick_session: {
      session_active: true,
      elapsed_seconds: 30,
      remaining_seconds: 5370,
      break_required: false,
    },
  });
  window.location.hash = '';
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open() {
  const view = render(<MainView />);
  await flush();
  return view;
}

describe('MainView modes', () => {
  it('keeps a chosen keyword selected while its override holds', async () => {
    await open();
    status = { ...STATUS, auto_detect_enabled: false, manual_override: 'SleepPrep' };
    fireEvent.change(select(), { target: { value: 'sleep' } });
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'sleep' }]);
    await flush(3000);
    expect(select().value).toBe('sleep');
  });

  // A view opened while an override holds (as after Settings and Back) shows that override:
  // its own option, or a disabled one naming a context that has none; never Auto-Detect.
  it.each([
    ['Coding', 'coding', '💻 Coding', false],
    ['SleepPrep', 'sleep', '🌙 Sleep', false],
    ['Communication', 'communication', '💬 Chat', false],
    ['Meeting', 'Meeting', '📞 Meeting', true],
    ['PassiveWatch', 'PassiveWatch', '📺 Watching', true],
  ])('an override of %s shows %s ("%s", disabled: %s)', async (context, value, text, disabled) => {
    status = {
      ...STATUS,
      context_type: context,
      auto_detect_enabled: false,
      manual_override: context,
    };
    await open();
    const option = select().selectedOptions[0];
    expect([select().value, option.text, option.disabled]).toEqual([value, text, disabled]);
    // The held option goes with its override.
    status = { ...STATUS };
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(select().value).toBe('auto');
    expect([...select().options].some((o) => o.disabled)).toBe(false);
  });

  // Keys on the closed select move through the options as a browser does (the change event
  // fires while the key is handled, before the next task); only a commit sends an override.
  const browse = (key: string, value: string, altKey = false) => {
    fireEvent.keyDown(select(), { key, altKey });
    fireEvent.change(select(), { target: { value } });
    fireEvent.keyUp(select(), { key, altKey });
  };

  it.each([
    ['Alt+Down', 'ArrowDown', true],
    ['Alt+Up', 'ArrowUp', true],
    ['Page Down', 'PageDown', false],
    ['End', 'End', false],
    ['a letter', 'g', false],
  ])('%s on the closed select only drafts', async (_, key, altKey) => {
    await open();
    for (const value of ['coding', 'writing', 'creative']) {
      browse(key, value, altKey);
      await flush(3000);
      expect(select().value).toBe(value);
    }
    expect(bridge.callsOf('set_manual_override')).toEqual([]);
    fireEvent.keyDown(select(), { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'creative' }]);
  });
  it.each([
    ['Enter', () => fireEvent.keyDown(select(), { key: 'Enter' })],
    ['leaving the select', () => select().blur()],
  ])('arrows browse the closed select and %s applies the last option once', async (_, commit) => {
    await open();
    for (const value of ['coding', 'writing', 'creative', 'communication', 'gaming']) {
      browse('ArrowDown', value);
      await flush(3000);
      expect(select().value).toBe(value);
    }
    browse('ArrowUp', 'communication');
    expect(bridge.callsOf('set_manual_override')).toEqual([]);
    commit();
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'communication' }]);
    select().focus();
    select().blur();
    await flush();
    expect(bridge.callsOf('set_manual_override')).toHaveLength(1);
  });

  it('a pick from the open list applies at once, and Enter after it sends nothing more', async () => {
    await open();
    fireEvent.change(select(), { target: { value: 'relaxation' } });
    fireEvent.keyDown(select(), { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'relaxation' }]);
  });

  it('opening the list with a draft sends nothing; the pick from it sends one override', async () => {
    await open();
    select().focus();
    browse('ArrowDown', 'coding');
    // The list takes the keyboard from the window: the select is blurred but keeps the page's
    // focus.
    fireEvent.blur(select());
    await flush();
    expect([select().value, bridge.callsOf('set_manual_override')]).toEqual(['coding', []]);
    fireEvent.change(select(), { target: { value: 'writing' } });
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'writing' }]);
  });

  it('a reply clears only the draft it sent: a newer draft stays and Enter sends it', async () => {
    await open();
    let answer = () => {};
    bridge.replies.set_manual_override = () =>
      bridge.callsOf('set_manual_override').length === 1
        ? new Promise<null>((resolve) => (answer = () => resolve(null)))
        : null;
    browse('ArrowDown', 'coding');
    fireEvent.keyDown(select(), { key: 'Enter' });
    await flush();
    browse('ArrowDown', 'writing');
    answer();
    await flush();
    expect(select().value).toBe('writing');
    fireEvent.keyDown(select(), { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('set_manual_override')).toEqual([
      { contextType: 'coding' },
      { contextType: 'writing' },
    ]);
  });

  it('"Auto" hands focus to the select once it goes away', async () => {
    status = { ...STATUS, auto_detect_enabled: false, manual_override: 'Coding' };
    await open();
    const auto = screen.getByRole('button', { name: 'Auto' });
    auto.focus();
    status = { ...STATUS };
    fireEvent.click(auto);
    await flush();
    expect(screen.queryByRole('button', { name: 'Auto' })).toBeNull();
    expect(document.activeElement).toBe(select());
  });

  it('a failed override keeps the mode', async () => {
    await open();
    bridge.replies.set_manual_override = new Rejection('unknown context');
    fireEvent.change(select(), { target: { value: 'gaming' } });
    await flush();
    expect(select().value).toBe('auto');
    expect(bridge.callsOf('get_status')).toHaveLength(1);
  });
});

describe('MainView timers', () => {
  it.each([
    // interval (s), detections and statuses in the first 15 s after opening
    [3, 6, 6],
    [5, 4, 6],
    [1, 16, 6],
    [30, 1, 6],
  ])(
    'with a detection interval of %i s detects %i times and reads the status %i times',
    async (secs, detections, statuses) => {
      bridge.replies.get_prefs = { detection_interval_secs: secs };
      await open();
      await flush(15_000);
      expect(bridge.callsOf('detect_context')).toHaveLength(detections);
      expect(bridge.callsOf('get_status')).toHaveLength(statuses);
    },
  );

  it('at the same period each status read follows its detection', async () => {
    await open();
    bridge.calls.length = 0;
    await flush(6000);
    expect(bridge.calls.map(([c]) => c)).toEqual([
      'detect_context',
      'get_status',
      'detect_context',
      'get_status',
    ]);
  });

  it('ticks the session at once and every 30 s while playing, and again after each resume', async () => {
    await open();
    const ticks = () => bridge.callsOf('tick_session').length;
    expect(ticks()).toBe(0);
    status = { ...STATUS, is_playing: true, transport_state: 'playing' };
    await flush(3000);
    expect(ticks()).toBe(1);
    await flush(30000);
    expect(ticks()).toBe(2);
    status = { ...STATUS, is_playing: true, is_paused: true, transport_state: 'paused' };
    await flush(3000);
    status = { ...STATUS, is_playing: true, transport_state: 'playing' };
    await flush(3000);
    expect(ticks()).toBe(3);
  });

  it('warns when a tick reports the break', async () => {
    bridge.replies.tick_session = {
      session_active: false,
      elapsed_seconds: 5400,
      remaining_seconds: 0,
      break_required: true,
    };
    status = { ...STATUS, is_playing: true, transport_state: 'playing' };
    await open();
    expect(toastTexts()).toContain(`dravelin:audio: ${BREAK_TOAST}`);
  });

  it('stops polling and no longer follows the tray once closed', async () => {
    const view = await open();
    view.unmount();
    const before = bridge.calls.length;
    await flush(10000);
    publishPlayback({ kind: 'refresh' });
    await flush();
    expect(bridge.calls.length).toBe(before);
  });
});

describe('MainView poll cost', () => {
  it('an unchanged poll renders nothing; a changed one renders once', async () => {
    await open();
    await flush(3000);
    const renders = countRenders(MainView);
    try {
      // One cycle per step: a test's act() would merge the renders of several into one.
      for (let i = 0; i < 10; i++) await flush(3000);
      expect(bridge.callsOf('get_status')).toHaveLength(12);
      expect(renders.count).toBe(0);
      status = { ...STATUS, volume: 0.05 };
      for (let i = 0; i < 4; i++) await flush(3000);
      expect(renders.count).toBe(1);
      expect(screen.getByText('20%')).toBeTruthy();
    } finally {
      renders.stop();
    }
  });
});

describe('MainView display', () => {
  it('a status read while a volume change is on its way does not move the slider back', async () => {
    await open();
    bridge.replies.set_volume = () => new Promise(() => {});
    const volume = screen.getByRole('slider', { name: 'Volume' }) as HTMLInputElement;
    volume.value = '12';
    fireEvent.input(volume);
    status = { ...STATUS, volume: 0.0275 };
    await flush(3000);
    expect(bridge.callsOf('get_status').length).toBeGreaterThan(1);
    expect(volume.value).toBe('12');
  });

  it('toasts a new audio error once; without an output device play is disabled', async () => {
    const noDevice = 'Failed to create audio engine: No output device found';
    status = { ...STATUS, audio_error: noDevice, transport_state: 'error' };
    await open();
    await flush(3000);
    expect(toastTexts().filter((t) => t === `dravelin:audio: ${noDevice}`)).toHaveLength(1);
    const play = screen.getByRole('button', { name: /Error/ }) as HTMLButtonElement;
    expect(play.disabled).toBe(true);
    expect(play.title).toBe(noDevice);
  });

  it('a lost stream leaves Play usable, and pressing it plays again', async () => {
    const lost = 'Stream error: The requested device is no longer available.';
    status = {
      ...STATUS,
      is_playing: true,
      is_paused: true,
      audio_error: lost,
      transport_state: 'error',
    };
    await open();
    const play = screen.getByRole('button', { name: /Play/ }) as HTMLButtonElement;
    expect(play.disabled).toBe(false);
    expect(play.title).toBe(lost);
    expect(toastTexts()).toContain(`dravelin:audio: ${lost}`);
    status = { ...STATUS, is_playing: true, transport_state: 'playing' };
    fireEvent.click(play);
    await flush();
    expect(bridge.callsOf('toggle_playback')).toHaveLength(1);
    // The next poll brings the status without the error.
    await flush(3000);
    expect(screen.getByRole('button', { name: /Pause/ })).toBeTruthy();
  });

  it('says a new context and beat, but not the first status', async () => {
    render(<LiveRegion />);
    await open();
    await flush(100);
    // The view's effects run after a frame, outside the fake clock; the region's own short
    // delay runs on it.
    const live = async () => {
      await flush(200);
      return document.querySelector('[data-live]')!.textContent;
    };
    expect(await live()).toBe('');
    status = { ...STATUS, context_type: 'Writing', beat_type: 'Alpha', beat_frequency: 10 };
    await flush(3000);
    expect(await live()).toBe('Writing, 10 Hz Alpha');
    status = { ...status, context_type: 'Meeting' };
    await flush(3000);
    expect(await live()).toBe('Paused for Audio');
  });

  // Until its first detection, a status after an override still names the context detected
  // before it beside the override's beat: that pair is never said, and the override is said
  // once, with the pair detected after it.
  it.each([
    [
      'from automatic detection',
      { context_type: 'SleepPrep', beat_type: 'Delta', beat_frequency: 2 },
      'creative',
      'Creative',
      'Creative, 6 Hz Theta',
    ],
    [
      'to a context already detected',
      { context_type: 'Creative', beat_type: 'Theta', beat_frequency: 6 },
      'creative',
      'Creative',
      'Creative, 6 Hz Theta',
    ],
    [
      'from the tray to a silent context',
      { context_type: 'Coding' },
      null,
      'Meeting',
      'Paused for Audio',
    ],
  ])('an override %s is said once', async (_, before, keyword, forced, said) => {
    // What the region holds after each status read; it keeps its text until the next news.
    const region = render(<LiveRegion />).container.querySelector('[data-live]')!;
    const texts: string[] = [];
    const step = async (ms: number) => {
      await flush(ms);
      await flush(200);
      const text = region.textContent ?? '';
      if (text && text !== texts.at(-1)) texts.push(text);
    };
    status = { ...STATUS, ...before };
    await open();
    await step(3000);
    const beat = forced === 'Meeting' ? {} : { beat_type: 'Theta', beat_frequency: 6 };
    const overriding = { auto_detect_enabled: false, manual_override: forced, ...beat };
    status = { ...STATUS, ...before, ...overriding };
    if (keyword) fireEvent.change(select(), { target: { value: keyword } });
    else publishPlayback({ kind: 'mode', mode: forced });
    await step(0);
    await step(3000);
    status = { ...STATUS, ...before, ...overriding, context_type: forced };
    for (let i = 0; i < 3; i++) await step(3000);
    expect(texts).toEqual([said]);
  });

  it('before any status reads Play with the idle hint', async () => {
    bridge.replies.get_status = () => new Promise(() => {});
    await open();
    const play = screen.getByRole('button', { name: /Play/ });
    expect(play.title).toBe('No beat profile. Select a context mode below.');
    expect(screen.getByText('10%')).toBeTruthy();
    const volume = screen.getByRole('slider', { name: 'Volume' }) as HTMLInputElement;
    expect([volume.value, volume.getAttribute('aria-valuetext')]).toEqual(['10', '10%']);
    volume.value = '11';
    fireEvent.input(volume);
    await flush();
    expect(bridge.callsOf('set_volume')).toEqual([{ volume: 0.0275 }]);
  });

  it('shows what a tray action changed', async () => {
    await open();
    publishPlayback({ kind: 'playing', playing: true });
    await flush();
    expect(screen.getByRole('button', { name: /Pause/ })).toBeTruthy();
    status = {
      ...STATUS,
      auto_detect_enabled: false,
      manual_override: 'Meeting',
      context_type: 'Meeting',
    };
    publishPlayback({ kind: 'mode', mode: 'Meeting' });
    await flush();
    expect(screen.getByText('Paused for Audio')).toBeTruthy();
    expect([select().value, select().selectedOptions[0].text]).toEqual(['Meeting', '📞 Meeting']);
    expect(screen.getByRole('button', { name: 'Auto' })).toBeTruthy();
  });
});
