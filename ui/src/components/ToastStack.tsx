// The toast column, at the foot of the window unless that lies over the focused control;
// subscribes to the toast store while shown. A toast that goes while it holds focus hands
// focus back to the control that had it before.
import { CircleX, TriangleAlert, X } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { firstControl } from '../lib/dialog_focus';
import { currentToasts, dismissToast, subscribeToasts, type Toast } from '../lib/toast';

/** Room (px) kept for the focus ring around the focused control. */
const RING_PX = 4;

export interface Placement {
  edge: 'top' | 'bottom';
  /** The column's cut height (its toasts then scroll), or null for its full height. */
  maxHeight: number | null;
}

/**
 * Where a column `height` px tall, kept `edge` px off the window's edges, lies over no part of
 * `focused` (its focus ring included): at the window's foot when it fits under the control,
 * else at the top when it fits above it, else on the roomier side, cut to the room there.
 * Without a focused control, at the foot.
 */
export function placeColumn(
  focused: DOMRect | null,
  height: number,
  windowHeight: number,
  edge: number,
): Placement {
  if (!focused) return { edge: 'bottom', maxHeight: null };
  const top = focused.top - RING_PX;
  const bottom = focused.bottom + RING_PX;
  const foot = windowHeight - edge;
  if (bottom <= foot - height || top >= foot) return { edge: 'bottom', maxHeight: null };
  if (top >= edge + height || bottom <= edge) return { edge: 'top', maxHeight: null };
  const below = foot - bottom;
  const above = top - edge;
  return below >= above
    ? { edge: 'bottom', maxHeight: Math.max(0, Math.floor(below)) }
    : { edge: 'top', maxHeight: Math.max(0, Math.floor(above)) };
}

function usable(el: HTMLElement | null): el is HTMLElement {
  return !!el && el.isConnected && el.closest('[inert]') === null && !el.matches(':disabled');
}

/**
 * The toast column. `home` gives the layer on top, whose first control takes focus when a
 * toast that held it goes and the control that had it before is gone.
 */
export function ToastStack({ home }: { home?: () => HTMLElement | null }) {
  const [toasts, setToasts] = useState<Toast[]>(currentToasts);
  const [place, setPlace] = useState<Placement>({ edge: 'bottom', maxHeight: null });
  const column = useRef<HTMLDivElement>(null);
  const homeRef = useRef(home);
  homeRef.current = home;
  // The last control outside the column that had focus, and whether a toast that goes in the
  // next render holds focus now: the page would drop it to the body.
  const before = useRef<HTMLElement | null>(null);
  const refocus = useRef(false);

  useEffect(
    () =>
      subscribeToasts((next) => {
        const active = document.activeElement;
        const holder = active instanceof HTMLElement ? active.closest('[data-toast-id]') : null;
        if (
          holder &&
          column.current?.contains(holder) &&
          !next.some((t) => String(t.id) === holder.getAttribute('data-toast-id'))
        )
          refocus.current = true;
        setToasts(next);
      }),
    [],
  );

  useEffect(() => {
    const note = (e: FocusEvent) => {
      const target = e.target;
      if (target instanceof HTMLElement && !column.current?.contains(target))
        before.current = target;
    };
    document.addEventListener('focusin', note);
    return () => document.removeEventListener('focusin', note);
  }, []);

  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    const back = before.current;
    if (usable(back)) back.focus();
    if (document.activeElement !== back || !usable(back)) {
      const root = homeRef.current?.() ?? null;
      if (root) firstControl(root)?.focus();
    }
  }, [toasts]);

  // The column never lies over the focused control: it moves off it, to the top edge, and
  // where neither edge leaves room for it, it is cut to the room beside the control.
  const shown = toasts.length > 0;
  useLayoutEffect(() => {
    if (!shown) return;
    const reposition = () => {
      const el = column.current;
      if (!el) return;
      const focused = document.activeElement;
      const mine =
        focused instanceof HTMLElement && focused !== document.body && !el.contains(focused);
      // The column keeps 1rem off the edges, which grows with the text.
      const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
      const next = placeColumn(
        mine ? focused.getBoundingClientRect() : null,
        el.scrollHeight,
        window.innerHeight,
        rem,
      );
      setPlace((p) => (p.edge === next.edge && p.maxHeight === next.maxHeight ? p : next));
    };
    reposition();
    document.addEventListener('focusin', reposition);
    document.addEventListener('scroll', reposition, true);
    window.addEventListener('resize', reposition);
    return () => {
      document.removeEventListener('focusin', reposition);
      document.removeEventListener('scroll', reposition, true);
      window.removeEventListener('resize', reposition);
    };
  }, [shown, toasts]);

  if (!shown) return null;
  return (
    <div
      ref={column}
      class={`fixed right-4 left-4 z-50 flex flex-col gap-2 ${place.edge === 'top' ? 'top-4' : 'bottom-4'} ${place.maxHeight === null ? '' : 'overflow-y-auto'}`}
      style={place.maxHeight === null ? undefined : { maxHeight: `${place.maxHeight}px` }}
      data-toasts={place.edge}
    >
      {toasts.map((t) => {
        const error = t.level === 'error';
        return (
          <div
            key={t.id}
            role="alert"
            data-toast-id={t.id}
            class={`flex shrink-0 items-start gap-2 rounded-xl border px-4 py-3 shadow-lg ${
              error
                ? 'border-red-500/40 bg-red-950 text-red-200'
                : 'border-amber-500/40 bg-amber-950 text-amber-200'
            }`}
          >
            {error ? (
              <CircleX size={16} class="mt-0.5 shrink-0" />
            ) : (
              <TriangleAlert size={16} class="mt-0.5 shrink-0" />
            )}
            <div class="min-w-0 flex-1">
              <div class="font-mono text-[0.625rem] opacity-60">[{t.prefix}]</div>
              <div class="text-xs break-words">{t.message}</div>
            </div>
            <button
              type="button"
              aria-label="Close"
              class="-m-1 flex h-6 w-6 shrink-0 items-center justify-center rounded-md opacity-70 hover:opacity-100"
              onClick={() => dismissToast(t.id)}
            >
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
