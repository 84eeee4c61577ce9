// The three-slide introduction shown after the safety agreement until finished once.
import { Activity, Brain, ChevronLeft, ChevronRight, Shield } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button } from '../components/Button';
import { announce } from '../lib/announce';
import { firstControl, useDialogFocus } from '../lib/dialog_focus';

const SLIDES = [
  {
    Icon: Brain,
    emoji: '🧠',
    title: 'Your Brain, Your Context',
    text: "Dravelin detects what you're doing and plays the right brainwave — quietly, automatically. Coding? Beta waves for focus. Writing? Alpha state for flow. No manual switching.",
  },
  {
    Icon: Activity,
    emoji: '🎛️',
    title: 'Always in Control',
    text: 'Your current context shows in the menu bar. Tweak volume, override the context, or pause anytime. The system tray is your command center — always accessible, never in the way.',
  },
  {
    Icon: Shield,
    emoji: '🛡️',
    title: 'Safety by Design',
    text: 'Stay safe: volume is hard-capped at 25%, breaks are enforced every 90 minutes, Gamma frequencies require explicit opt-in. One click to stop everything if you ever feel unwell.',
  },
];

export function OnboardingTour({ onComplete }: { onComplete: () => void }) {
  const [index, setIndex] = useState(0);
  const slide = SLIDES[index];
  const last = index === SLIDES.length - 1;
  const root = useRef<HTMLDivElement>(null);
  // Escape skips the tour as "Skip tour" does.
  useDialogFocus(root, { onEscape: onComplete });

  // A slide change that removed the focused button ("Back" on the second slide, "Next" on
  // the one before the last) hands focus to the forward control. Focus stays on the buttons,
  // so the new slide is said aloud.
  const shownIndex = useRef(index);
  useEffect(() => {
    const el = root.current;
    if (el && !el.contains(document.activeElement) && !el.closest('[inert]'))
      firstControl(el)?.focus();
    if (shownIndex.current === index) return;
    shownIndex.current = index;
    announce(`Slide ${index + 1} of ${SLIDES.length}: ${slide.title}. ${slide.text}`);
  }, [index, slide]);

  return (
    <div
      ref={root}
      role="dialog"
      aria-modal="true"
      aria-labelledby="tour-title"
      aria-describedby="tour-text"
      class="fixed inset-0 z-40 flex overflow-y-auto bg-surface"
    >
      {/* Centred while it fits; taller than the window (large text), it scrolls from its top. */}
      <div class="m-auto flex w-full max-w-md min-w-0 flex-col items-center p-6 text-center">
        <p class="sr-only">
          Slide {index + 1} of {SLIDES.length}
        </p>
        <div class="mb-8 flex gap-2" aria-hidden="true">
          {SLIDES.map((_, i) => (
            <span
              key={i}
              class={`h-2 w-2 rounded-full ${i === index ? 'bg-trance-500' : 'bg-surface-lighter'}`}
            />
          ))}
        </div>
        <div class="mb-6 flex h-20 w-20 items-center justify-center rounded-2xl bg-trance-600/20 text-trance-400">
          <slide.Icon size={40} />
        </div>
        <h2 id="tour-title" class="mb-3 text-2xl font-bold">
          {slide.emoji} {slide.title}
        </h2>
        <p id="tour-text" class="mb-8 text-sm text-text-secondary">
          {slide.text}
        </p>
        {/* Keyed, so that "Next" stays the same button from slide to slide and keeps focus,
            instead of being reused for the "Back" that appears before it. At large text in a
            narrow window the forward button wraps under "Back". */}
        <div class="flex w-full flex-wrap items-center justify-between gap-2">
          {index > 0 ? (
            <Button key="back" variant="ghost" size="sm" onClick={() => setIndex(index - 1)}>
              <ChevronLeft size={14} />
              Back
            </Button>
          ) : (
            <span key="gap" />
          )}
          {last ? (
            <Button key="start" data-autofocus onClick={onComplete}>
              Get Started
            </Button>
          ) : (
            <Button key="next" data-autofocus size="sm" onClick={() => setIndex(index + 1)}>
              Next
              <ChevronRight size={14} />
            </Button>
          )}
        </div>
        {!last && (
          <button
            type="button"
            class="mt-4 text-xs text-text-secondary hover:text-text-primary"
            onClick={onComplete}
          >
            Skip tour
          </button>
        )}
      </div>
    </div>
  );
}
