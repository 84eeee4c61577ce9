// The sticky header of the secondary views: back arrow, title and an optional right side.
import type { ComponentChildren } from 'preact';
import { ArrowLeft } from 'lucide-preact';

export function ViewHeader({
  title,
  onBack,
  children,
}: {
  title: string;
  onBack: () => void;
  children?: ComponentChildren;
}) {
  return (
    <header class="sticky top-0 z-10 flex items-center gap-2 border-b border-surface-lighter bg-surface/90 px-4 py-3 backdrop-blur">
      <button
        type="button"
        aria-label="Back"
        class="rounded-md p-1 text-text-secondary hover:bg-surface-light hover:text-text-primary"
        onClick={onBack}
      >
        <ArrowLeft size={18} />
      </button>
      <h1 class="flex-1 text-base font-semibold">{title}</h1>
      {children}
    </header>
  );
}
