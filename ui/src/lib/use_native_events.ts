// Listening for native events for the life of a component. Listeners are registered one
// after another; closing the component removes every one of them, including one whose
// registration completes only after the component has closed.
import { useEffect, useRef } from 'preact/hooks';
import { listen } from '../bridge';
import type { EventName, Events } from '../bridge/events';

export type EventHandlers = { [E in EventName]?: (payload: Events[E]) => void };

export function useNativeEvents(handlers: EventHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  const names = Object.keys(handlers).join(',');
  useEffect(() => {
    let closed = false;
    const stops: (() => void)[] = [];
    const register = async () => {
      for (const name of names.split(',').filter(Boolean) as EventName[]) {
        if (closed) return;
        try {
          const stop = await listen(name, (payload) => {
            const h = latest.current[name] as ((p: unknown) => void) | undefined;
            if (!closed && h) h(payload);
          });
          if (closed) stop();
          else stops.push(stop);
        } catch (e) {
          console.error(`Failed to listen for ${name}:`, e);
        }
      }
    };
    void register();
    return () => {
      closed = true;
      for (const stop of stops) stop();
    };
  }, [names]);
}
