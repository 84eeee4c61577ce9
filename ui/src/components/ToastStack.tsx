// The toast column at the foot of the window; subscribes to the toast store while shown.
import { CircleX, TriangleAlert, X } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { currentToasts, dismissToast, subscribeToasts, type Toast } from '../lib/toast';

export function ToastStack() {
  const [toasts, setToasts] = useState<Toast[]>(currentToasts);
  useEffect(() => subscribeToasts(setToasts), []);
  if (toasts.length === 0) return null;
  return (
    <div class="fixed right-4 bottom-4 left-4 z-50 flex flex-col gap-2">
      {toasts.map((t) => {
        const error = t.level === 'error';
        return (
          <div
            key={t.id}
            role="alert"
            class={`flex items-start gap-2 rounded-xl border px-4 py-3 shadow-lg ${
              error
                ? 'border-red-500/40 bg-red-950/90 text-red-200'
                : 'border-amber-500/40 bg-amber-950/90 text-amber-200'
            }`}
          >
            {error ? (
              <CircleX size={16} class="mt-0.5 shrink-0" />
            ) : (
              <TriangleAlert size={16} class="mt-0.5 shrink-0" />
            )}
            <div class="min-w-0 flex-1">
              <div class="font-mono text-[10px] opacity-60">[{t.prefix}]</div>
              <div class="text-xs break-words">{t.message}</div>
            </div>
            <button
              type="button"
              aria-label="Close"
              class="shrink-0 opacity-70 hover:opacity-100"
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
