// The toast column at the foot of the window; subscribes to the toast store while shown.
import { CircleX, TriangleAlert, X } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { currentToasts, dismissToast, subscribeToasts, type Toast } from '../lib/toast';

/** Space (px) kept between the column and the window's edges. */
const EDGE_PX = 16;

/**
 * Whether a column `height` px tall at the window's foot would lie over `focused`, the focus
 * ring around it included.
 */
export function coversFocus(focused: DOMRect, height: number, windowHeight: number): boolean {
  const ring = 4;
  const top = windowHeight - EDGE_PX - height;
  return focused.bottom + ring > top && focused.top - ring < windowHeight - EDGE_PX;
}

export function ToastStack() {
  const [toasts, setToasts] = useState<Toast[]>(currentToasts);
  const [atTop, setAtTop] = useState(false);
  const column = useRef<HTMLDivElement>(null);
  useEffect(() => subscribeToasts(setToasts), []);

  // The column never lies over the focused control: while that control is where the column
  // stands at the foot of the window, the column moves to the top edge.
  const shown = toasts.length > 0;
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => {
      const el = column.current;
      const focused = document.activeElement;
      setAtTop(
        !!el &&
          focused instanceof HTMLElement &&
          focused !== document.body &&
          !el.contains(focused) &&
          coversFocus(focused.getBoundingClientRect(), el.offsetHeight, window.innerHeight),
      );
    };
    place();
    document.addEventListener('focusin', place);
    document.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      document.removeEventListener('focusin', place);
      document.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [shown, toasts]);

  if (!shown) return null;
  return (
    <div
      ref={column}
      class={`fixed right-4 left-4 z-50 flex flex-col gap-2 ${atTop ? 'top-4' : 'bottom-4'}`}
      data-toasts={atTop ? 'top' : 'bottom'}
    >
      {toasts.map((t) => {
        const error = t.level === 'error';
        return (
          <div
            key={t.id}
            role="alert"
            class={`flex items-start gap-2 rounded-xl border px-4 py-3 shadow-lg ${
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
