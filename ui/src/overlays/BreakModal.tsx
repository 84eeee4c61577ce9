// The break reminder: counts down to the end of the enforced break and closes itself then.
import { Clock, Pause } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button } from '../components/Button';
import { useDialogFocus } from '../lib/dialog_focus';

export interface BreakModalProps {
  /** When the break ends (ms since the epoch), once known; until then it counts from 10:00. */
  endsAt: number | null;
  onDismiss: () => void;
}

/** Minutes and seconds, two digits each: 600 gives "10:00". */
export function formatCountdown(seconds: number): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`;
}

function secondsUntil(endsAt: number): number {
  return Math.max(0, Math.ceil((endsAt - Date.now()) / 1000));
}

export function BreakModal({ endsAt, onDismiss }: BreakModalProps) {
  const [remaining, setRemaining] = useState(() => (endsAt ? secondsUntil(endsAt) : 600));
  const endsAtRef = useRef(endsAt);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const panel = useRef<HTMLDivElement>(null);
  // No Escape: the reminder ends with its own button or its countdown.
  useDialogFocus(panel);

  useEffect(() => {
    endsAtRef.current = endsAt;
    if (endsAt) setRemaining(secondsUntil(endsAt));
  }, [endsAt]);

  useEffect(() => {
    let left = endsAtRef.current ? secondsUntil(endsAtRef.current) : 600;
    const id = setInterval(() => {
      left = endsAtRef.current ? secondsUntil(endsAtRef.current) : left - 1;
      if (left <= 0) {
        clearInterval(id);
        setRemaining(0);
        dismissRef.current();
        return;
      }
      setRemaining(left);
    }, 1000);
    return () => clearInterval(id);
  }, []);

  return (
    // The panel is centred while it fits; taller than the window (large text), it scrolls.
    <div class="fixed inset-0 z-50 flex overflow-y-auto bg-black/50 p-4 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="break-title"
        aria-describedby="break-text break-notice break-countdown"
        class="m-auto w-full max-w-sm rounded-2xl border border-surface-lighter bg-surface p-6 text-center shadow-2xl"
      >
        <div class="mx-auto mb-4 flex h-14 w-14 items-center justify-center rounded-2xl bg-trance-600/20 text-trance-400">
          <Clock size={28} />
        </div>
        <h2 id="break-title" class="mb-2 text-lg font-semibold">
          Time for a Break
        </h2>
        <p id="break-text" class="mb-3 text-sm text-text-secondary">
          You've been using Dravelin for 90 minutes. Taking breaks is important for your auditory
          health.
        </p>
        <p id="break-notice" class="mb-2 text-xs text-text-secondary">
          Audio has been paused. It will resume automatically after a 10-minute break.
        </p>
        <p class="mb-4 flex items-center justify-center gap-1.5 text-xs text-amber-300">
          <Pause size={12} />
          Binaural audio paused for your safety
        </p>
        <div
          id="break-countdown"
          role="timer"
          class="mb-4 font-mono text-2xl font-bold text-trance-400"
          data-countdown
        >
          {formatCountdown(remaining)}
        </div>
        <Button variant="ghost" size="sm" class="h-auto min-h-8 py-1" onClick={onDismiss}>
          I understand
        </Button>
      </div>
    </div>
  );
}
