// Keyboard focus for the modal overlays. Whatever lies under an overlay is made inert by the
// one who shows it; here focus starts inside the overlay, Tab and Shift+Tab cycle inside it,
// Escape runs the overlay's own cancel (when it has one), and when an overlay goes, focus
// lands where the user was before it, or on the first control of what is now on top. The
// focused control is brought into sight when the overlay appears, at each Tab and whenever
// the window or the overlay changes size: at large text an overlay scrolls, and focus()
// alone leaves a control that appears with it out of sight.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

/** Where focus goes back to once the overlay that took it has closed; judged when used. */
let returnTo: HTMLElement | null = null;

function inert(el: Element): boolean {
  return el.closest('[inert]') !== null;
}

function shown(el: HTMLElement): boolean {
  if (el.closest('[hidden]')) return false;
  // Inside a closed disclosure only its own summary is shown.
  const details = el.parentElement?.closest('details');
  return !details || details.open || (el.tagName === 'SUMMARY' && el.parentElement === details);
}

/** The controls of `root` that Tab stops at, in document order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(':disabled') && !inert(el) && shown(el),
  );
}

/** The control that should take focus when `root` comes on top: one marked, else the first. */
export function firstControl(root: ParentNode): HTMLElement | null {
  const stops = tabbables(root);
  return stops.find((el) => el.hasAttribute('data-autofocus')) ?? stops[0] ?? null;
}

function holdsFocus(root: HTMLElement): boolean {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body && root.contains(active);
}

/**
 * Puts focus into `root` (the layer now on top) unless it is already there: back on the
 * control an overlay took it from when that lies in `root`, else on `preferred` when given,
 * else on its first control.
 */
export function landFocus(root: HTMLElement | null, preferred?: HTMLElement | null): void {
  const back = returnTo;
  returnTo = null;
  if (!root || inert(root) || holdsFocus(root)) return;
  const target = back && back.isConnected && root.contains(back) && !inert(back) ? back : null;
  (target ?? preferred ?? firstControl(root))?.focus();
}

/** Scrolls the control focused inside `root`, when there is one, just into sight. */
function revealFocus(root: HTMLElement): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== root && root.contains(active))
    active.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/**
 * Makes the element in `ref` behave as a modal dialog while `open` holds and it is not
 * itself inert (an overlay above it makes it so): focus moves to its first control, Tab and
 * Shift+Tab cycle through its controls, and Escape calls `onEscape` when one is given.
 */
export function useDialogFocus(
  ref: RefObject<HTMLElement>,
  { open = true, onEscape }: { open?: boolean; onEscape?: () => void } = {},
): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  // A layout effect: it notes where focus was before the dialog takes it, ahead of the
  // root's own landing of focus, which runs as a plain effect.
  useLayoutEffect(() => {
    const root = ref.current;
    if (!open || !root) return;
    const before = document.activeElement;
    if (!inert(root) && !holdsFocus(root)) firstControl(root)?.focus();
    revealFocus(root);
    // A resize of the window reflows the overlay, and one of the overlay or of what it holds
    // means its content changed (text zoom, a wrapped line, the next slide): any of them may
    // push the focused control away. An overlay that scrolls keeps its size as its content
    // grows, so its children are watched too.
    const reveal = () => {
      if (!inert(root)) revealFocus(root);
    };
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(reveal);
    for (const el of [root, ...root.children]) watch?.observe(el);
    window.addEventListener('resize', reveal);

    const onKey = (e: KeyboardEvent) => {
      if (inert(root) || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if (!escape.current) return;
        e.preventDefault();
        escape.current();
        return;
      }
      if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
      // Every Tab is handled here, so the order is the same in every browser and nothing
      // outside the dialog can be reached.
      e.preventDefault();
      const stops = tabbables(root);
      if (stops.length === 0) return;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const step = e.shiftKey ? -1 : 1;
      const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : at + step;
      stops[(next + stops.length) % stops.length].focus();
      // Focus that stays where it was (a single stop) scrolls nothing by itself.
      revealFocus(root);
    };
    document.addEventListener('keydown', onKey);
    return () => {
      watch?.disconnect();
      window.removeEventListener('resize', reveal);
      document.removeEventListener('keydown', onKey);
      if (before instanceof HTMLElement && before !== document.body) returnTo = before;
    };
  }, [open, ref]);
}
