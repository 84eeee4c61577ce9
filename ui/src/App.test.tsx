import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import type { AppStatus } from './bridge/types';
import { flush, installBridge, Rejection, STATUS, type MockBridge } from './test/bridge_mock';

let bridge: MockBridge;
let status: AppStatus;

const AGREED = { acknowledged: true, requires_reack: false, gamma_enabled: false, break_remaining_seconds: 0 };

beforeEach(() => {
  vi.useFakeTimers();
  window.location.hash = '';
  status = { ...STATUS, is_playing: true, transport_state: 'playing' };
  bridge = installBridge({
    get_prefs: { onboarding_completed: true, detection_interval_secs: 3 },
    get_safety_status: AGREED,
    get_status: () => status,
    get_mappings: [],
    toggle_playback: true,
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open() {
  render(<App />);
  await flush();
}

async function go(hash: string) {
  window.location.hash = hash;
  window.dispatchEvent(new HashChangeEvent('hashchange'));
  await flush();
}

describe('routing', () => {
  it('follows "#/<view>" and ignores hashes that name no view', async () => {
    await open();
    const cases: [string, string][] = [
      ['#/settings', 'Default Volume'],
      ['#/nowhere', 'Default Volume'],
      ['mappings', 'Default Volume'],
      ['#/mappings', 'Context Mappings'],
      ['', 'Context Mappings'],
      ['#/account', 'Sign in with Browser'],
      ['#/tray', 'Volume'],
    ];
    for (const [hash, text] of cases) {
      await go(hash);
      expect(screen.getByText(text), hash).toBeTruthy();
    }
  });

  it('the back arrow returns to the main view and clears the hash', async () => {
    await open();
    await go('#/settings');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await flush();
    expect(window.location.hash).toBe('');
    expect(screen.getByText('Mode')).toBeTruthy();
  });
});

describe('overlays', () => {
  it('shows the agreement, then the tour, then the view', async () => {
    bridge.replies.get_prefs = { onboarding_completed: false };
    bridge.replies.get_safety_status = { ...AGREED, acknowledged: false, requires_reack: true };
    await open();
    expect(screen.getByText('Safety Update')).toBeTruthy();
    expect(screen.queryByText('Mode')).toBeNull();
    for (const box of screen.getAllByRole('checkbox')) fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'I Agree — Continue' }));
    await flush();
    expect(screen.queryByText('Safety Update')).toBeNull();
    expect(screen.getByText('Skip tour')).toBeTruthy();
    expect(screen.queryByText('Mode')).toBeNull();
    fireEvent.click(screen.getByText('Skip tour'));
    await flush();
    expect(screen.getByText('Mode')).toBeTruthy();
  });

  it('a failed prefs read leaves the tour hidden', async () => {
    bridge.replies.get_prefs = new Rejection('database is locked');
    await open();
    expect(screen.queryByText('Skip tour')).toBeNull();
    expect(screen.getByText('Mode')).toBeTruthy();
  });

  it('completing the tour stores it and shows the view', async () => {
    bridge.replies.get_prefs = { onboarding_completed: false };
    await open();
    expect(screen.queryByText('Mode')).toBeNull();
    fireEvent.click(screen.getByText('Skip tour'));
    await flush();
    expect(bridge.callsOf('save_pref')).toContainEqual({ key: 'onboarding_completed', value: 'true' });
    expect(screen.getByText('Mode')).toBeTruthy();
  });
});

describe('discomfort stop', () => {
  it.each(['#/settings', '#/mappings', '#/account', ''])('works on view %j', async (hash) => {
    window.location.hash = hash;
    await open();
    await bridge.emit('discomfort-stop', null);
    expect(bridge.callsOf('discomfort_stop')).toHaveLength(1);
  });
});

describe('break', () => {
  const countdown = () => document.querySelector('[data-countdown]')?.textContent;
  const toggles = () => bridge.callsOf('toggle_playback').length;

  it('counts down the native break and resumes playback once at its end', async () => {
    bridge.replies.get_safety_status = { ...AGREED, break_required: true, break_remaining_seconds: 600 };
    await open();
    await go('#/settings');
    status = { ...STATUS, is_paused: true, transport_state: 'paused' };
    await bridge.emit('break-required', null);
    expect(countdown()).toBe('10:00');
    expect(screen.getByText('Binaural audio paused for your safety')).toBeTruthy();
    await flush(599_000);
    expect(countdown()).toBe('00:01');
    expect(toggles()).toBe(0);
    await flush(1000);
    expect(countdown()).toBeUndefined();
    expect(toggles()).toBe(1);
    await flush(60_000);
    expect(toggles()).toBe(1);
  });

  it('follows the remaining seconds the native side reports', async () => {
    bridge.replies.get_safety_status = { ...AGREED, break_required: true, break_remaining_seconds: 125 };
    await open();
    await bridge.emit('break-required', null);
    expect(countdown()).toBe('02:05');
  });

  it('resumes even when the reminder was dismissed early', async () => {
    bridge.replies.get_safety_status = { ...AGREED, break_remaining_seconds: 600 };
    await open();
    await go('#/mappings');
    status = { ...STATUS, transport_state: 'ready' };
    await bridge.emit('break-required', null);
    fireEvent.click(screen.getByRole('button', { name: 'I understand' }));
    await flush();
    expect(countdown()).toBeUndefined();
    await flush(600_000);
    expect(toggles()).toBe(1);
  });

  it('does not resume after a discomfort stop during the break', async () => {
    bridge.replies.get_safety_status = { ...AGREED, break_remaining_seconds: 600 };
    await open();
    await go('#/mappings');
    status = { ...STATUS, transport_state: 'ready' };
    await bridge.emit('break-required', null);
    await flush(10_000);
    await bridge.emit('discomfort-stop', null);
    await flush(600_000);
    expect(toggles()).toBe(0);
  });

  it('does not pause audio that is already playing when the break ends', async () => {
    await open();
    await go('#/mappings');
    await bridge.emit('break-required', null);
    await flush(600_000);
    expect(toggles()).toBe(0);
  });
});
