import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOKEN_STORAGE_KEY } from '../lib/config';
import { makeToken } from '../test/tokens';
import { flush, installBridge, Rejection, type MockBridge } from '../test/bridge_mock';
import { AccountView, TIMEOUT_TEXT } from './AccountView';

const NOW = Date.UTC(2025, 0, 1);
const GOOD = makeToken({
  sub: 'user-12345678',
  exp: NOW / 1000 + 86400,
  name: 'élise',
  email: 'e@example.com',
});

let bridge: MockBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
  bridge = installBridge({ start_auth_server: 43210, poll_auth_server: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open() {
  const view = render(<AccountView onBack={() => {}} />);
  await flush();
  return view;
}

async function signIn() {
  fireEvent.click(screen.getByRole('button', { name: /Sign in with Browser/ }));
  await flush();
}

describe('AccountView sign-in through the browser', () => {
  it('sends one fresh state to the listener and the sign-in address', async () => {
    await open();
    await signIn();
    const [{ state }] = bridge.callsOf('start_auth_server') as { state: string }[];
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    const [{ path }] = bridge.callsOf('plugin:shell|open') as { path: string }[];
    const url = new URL(path);
    expect(url.protocol).toBe('https:');
    expect(url.pathname).toBe('/auth/desktop');
    expect([...url.searchParams]).toEqual([
      ['state', state],
      ['port', '43210'],
    ]);
    expect(bridge.calls.map(([c]) => c).slice(0, 3)).toEqual([
      'stop_auth_server',
      'start_auth_server',
      'plugin:shell|open',
    ]);
  });

  it('gives up after 60 polls with the time-limit text', async () => {
    await open();
    await signIn();
    bridge.replies.poll_auth_server = () =>
      bridge.callsOf('poll_auth_server').length > 30 ? new Rejection('Timed out') : null;
    await flush(59_000);
    expect(screen.getByText('Waiting for browser…')).toBeTruthy();
    await flush(1000);
    expect(bridge.callsOf('poll_auth_server')).toHaveLength(60);
    expect(screen.getByText(TIMEOUT_TEXT)).toBeTruthy();
    await flush(5000);
    expect(bridge.callsOf('poll_auth_server')).toHaveLength(60);
  });

  it('accepts a token from the poll: stores it, hands it over, shows the user', async () => {
    await open();
    await signIn();
    bridge.replies.poll_auth_server = GOOD;
    await flush(1000);
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(GOOD);
    expect(bridge.callsOf('set_desktop_auth')).toEqual([{ token: GOOD }]);
    expect(screen.getByText('élise')).toBeTruthy();
    expect(screen.getByText('É')).toBeTruthy();
    await flush(3000);
    expect(bridge.callsOf('poll_auth_server')).toHaveLength(1);
  });

  it('shows the start failure', async () => {
    bridge.replies.start_auth_server = new Rejection('Auth server already running');
    await open();
    await signIn();
    expect(screen.getByText('Failed to start sign-in: Auth server already running')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Sign in with Browser/ })).toBeTruthy();
  });

  it('leaving while waiting stops the polling and the listener', async () => {
    const view = await open();
    await signIn();
    const stops = bridge.callsOf('stop_auth_server').length;
    view.unmount();
    await flush(5000);
    expect(bridge.callsOf('poll_auth_server')).toHaveLength(0);
    expect(bridge.callsOf('stop_auth_server').length).toBe(stops + 1);
  });

  it('leaving before the old listener is gone starts none and opens no browser', async () => {
    const pending: (() => void)[] = [];
    bridge.replies.stop_auth_server = () => new Promise((r) => pending.push(() => r(null)));
    const view = await open();
    fireEvent.click(screen.getByRole('button', { name: /Sign in with Browser/ }));
    view.unmount();
    for (const release of pending) release();
    await flush(5000);
    expect(bridge.callsOf('start_auth_server')).toHaveLength(0);
    expect(bridge.callsOf('plugin:shell|open')).toHaveLength(0);
  });
});

describe('AccountView pasted tokens', () => {
  const paste = async (text: string) => {
    fireEvent.input(screen.getByLabelText('Token'), { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    await flush();
  };

  it.each([
    ['abc.def', 'Not a valid token. Make sure you copied the full JWT.'],
    [makeToken({ sub: 'u' }), 'Invalid token received'],
    [makeToken({ sub: 'u', exp: NOW / 1000 }), 'Token expired'],
  ])('refuses %j, said right under the Submit that sent it', async (text, message) => {
    await open();
    await paste(text);
    const said = screen.getByRole('alert');
    expect(said.textContent).toBe(message);
    // Said at the top of the view instead, at large text it pushed Submit out of sight.
    const submit = screen.getByRole('button', { name: 'Submit' });
    expect(submit.compareDocumentPosition(said) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(said.closest('details')).not.toBeNull();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
  });

  it('accepts a trimmed good token', async () => {
    await open();
    await paste(`  ${GOOD}\n`);
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(GOOD);
  });
});

describe('AccountView stored token', () => {
  it('opens signed in with a valid stored token and hands it over', async () => {
    localStorage.setItem(TOKEN_STORAGE_KEY, GOOD);
    await open();
    expect(screen.getByText('e@example.com')).toBeTruthy();
    expect(bridge.callsOf('set_desktop_auth')).toEqual([{ token: GOOD }]);
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    await flush();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(bridge.callsOf('clear_desktop_auth')).toHaveLength(1);
  });

  it('removes an expired stored token', async () => {
    localStorage.setItem(TOKEN_STORAGE_KEY, makeToken({ sub: 'u', exp: NOW / 1000 - 1 }));
    await open();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(bridge.callsOf('set_desktop_auth')).toEqual([]);
  });
});

describe('AccountView focus', () => {
  const focused = () => document.activeElement;

  it('the busy button keeps focus and ignores presses; signing in and out hand focus on', async () => {
    await open();
    const button = screen.getByRole('button', { name: /Sign in with Browser/ });
    button.focus();
    await signIn();
    expect(focused()).toBe(button);
    expect(button.textContent).toBe('Waiting for browser…');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(button);
    await flush();
    expect(bridge.callsOf('start_auth_server')).toHaveLength(1);

    bridge.replies.poll_auth_server = GOOD;
    await flush(1000);
    expect(screen.getByText('e@example.com')).toBeTruthy();
    expect(focused()).toBe(screen.getByText('e@example.com').closest('[tabindex]'));

    const signOut = screen.getByRole('button', { name: 'Sign Out' });
    signOut.focus();
    fireEvent.click(signOut);
    await flush();
    expect(focused()).toBe(screen.getByRole('button', { name: /Sign in with Browser/ }));
  });
});
