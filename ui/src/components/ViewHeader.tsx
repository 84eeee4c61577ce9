// The sticky header of the secondary views: back arrow, title and an optional right side.
import type { ComponentChildren } from 'preact';
import { ArrowLeft } from 'lucide-preact';

/**
 * The scrolling body of a view under this header. Its top scroll padding keeps a control
 * that takes focus from being scrolled under the sticky header.
 */
export const VIEW_SCROLL = 'h-full overflow-y-auto scroll-pt-16';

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
  return (
    // Opaque: the window is painted without compositing, where a backdrop blur is not drawn
    // and text scrolled under a see-through header showed through the title.
    <header
      inert={inert}
      class="sticky top-0 z-10 flex items-center gap-2 border-b border-surface-lighter bg-surface px-4 py-3"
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
