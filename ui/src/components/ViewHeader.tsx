// The sticky header of the secondary views: back arrow, title and an optional right side.
import type { ComponentChildren } from 'preact';
import { ArrowLeft } from 'lucide-preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/**
 * The scrolling body of a view under this header. Its top scroll padding keeps a control
 * that takes focus from being scrolled under the sticky header; the header keeps it as tall
 * as itself, which grows when its parts wrap at large text or in a narrow window.
 */
export const VIEW_SCROLL = 'h-full overflow-y-auto scroll-pt-16';

/** Keeps the top scroll padding of the header's scrolling parent clear of the header. */
function useScrollPaddingBelow(header: { current: HTMLElement | null }) {
  useLayoutEffect(() => {
    const el = header.current;
    const body = el?.parentElement;
    if (!el || !body || typeof ResizeObserver === 'undefined') return;
    const keep = () => (body.style.scrollPaddingTop = `calc(${el.offsetHeight}px + 0.5rem)`);
    keep();
    const watch = new ResizeObserver(keep);
    watch.observe(el);
    return () => watch.disconnect();
  }, [header]);
}

export function ViewHeader({
  title,
  onBack,
  inert,
  children,
}: {
  title: string;
  onBack: () => void;
  /** Set while a confirmation inside the view holds the keyboard. */
  inert?: boolean;
  children?: ComponentChildren;
}) {
  const self = useRef<HTMLElement>(null);
  useScrollPaddingBelow(self);
  return (
    // Opaque: the window is painted without compositing, where a backdrop blur is not drawn
    // and text scrolled under a see-through header showed through the title.
    <header
      ref={self}
      inert={inert}
      class="sticky top-0 z-10 flex flex-wrap items-center gap-2 border-b border-surface-lighter bg-surface px-4 py-3"
    >
      <button
        type="button"
        aria-label="Back"
        class="flex h-7 w-7 items-center justify-center rounded-md text-text-secondary hover:bg-surface-light hover:text-text-primary"
        onClick={onBack}
      >
        <ArrowLeft size={18} />
      </button>
      <h1 class="flex-1 text-base font-semibold">{title}</h1>
      {children}
    </header>
  );
}
