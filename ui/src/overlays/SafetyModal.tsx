// The safety agreement: shown at start until acknowledged; the accept button needs the
// body read to its end and both confirmations ticked.
import type { ComponentChildren } from 'preact';
import { ChevronDown, Shield, TriangleAlert, Zap } from 'lucide-preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, exitProcess, invoke } from '../bridge';
import { Button } from '../components/Button';
import { announce } from '../lib/announce';
import { useDialogFocus } from '../lib/dialog_focus';
import { pushToast } from '../lib/toast';

/** The two answers: one line each at normal text size, wrapping inside the panel at large. */
const AGREEMENT_BUTTON = 'h-auto min-h-10 w-full px-3 py-1.5';

/** How close (px) to the end of the body counts as read to the end. */
export const READ_SLACK_PX = 20;

interface AgreementStatus {
  acknowledged: boolean;
  requires_reack: boolean;
}

// Its padding, like the dialog's margins, gives way to the text in a narrow window at large
// text, so that words keep whole lines rather than a letter or two each.
function Box({
  icon,
  tone = '',
  children,
}: {
  icon: ComponentChildren;
  tone?: string;
  children: ComponentChildren;
}) {
  return (
    <div
      class={`flex gap-[min(0.75rem,3vw)] rounded-xl border p-[min(0.75rem,3vw)] text-xs ${tone || 'border-surface-lighter bg-surface-light'}`}
    >
      <div class="mt-0.5 shrink-0">{icon}</div>
      <div class="min-w-0 space-y-1">{children}</div>
    </div>
  );
}

function Points({ items }: { items: ComponentChildren[] }) {
  return (
    <ul class="list-disc space-y-0.5 pl-4 text-text-secondary">
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ul>
  );
}

