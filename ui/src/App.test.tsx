import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, BREAK_OVER, BREAK_STARTED, STOPPED } from './App';
import type { AppStatus } from './bridge/types';
import { currentToasts, dismissToast } from './lib/toast';
import { flush, installBridge, Rejection, STATUS, type MockBridge } from './test/bridge_mock';

let bridge: MockBridge;
let status: AppStatus;

const AGREED = {
  acknowledged: true,
  requires_reack: false,
  gamma_enabled: false,
  break_remaining_seconds: 0,
};

beforeEach(() => {
  vi.useFakeTimers();
  for (const t of currentToasts()) dismissToast(t.id);
  window.location.hash = '';
  status = { ...STATUS, is_playing: true, transport_state: 'playing' };
  bridge = installBridge({
    get_prefs: { onboarding_completed: true, detection_interval_secs: 3 },
    get_safety_status: AGREED,
    // A fresh object per reply, as the bridge parses each one anew.
    get_status: () => ({ ...status }),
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
    expect(bridge.callsOf('save_pref')).toContainEqual({
      key: 'onboarding_completed',
      value: 'true',
    });
    expect(screen.getByText('Mode')).toBeTruthy();
  });
});

describe('tray events', () => {
  const VIEWS: [string, string][] = [
    ['main view', ''],
    ['settings', '#/settings'],
    ['mappings', '#/mappings'],
    ['account', '#/account'],
  ];

  it.each(VIEWS)('act on the %s', async (_name, hash) => {
    window.location.hash = hash;
    await open();
    await bridge.emit('tray-toggle', null);
    expect(bridge.callsOf('toggle_playback')).toHaveLength(1);
    await bridge.emit('override-context', 'Focus');
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'coding' }]);
    await bridge.emit('override-context', 'Off');
    expect(bridge.callsOf('resume_auto_detect')).toHaveLength(1);
    await bridge.emit('navigate', '/mappings');
    expect(window.location.hash).toBe('#/mappings');
  });

  it.each([
    ['tour', () => (bridge.replies.get_prefs = { onboarding_completed: false })],
    ['break reminder', () => {}],
  ])('act while the %s is shown', async (name, setUp) => {
    setUp();
    await open();
    if (name === 'break reminder') await bridge.emit('break-required', null);
    await bridge.emit('tray-toggle', null);
    await bridge.emit('override-context', 'Sleep');
    expect(bridge.callsOf('toggle_playback')).toHaveLength(1);
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'sleep' }]);
  });

  it('start no sound before the safety agreement is accepted', async () => {
    bridge.replies.get_safety_status = { ...AGREED, acknowledged: false, requires_reack: true };
    await open();
    await bridge.emit('tray-toggle', null);
    await bridge.emit('override-context', 'Focus');
    expect(bridge.callsOf('toggle_playback')).toEqual([]);
    expect(bridge.callsOf('set_manual_override')).toEqual([]);
    await bridge.emit('navigate', '/settings');
    expect(window.location.hash).toBe('#/settings');
  });

  it('the main view shows what the tray changed', async () => {
    status = { ...STATUS };
    await open();
    await bridge.emit('tray-toggle', null);
    expect(screen.getByRole('button', { name: /Pause/ })).toBeTruthy();
    status = {
      ...STATUS,
      context_type: 'Meeting',
      auto_detect_enabled: false,
      manual_override: 'Meeting',
    };
    bridge.replies.set_manual_override = 'Meeting';
    await bridge.emit('override-context', 'Meeting');
    expect(bridge.callsOf('set_manual_override')).toEqual([{ contextType: 'meeting' }]);
    expect(screen.getByText('Paused for Audio')).toBeTruthy();
    // Meeting has no option of its own: a disabled one names it while it holds, also in a
    // main view opened again later.
    const shown = () => {
      const select = screen.getByLabelText('Mode') as HTMLSelectElement;
      const option = select.selectedOptions[0];
      return [select.value, option.text, option.disabled];
    };
    expect(shown()).toEqual(['Meeting', '📞 Meeting', true]);
    await go('#/settings');
    await go('#/tray');
    expect(shown()).toEqual(['Meeting', '📞 Meeting', true]);
  });

  it('a failed toggle is toasted once, wherever it came from', async () => {
    await open();
    bridge.replies.toggle_playback = new Rejection('Binaural audio paused for your safety');
    await bridge.emit('tray-toggle', null);
    expect(currentToasts().map((t) => `${t.prefix}: ${t.message}`)).toEqual([
      'dravelin:transport: Binaural audio paused for your safety',
    ]);
  });
});

