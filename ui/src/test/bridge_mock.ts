// A scripted native side for component tests: replies per command (a value, a function of
// the arguments, or a rejection), a record of every call, and native events on demand.
import { act } from '@testing-library/preact';
import { vi } from 'vitest';

export class Rejection {
  constructor(readonly text: string) {}
}

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface MockBridge {
  calls: [string, Record<string, unknown>][];
  replies: Record<string, Reply>;
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): Promise<void>;
  listenerCount(event: string): number;
}

export function installBridge(replies: Record<string, Reply> = {}): MockBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const mock: MockBridge = {
    calls: [],
    replies,
    callsOf: (cmd) => mock.calls.filter(([c]) => c === cmd).map(([, a]) => a),
    emit: async (event, payload) => {
      for (const h of listeners.get(event) ?? []) h(payload);
      await flush();
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  window.__DRAVELIN__ = {
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      mock.calls.push([cmd, a]);
      const r = mock.replies[cmd];
      const value = typeof r === 'function' ? (r as (x: Record<string, unknown>) => unknown)(a) : r;
      if (value instanceof Rejection) return Promise.reject(value.text);
      return Promise.resolve(value === undefined ? null : value);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return Promise.resolve(() => listeners.get(event)!.delete(handler));
    },
  };
  return mock;
}

/** Lets pending replies, renders and due timers run (fake timers). */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export const STATUS = {
  context_type: 'Coding',
  app_name: 'code',
  window_title: 'main.rs',
  url: null,
  beat_type: 'Beta',
  beat_frequency: 15,
  volume: 0.025,
  carrier_frequency: 200,
  is_playing: false,
  is_paused: false,
  auto_detect_enabled: true,
  manual_override: null,
  audio_error: null,
  transport_state: 'ready',
} as const;