export function SafetyModal({ onComplete }: { onComplete: () => void }) {
  const [status, setStatus] = useState<AgreementStatus | null>(null);
  const [readToEnd, setReadToEnd] = useState(false);
  const [read, setRead] = useState(false);
  const [noConditions, setNoConditions] = useState(false);
  const [error, setError] = useState('');
  const body = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  useEffect(() => {
    invoke('get_safety_status')
      .then((s) => setStatus({ acknowledged: s.acknowledged, requires_reack: s.requires_reack }))
      .catch(() => setStatus({ acknowledged: false, requires_reack: true }));
  }, []);

  const needed = status !== null && !(status.acknowledged && !status.requires_reack);

  // No Escape: only its own two buttons end the agreement.
  useDialogFocus(panel, { open: needed });

  useEffect(() => {
    if (status && !needed) completeRef.current();
  }, [status, needed]);

  const checkEnd = useCallback(() => {
    const el = body.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight < READ_SLACK_PX) setReadToEnd(true);
  }, []);

  // A body that fits without scrolling can never be scrolled, so it counts as read.
  useLayoutEffect(() => {
    if (!needed) return;
    const fits = () => {
      const el = body.current;
      if (el && el.scrollHeight - el.clientHeight < READ_SLACK_PX) setReadToEnd(true);
    };
    fits();
    window.addEventListener('resize', fits);
    return () => window.removeEventListener('resize', fits);
  }, [needed]);

  const canAgree = readToEnd && read && noConditions;
  const couldAgree = useRef(false);
  useEffect(() => {
    if (canAgree && !couldAgree.current) announce('I Agree — Continue is now enabled.');
    couldAgree.current = canAgree;
  }, [canAgree]);

  if (!needed) return null;

  const reack = status.requires_reack;

  const agree = async () => {
    setError('');
    try {
      await invoke('acknowledge_safety', {
        readAndUnderstood: read,
        noListedConditions: noConditions,
      });
      setStatus({ acknowledged: true, requires_reack: false });
    } catch (e) {
      const text = errorText(e);
      setError(`Failed to save: ${text}`);
      console.error('[dravelin:audio] safety ack failed:', text);
      pushToast('dravelin:audio', text);
    }
  };

  const quit = async () => {
    try {
      await invoke('discomfort_stop');
      await exitProcess(0);
    } catch {
      window.close();
    }
  };

  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/80 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label="Safety agreement"
        class="mx-[min(1rem,4vw)] flex max-h-[90vh] w-full max-w-lg flex-col overflow-y-auto rounded-2xl border border-surface-lighter bg-surface shadow-2xl"
      >
        <div class="flex shrink-0 flex-col items-center gap-2 px-[min(1.25rem,5vw)] pt-5 pb-3 text-center">
          <div class="flex h-14 w-14 items-center justify-center rounded-2xl bg-amber-500/20 text-amber-400">
            <Shield size={28} />
          </div>
          <h2 class="text-xl font-bold">{reack ? 'Safety Update' : 'Safety First'}</h2>
          <p class="text-xs text-text-secondary">
            {reack
              ? 'Dravelin has been updated. Please review the updated safety information.'
              : 'Please read this important safety information before using Dravelin'}
          </p>
        </div>

        {/* The body is a focus stop of its own, so that the keys that scroll it (arrows,
            Page Down, End, Space) read it to its end just as a mouse does. */}
        <div
          ref={body}
          data-agreement-body
          data-autofocus
          tabIndex={0}
          role="region"
          aria-label="Safety information"
          onScroll={checkEnd}
          class="relative min-h-36 flex-1 [@media(max-height:599px)]:min-h-48 space-y-3 overflow-y-auto px-[min(1.25rem,5vw)] focus-visible:-outline-offset-2"
        >
          <Box
            tone="border-red-500/40 bg-red-500/10"
            icon={<TriangleAlert size={16} class="text-red-400" />}
          >
            <p class="font-semibold text-red-300">⚠️ Critical Safety Warning</p>
            <p class="text-text-secondary">
              Binaural beats may cause{' '}
              <strong class="text-text-primary">
                seizures, headaches, dizziness, nausea, or anxiety
              </strong>{' '}
              in some individuals. This is rare but serious. Please read carefully.
            </p>
          </Box>
          <Box icon={<Shield size={16} class="text-red-400" />}>
            <p class="font-semibold">DO NOT USE if you:</p>
            <Points
              items={[
                <>
                  Have a history of <strong>epilepsy or seizures</strong> of any kind
                </>,
                <>
                  Have <strong>photosensitive or audiogenic triggers</strong>
                </>,
                <>
                  Are <strong>pregnant</strong>
                </>,
                <>
                  Have a <strong>pacemaker or implanted medical device</strong>
                </>,
                <>
                  Are <strong>under 18</strong> without guardian consent and supervision
                </>,
              ]}
            />
          </Box>
          <Box icon={<Zap size={16} class="text-amber-400" />}>
            <p class="font-semibold">Stop immediately if you feel:</p>
            <Points
              items={[
                'Headache, dizziness, or vertigo',
                'Nausea or motion sickness',
                'Anxiety, panic, or emotional distress',
                'Any unusual physical or mental sensation',
                'Consult a physician before resuming use',
              ]}
            />
          </Box>
          <Box icon={<Shield size={16} class="text-text-secondary" />}>
            <p class="font-semibold">Not a Medical Device</p>
            <p class="text-text-secondary">
              This app is <strong class="text-text-primary">not a medical device</strong>. Claims
              have not been evaluated by the FDA, CE, or HKFDA. Dravelin is designed to accompany
              relaxation and focus — it does not diagnose, treat, cure, or prevent any disease or
              condition.
            </p>
          </Box>
          <Box
            tone="border-trance-500/40 bg-trance-600/10"
            icon={<Shield size={16} class="text-trance-400" />}
          >
            <p class="font-semibold text-trance-200">How Dravelin Protects You</p>
            <Points
              items={[
                'Volume hard-capped at 25% — cannot be exceeded',
                'Gamma frequencies (30-40 Hz) disabled by default',
                '90-minute sessions enforced with 10-minute breaks',
                '2-second fade transitions to prevent audio shock',
                'One-click "I feel unwell" emergency stop in menu',
              ]}
            />
          </Box>
          {!readToEnd && (
            <div class="pointer-events-none sticky bottom-0">
              <div class="h-6 bg-gradient-to-t from-surface to-transparent" />
              <div class="bg-surface pb-2">
                <div class="flex animate-pulse items-center justify-center gap-1 text-center text-xs text-amber-400">
                  <ChevronDown size={14} class="shrink-0" />
                  Read and scroll to bottom to accept the user agreement
                  <ChevronDown size={14} class="shrink-0" />
                </div>
              </div>
            </div>
          )}
          <div class="h-1" />
        </div>

        <div class="shrink-0 space-y-3 border-t border-surface-lighter px-[min(1.25rem,5vw)] py-5">
          <label class="flex cursor-pointer items-start gap-2 text-xs text-text-secondary">
            <input
              type="checkbox"
              class="mt-0.5 accent-trance-600"
              checked={read}
              onChange={(e) => setRead(e.currentTarget.checked)}
            />
            <span class="min-w-0">
              <strong class="text-text-primary">I have read and understood</strong> the safety
              information above. I understand that binaural beats may cause seizures, headaches,
              dizziness, nausea, or anxiety in some individuals.
            </span>
          </label>
          <label class="flex cursor-pointer items-start gap-2 text-xs text-text-secondary">
            <input
              type="checkbox"
              class="mt-0.5 accent-trance-600"
              checked={noConditions}
              onChange={(e) => setNoConditions(e.currentTarget.checked)}
            />
            <span class="min-w-0">
              <strong class="text-text-primary">I confirm I do not have</strong> any of the listed
              conditions: no history of epilepsy, seizures, or photosensitive triggers; not
              pregnant; no pacemaker; and I am either 18+ or have guardian consent.
            </span>
          </label>
          {error && (
            <p role="alert" class="text-center text-xs text-red-400">
              {error}
            </p>
          )}
          {/* Side by side where both labels fit on one line, one above the other below that. */}
          <div class="flex flex-wrap gap-3">
            <div class="min-w-[min(10.25rem,100%)] flex-1">
              <Button variant="danger" class={AGREEMENT_BUTTON} onClick={quit}>
                Disagree &amp; Quit
              </Button>
            </div>
            <div class="min-w-[min(10.25rem,100%)] flex-1">
              <Button class={AGREEMENT_BUTTON} disabled={!canAgree} onClick={agree}>
                I Agree — Continue
              </Button>
              {!readToEnd && (
                <p class="mt-1 text-center text-[0.625rem] text-amber-400">
                  ↑ Scroll to bottom first
                </p>
              )}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
