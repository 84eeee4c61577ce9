import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppStatus } from '../bridge/types';
import { currentToasts, dismissToast } from '../lib/toast';
import { flush, installBridge, STATUS, type MockBridge } from '../test/bridge_mock';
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
    get_status: () => status,
    get_prefs: { detection_interval_secs: 3 },
    ping_audio: 'pulse: default sink',
    toggle_playback: true,
    tick_session: { session_active: true, elapsed_seconds: 30, remaining_seconds: 5370, break_required: false },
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

  it.each([
    ['Focus', 'coding'],
    ['Relax', 'relaxation'],
    ['Sleep', 'sleep'],
    ['Meeting', 'meeting'],
  ])('tray override %s sends %s', async (payload, keyword) => {
    await open();
    await bridge.emit('override-context', payload);
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: keyword }]);
  });

  it('shows Auto-Detect and the Auto button under the meeting override', async () => {
    await open();
    status = {
      ...STATUS,
      context_type: 'Meeting',
      auto_detect_enabled: false,
      manual_override: 'Meeting',
    };
    await bridge.emit('override-context', 'Meeting');
    expect(select().value).toBe('auto');
    expect(screen.getByText('Paused for Audio')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(bridge.callsOf('resume_auto_detect')).toHaveLength(1);
  });

  it('tray "Off" returns to automatic detection', async () => {
    await open();
    await bridge.emit('override-context', 'Off');
    expect(bridge.callsOf('resume_auto_detect')).toHaveLength(1);
    expect(bridge.callsOf('set_manual_override')).toEqual([]);
  });
});

describe('MainView timers', () => {
  it('polls at the stored detection interval', async () => {
    bridge.replies.get_prefs = { detection_interval_secs: 5 };
    await open();
    const detections = () => bridge.callsOf('detect_context').length;
    expect(detections()).toBe(1);
    await flush(3000);
    expect(detections()).toBe(1);
    await flush(2000);
    expect(detections()).toBe(2);
    expect(bridge.callsOf('get_status')).toHaveLength(2);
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
    bridge.replies.tick_session = { session_active: false, elapsed_seconds: 5400, remaining_seconds: 0, break_required: true };
    status = { ...STATUS, is_playing: true, transport_state: 'playing' };
    await open();
    expect(toastTexts()).toContain(`dravelin:audio: ${BREAK_TOAST}`);
  });

  it('stops polling and removes its listeners when closed', async () => {
    const view = await open();
    expect(bridge.listenerCount('tray-toggle')).toBe(1);
    view.unmount();
    const before = bridge.calls.length;
    await flush(10000);
    expect(bridge.calls.length).toBe(before);
    for (const e of ['tray-toggle', 'override-context', 'navigate']) {
      expect(bridge.listenerCount(e)).toBe(0);
    }
  });
});

describe('MainView display', () => {
  it('toasts a new audio error once and disables play', async () => {
    status = { ...STATUS, audio_error: 'Stream lost', transport_state: 'error' };
    await open();
    await flush(3000);
    expect(toastTexts().filter((t) => t === 'dravelin:audio: Stream lost')).toHaveLength(1);
    const play = screen.getByRole('button', { name: /Error/ }) as HTMLButtonElement;
    expect(play.disabled).toBe(true);
    expect(play.title).toBe('Stream lost');
  });

  it('before any status reads Play with the idle hint', async () => {
    bridge.replies.get_status = () => new Promise(() => {});
    await open();
    const play = screen.getByRole('button', { name: /Play/ });
    expect(play.title).toBe('No beat profile. Select a context mode below.');
    expect(screen.getByText('10%')).toBeTruthy();
  });

  it('follows the navigate event to the named view', async () => {
    await open();
    await bridge.emit('navigate', '/settings');
    expect(window.location.hash).toBe('#/settings');
  });

  it('toggles playback from the tray and toasts a failure', async () => {
    await open();
    bridge.replies.toggle_playback = () => Promise.reject('Binaural audio paused for your safety');
    await bridge.emit('tray-toggle', null);
    expect(toastTexts()).toContain('dravelin:transport: Binaural audio paused for your safety');
  });
});