describe('discomfort stop from the tray', () => {
  it.each(['#/settings', '#/mappings', '#/account', ''])(
    'is shown, not repeated, on view %j',
    async (hash) => {
      window.location.hash = hash;
      await open();
      await bridge.emit('discomfort-stop', null);
      expect(bridge.callsOf('discomfort_stop')).toEqual([]);
    },
  );

  it('the main view reads the stopped status at once', async () => {
    await open();
    expect(screen.getByRole('button', { name: /Pause/ })).toBeTruthy();
    const reads = bridge.callsOf('get_status').length;
    status = { ...STATUS, transport_state: 'idle' };
    await bridge.emit('discomfort-stop', null);
    expect(bridge.callsOf('get_status')).toHaveLength(reads + 1);
    expect(screen.getByRole('button', { name: /Play/ })).toBeTruthy();
  });
});

describe('break', () => {
  const countdown = () => document.querySelector('[data-countdown]')?.textContent;
  const toggles = () => bridge.callsOf('toggle_playback').length;
  const detections = () => bridge.callsOf('detect_context').length;
  // The native break as get_safety_status reports it; each test moves it along.
  let safety: { break_required: boolean; break_remaining_seconds: number };

  beforeEach(() => {
    safety = { break_required: true, break_remaining_seconds: 600 };
    bridge.replies.get_safety_status = () => ({ ...AGREED, ...safety });
  });

  // Opens on a view without polling, so every detection seen is the break's own.
  async function startBreak() {
    window.location.hash = '#/settings';
    await open();
    await bridge.emit('break-required', null);
  }

  it('counts down the native break; at its end one detection lets the native side end it', async () => {
    await startBreak();
    expect(countdown()).toBe('10:00');
    expect(screen.getByText('Binaural audio paused for your safety')).toBeTruthy();
    await flush(599_000);
    expect(countdown()).toBe('00:01');
    safety = { break_required: true, break_remaining_seconds: 0 };
    await flush(1000);
    expect(countdown()).toBeUndefined();
    await flush(1000);
    expect(detections()).toBe(1);
    await flush(600_000);
    expect(detections()).toBe(1);
    expect(toggles()).toBe(0);
  });

  it('changes nothing when the native side has already ended the break', async () => {
    await startBreak();
    safety = { break_required: false, break_remaining_seconds: 0 };
    await flush(700_000);
    expect(detections()).toBe(0);
    expect(toggles()).toBe(0);
  });

  it('follows the remaining seconds the native side reports', async () => {
    safety = { break_required: true, break_remaining_seconds: 125 };
    await startBreak();
    expect(countdown()).toBe('02:05');
  });

  it('still ends the break when the reminder was dismissed early', async () => {
    await startBreak();
    fireEvent.click(screen.getByRole('button', { name: 'I understand' }));
    await flush();
    expect(countdown()).toBeUndefined();
    safety = { break_required: true, break_remaining_seconds: 0 };
    await flush(602_000);
    expect(detections()).toBe(1);
  });

  it('a discomfort stop during the break cancels the end step', async () => {
    await startBreak();
    await flush(10_000);
    await bridge.emit('discomfort-stop', null);
    safety = { break_required: true, break_remaining_seconds: 0 };
    const looks = bridge.callsOf('get_safety_status').length;
    await flush(700_000);
    expect(bridge.callsOf('get_safety_status')).toHaveLength(looks);
    expect(detections()).toBe(0);
    expect(toggles()).toBe(0);
  });
});

