// Typed access to the native shell's bridge (window.__DRAVELIN__): application commands,
// native events and the two shell operations the page uses.
import type { CommandArgs, CommandName, CommandReply } from './commands';
import type { EventName, Events } from './events';

export interface NativeBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __DRAVELIN__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = window.__DRAVELIN__;
  if (!b) throw new Error('Native bridge unavailable');
  return b;
}

type Empty = Record<never, never>;
type ArgsParam<C extends CommandName> =
  Empty extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** Calls a native command; rejects with the command's error text. */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: ArgsParam<C>
): Promise<CommandReply<C>> {
  try {
    return bridge().invoke(cmd, args[0] ?? {}) as Promise<CommandReply<C>>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Listens for a native event; resolves with the function that stops listening. */
export function listen<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  try {
    return bridge().listen(event, (payload) => handler(payload as Events[E]));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Opens an address in the system browser. */
export function openUrl(url: string): Promise<unknown> {
  try {
    return bridge().invoke('plugin:shell|open', { path: url });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Asks the shell to end the program with the given exit code. */
export function exitProcess(code: number): Promise<unknown> {
  try {
    return bridge().invoke('plugin:process|exit', { code });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** The text of a rejection: native errors are plain strings already. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
