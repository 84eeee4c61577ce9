import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, dismissToast } from '../lib/toast';
import { flush, installBridge, Rejection, type MockBridge } from '../test/bridge_mock';
import { SettingsView } from './SettingsView';

const PREFS = {
  volume: 0.025,
  carrier_frequency: 200,
  detection_interval_secs: 3,
  auto_start: true,
  minimize_to_tray: true,
  telemetry_opt_in: false,
  safety_warning_accepted: true,
  onboarding_completed: true,
};

let bridge: MockBridge;

beforeEach(async () => {
  vi.useFakeTimers();
  for (const t of currentToasts()) dismissToast(t.id);
  bridge = installBridge({ get_prefs: PREFS, get_safety_status: { gamma_enabled: false } });
  render(<SettingsView onBack={() => {}} />);
  await flush();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const sliders = () =>
  Array.from(document.querySelectorAll('input[type=range]')) as HTMLInputElement[];

async function slide(index: number, value: string) {
  const input = sliders()[index];
  input.value = value;
  fireEvent.input(input);
  await flush();
}

describe('SettingsView saving', () => {
  it.each([
    [0, '20', 'volume', '20%'],
    [1, '250', 'carrier_frequency', '250 Hz'],
    [2, '5', 'detection_interval_secs', 'Every 5s'],
  ])('slider %d at %s saves %s and shows %s', async (index, position, key, shown) => {
    await slide(index, position);
    const value = key === 'volume' ? '0.05' : position;
    expect(bridge.callsOf('save_pref')).toEqual([{ key, value }]);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByText('Saved')).toBeTruthy();
  });

  it('the carrier slider also changes the live carrier; the volume slider does not', async () => {
    await slide(1, '250');
    await slide(0, '20');
    expect(bridge.callsOf('set_carrier_frequency')).toEqual([{ freq: 250 }]);
    expect(bridge.callsOf('set_volume')).toEqual([]);
  });

  it('switches save "true" or "false"', async () => {
    fireEvent.click(screen.getAllByRole('switch')[1]);
    await flush();
    expect(bridge.callsOf('save_pref')).toEqual([{ key: 'minimize_to_tray', value: 'false' }]);
    expect(screen.getAllByRole('switch')[1].getAttribute('aria-checked')).toBe('false');
  });

  it('a save overtaken by a later one of the same slider does not move it back', async () => {
    const answers: (() => void)[] = [];
    bridge.replies.save_pref = () => new Promise<null>((done) => answers.push(() => done(null)));
    await slide(1, '201');
    await slide(1, '202');
    answers[0]();
    await flush();
    expect(sliders()[1].value).toBe('202');
    expect(screen.queryByText('Saved')).toBeNull();
    answers[1]();
    await flush();
    expect(sliders()[1].value).toBe('202');
    expect(screen.getByText('202 Hz')).toBeTruthy();
    expect(screen.getByText('Saved')).toBeTruthy();
  });

  it('a failed save keeps the stored value and shows no badge', async () => {
    bridge.replies.save_pref = new Rejection('disk full');
    fireEvent.click(screen.getAllByRole('switch')[0]);
    await flush();
    expect(screen.getAllByRole('switch')[0].getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByText('Saved')).toBeNull();
  });

  it('hides the badge 2000 ms after a save', async () => {
    await slide(2, '5');
    await flush(1999);
    expect(screen.getByText('Saved')).toBeTruthy();
    await flush(1);
    expect(screen.queryByText('Saved')).toBeNull();
  });
});

describe('SettingsView Gamma', () => {
  const gammaSwitch = () => screen.getAllByRole('switch')[3];

  it('asks for confirmation, then confirms and enables in that order', async () => {
    fireEvent.click(gammaSwitch());
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'I Understand — Enable Gamma' }));
    await flush();
    const order = bridge.calls.map(([c]) => c).filter((c) => c.includes('gamma'));
    expect(order).toEqual(['confirm_gamma_warning', 'enable_gamma']);
    expect(gammaSwitch().getAttribute('aria-checked')).toBe('true');
    fireEvent.click(gammaSwitch());
    await flush();
    expect(screen.queryByText('Cancel')).toBeNull();
  });

  it('keeps the panel open and toasts the native refusal', async () => {
    bridge.replies.enable_gamma = new Rejection(
      'Gamma band requires secondary safety confirmation',
    );
    fireEvent.click(gammaSwitch());
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'I Understand — Enable Gamma' }));
    await flush();
    expect(currentToasts().map((t) => t.message)).toEqual([
      'Gamma band requires secondary safety confirmation',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(gammaSwitch().getAttribute('aria-checked')).toBe('false');
  });
});

describe('SettingsView names and keyboard', () => {
  it('names every slider and switch from its visible label', () => {
    for (const name of ['Default Volume', 'Carrier Frequency', 'Detection Interval'])
      expect(screen.getByRole('slider', { name })).toBeTruthy();
    for (const name of [
      'Auto-start on login',
      'Minimize to system tray',
      'Usage Telemetry',
      'Enable Gamma Band',
    ])
      expect(screen.getByRole('switch', { name })).toBeTruthy();
    expect(
      screen.getByRole('slider', { name: 'Default Volume' }).getAttribute('aria-valuetext'),
    ).toBe('10%');
  });

  // The confirmation holds the keyboard until it is answered; either way out hands focus back
  // to the switch it took the place of.
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('the Gamma confirmation holds the keyboard until %s', async (_way, leave) => {
    screen.getByRole('switch', { name: 'Enable Gamma Band' }).focus();
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Gamma Band' }));
    await flush();
    const panel = screen.getByRole('alertdialog', { name: 'Gamma Band (30–40 Hz)' });
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const confirm = screen.getByRole('button', { name: 'I Understand — Enable Gamma' });
    expect(document.activeElement).toBe(cancel);
    const stops = [];
    for (const shiftKey of [false, false, true]) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });
      stops.push(document.activeElement);
    }
    expect(stops).toEqual([confirm, cancel, confirm]);
    expect(screen.getByRole('button', { name: 'Back' }).closest('[inert]')).not.toBeNull();
    expect(
      screen.getByRole('slider', { name: 'Default Volume' }).closest('[inert]'),
    ).not.toBeNull();
    expect(panel.closest('[inert]')).toBeNull();

    leave();
    await flush();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const again = screen.getByRole('switch', { name: 'Enable Gamma Band' });
    expect(document.activeElement).toBe(again);
    expect(again.getAttribute('aria-checked')).toBe('false');
    expect(document.querySelector('[inert]')).toBeNull();
    expect(bridge.callsOf('confirm_gamma_warning')).toEqual([]);
  });
});

describe('SettingsView without preferences', () => {
  it('stays on "Loading..." with a way back when the read fails', async () => {
    cleanup();
    installBridge({ get_prefs: new Rejection('no such table: user_prefs'), get_safety_status: {} });
    const onBack = vi.fn();
    render(<SettingsView onBack={onBack} />);
    await flush(5000);
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(screen.queryAllByRole('switch')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalledOnce();
  });
});