describe('keyboard and focus', () => {
  const focused = () => document.activeElement as HTMLElement;
  const press = async (key: string, shiftKey = false) => {
    fireEvent.keyDown(focused() ?? document.body, { key, shiftKey });
    await flush();
  };
  // The controls Tab stops at, from the focused one round to it again.
  async function tabRound(shiftKey = false): Promise<HTMLElement[]> {
    const start = focused();
    const stops: HTMLElement[] = [];
    for (let i = 0; i < 20; i++) {
      await press('Tab', shiftKey);
      stops.push(focused());
      if (focused() === start) return stops;
    }
    throw new Error('Tab never came back to where it started');
  }

  beforeEach(() => {
    bridge.replies.get_prefs = { onboarding_completed: false };
    bridge.replies.get_safety_status = { ...AGREED, acknowledged: false, requires_reack: true };
  });

  it('the agreement holds the keyboard; the tour and toasts under it are inert', async () => {
    await open();
    const dialog = screen.getByRole('dialog', { name: 'Safety agreement' });
    expect(focused()).toBe(screen.getByRole('region', { name: 'Safety information' }));
    for (const shift of [false, true]) {
      const stops = await tabRound(shift);
      // The text, both boxes and "Disagree & Quit"; the accept button is still off.
      expect(stops).toHaveLength(4);
      for (const stop of stops) expect(dialog.contains(stop)).toBe(true);
    }
    expect(screen.getByText('Skip tour').closest('[inert]')).not.toBeNull();
    expect(screen.getByText('Next').closest('[inert]')).not.toBeNull();
    await press('Escape');
    expect(screen.getByText('Safety Update')).toBeTruthy();
    expect(bridge.callsOf('save_pref')).toEqual([]);
  });

  it('the tour takes focus on its forward control, keeps it there, and Escape skips it', async () => {
    await open();
    for (const box of screen.getAllByRole('checkbox')) fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'I Agree — Continue' }));
    await flush();
    const next = screen.getByRole('button', { name: 'Next' });
    expect(focused()).toBe(next);
    fireEvent.click(next);
    await flush();
    expect(screen.getByText(/Always in Control/)).toBeTruthy();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Next' }));
    fireEvent.click(focused());
    await flush();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Get Started' }));
    // Back to the first slide, where "Back" goes: focus moves on to the forward control.
    await press('Tab', true);
    expect(focused()).toBe(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(focused());
    await flush();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(focused());
    await flush();
    expect(screen.getByText(/Your Brain, Your Context/)).toBeTruthy();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Next' }));
    await press('Escape');
    expect(bridge.callsOf('save_pref')).toEqual([{ key: 'onboarding_completed', value: 'true' }]);
    expect(focused()).toBe(screen.getByRole('button', { name: /Play|Pause/ }));
  });

  it('the break reminder holds the keyboard and hands focus back when dismissed', async () => {
    bridge.replies.get_prefs = { onboarding_completed: true, detection_interval_secs: 3 };
    bridge.replies.get_safety_status = () => ({ ...AGREED, break_required: true });
    await open();
    const mode = screen.getByLabelText('Mode');
    mode.focus();
    await bridge.emit('break-required', null);
    const understood = screen.getByRole('button', { name: 'I understand' });
    expect(focused()).toBe(understood);
    expect(mode.closest('[inert]')).not.toBeNull();
    expect(await tabRound()).toEqual([understood]);
    await press('Escape');
    expect(screen.getByText('Time for a Break')).toBeTruthy();
    fireEvent.click(understood);
    await flush();
    expect(screen.queryByText('Time for a Break')).toBeNull();
    expect(focused()).toBe(mode);
    expect(mode.closest('[inert]')).toBeNull();
  });

  it.each(['settings', 'mappings', 'account'])(
    'back from %s, by its arrow or by the hash, focus lands on the link that leads there',
    async (name) => {
      bridge.replies.get_prefs = { onboarding_completed: true, detection_interval_secs: 3 };
      bridge.replies.get_safety_status = AGREED;
      await open();
      const link = () => screen.getByRole('link', { name: new RegExp(name, 'i') });
      for (const leave of [
        () => fireEvent.click(screen.getByRole('button', { name: 'Back' })),
        () => go('#/tray'),
      ]) {
        await go(`#/${name}`);
        await leave();
        await flush();
        expect(focused()).toBe(link());
      }
    },
  );

  it('a new view takes focus on its first control when the focused link went away', async () => {
    bridge.replies.get_prefs = { onboarding_completed: true, detection_interval_secs: 3 };
    bridge.replies.get_safety_status = AGREED;
    await open();
    screen.getByText('Mappings').focus();
    await go('#/mappings');
    expect(focused()).toBe(screen.getByRole('button', { name: 'Back' }));
  });
});

describe('announcements', () => {
  // The region's own short delay runs on the fake clock after the step's renders.
  const live = async () => {
    await flush(200);
    return document.querySelector('[data-live]')!.textContent;
  };

  it.each([
    ['the tray plays', async () => bridge.emit('tray-toggle', null), 'Playing'],
    [
      'the tray pauses',
      async () => {
        bridge.replies.toggle_playback = false;
        await bridge.emit('tray-toggle', null);
      },
      'Paused',
    ],
    ['the tray stops', async () => bridge.emit('discomfort-stop', null), STOPPED],
    ['a break starts', async () => bridge.emit('break-required', null), BREAK_STARTED],
  ])('when %s the live region says so', async (_, step, said) => {
    window.location.hash = '#/settings';
    await open();
    await step();
    expect(await live()).toBe(said);
  });

  it('says the end of the break, and describes the reminder by its text and countdown', async () => {
    bridge.replies.get_safety_status = () => ({
      ...AGREED,
      break_required: true,
      break_remaining_seconds: 5,
    });
    window.location.hash = '#/settings';
    await open();
    await bridge.emit('break-required', null);
    const dialog = screen.getByRole('dialog', { name: 'Time for a Break' });
    const description = (dialog.getAttribute('aria-describedby') ?? '')
      .split(' ')
      .map((id) => document.getElementById(id)?.textContent)
      .join(' ');
    expect(description).toMatch(/^You've been using Dravelin for 90 minutes\..* 00:05$/);
    expect(screen.getByRole('timer').textContent).toBe('00:05');
    await flush(6000);
    expect(await live()).toBe(BREAK_OVER);
  });
});
