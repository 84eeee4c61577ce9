// The toast store: one list and its subscribers, living as long as the page. Each toast
// removes itself 6000 ms after it was pushed.

export type ToastLevel = 'error' | 'warning';

export interface Toast {
  id: number;
  message: string;
  level: ToastLevel;
  prefix: string;
}

export const TOAST_LIFETIME_MS = 6000;

type Subscriber = (toasts: Toast[]) => void;

let nextId = 0;
let toasts: Toast[] = [];
const subscribers = new Set<Subscriber>();

function publish() {
  for (const s of subscribers) s([...toasts]);
}

/** Shows a toast for 6000 ms. */
export function pushToast(prefix: string, message: string, level: ToastLevel = 'error'): void {
  const id = ++nextId;
  toasts = [...toasts, { id, message, level, prefix }];
  publish();
  setTimeout(() => dismissToast(id), TOAST_LIFETIME_MS);
}

/** Removes one toast at once; an id no longer shown changes nothing. */
export function dismissToast(id: number): void {
  if (!toasts.some((t) => t.id === id)) return;
  toasts = toasts.filter((t) => t.id !== id);
  publish();
}

/** Subscribes to the list; returns the unsubscribe function. */
export function subscribeToasts(fn: Subscriber): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** The list as it stands. */
export function currentToasts(): Toast[] {
  return [...toasts];
}
