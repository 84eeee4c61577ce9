import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/bridge_mock';
import { useNativeEvents } from './use_native_events';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A native side whose listen replies arrive only when the test releases them.
function slowBridge() {
  const pending: { event: string; release: () => void }[] = [];
  const stopped: string[] = [];
  window.__DRAVELIN__ = {
    invoke: () => Promise.resolve(null),
    listen: (event, handler) =>
      new Promise((resolve) => {
        pending.push({
          event,
          release: () => {
            handler('first');
            resolve(() => stopped.push(event));
          },
        });
      }),
  };
  return { pending, stopped };
}

function Listener({ seen }: { seen: string[] }) {
  useNativeEvents({
    'tray-toggle': () => seen.push('tray-toggle'),
    navigate: (p) => seen.push(`navigate ${p}`),
  });
  return null;
}

describe('useNativeEvents', () => {
  it('registers one listener after the other', async () => {
    vi.useFakeTimers();
    const bridge = slowBridge();
    render(<Listener seen={[]} />);
    await flush();
    expect(bridge.pending.map((p) => p.event)).toEqual(['tray-toggle']);
    bridge.pending[0].release();
    await flush();
    expect(bridge.pending.map((p) => p.event)).toEqual(['tray-toggle', 'navigate']);
  });

  it('stops a listener whose registration completes after the component closed', async () => {
    vi.useFakeTimers();
    const bridge = slowBridge();
    const seen: string[] = [];
    const view = render(<Listener seen={seen} />);
    await flush();
    bridge.pending[0].release();
    await flush();
    view.unmount();
    expect(bridge.stopped).toEqual(['tray-toggle']);
    bridge.pending[1].release();
    await flush();
    expect(bridge.stopped).toEqual(['tray-toggle', 'navigate']);
    expect(bridge.pending).toHaveLength(2);
    expect(seen).toEqual(['tray-toggle']);
  });
});
