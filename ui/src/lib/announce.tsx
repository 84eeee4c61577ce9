// What a screen reader should hear without moving focus: one polite live region for the whole
// page, fed from anywhere. The region is emptied first and filled a moment later, so the same
// text said twice is heard twice; texts said within that moment are heard together.
import { useEffect, useState } from 'preact/hooks';

type Listener = (text: string) => void;

let listener: Listener | null = null;

/** Says `text` through the page's live region (nothing when no region is shown). */
export function announce(text: string): void {
  listener?.(text);
}

/** The page's polite live region, drawn for assistive technology only. */
export function LiveRegion() {
  const [text, setText] = useState('');
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let pending: string[] = [];
    listener = (next) => {
      clearTimeout(timer);
      pending.push(next);
      setText('');
      timer = setTimeout(() => {
        const said =
          pending.length > 1 ? pending.map((t) => (/[.!?…]$/.test(t) ? t : `${t}.`)) : pending;
        setText(said.join(' '));
        pending = [];
      }, 100);
    };
    return () => {
      clearTimeout(timer);
      listener = null;
    };
  }, []);
  return (
    <div role="status" aria-live="polite" class="sr-only" data-live>
      {text}
    </div>
  );
}
