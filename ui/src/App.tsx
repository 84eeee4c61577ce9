// The root: decides which overlay and which view are shown, routes by the location hash,
// and owns what must work whatever view is shown (the break and the tray's events).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from './bridge';
import { ToastStack } from './components/ToastStack';
import { trayKeyword } from './lib/mode';
import { applyMode, publishPlayback, togglePlayback } from './lib/playback';
import { viewFromHash, type ViewName } from './lib/route';
import { announce, LiveRegion } from './lib/announce';
import { landFocus } from './lib/dialog_focus';
import { useNativeEvents } from './lib/use_native_events';
import { BreakModal } from './overlays/BreakModal';
import { OnboardingTour } from './overlays/OnboardingTour';
import { SafetyModal } from './overlays/SafetyModal';
import { AccountView } from './views/AccountView';
import { MainView } from './views/MainView';
import { MappingsView } from './views/MappingsView';
import { SettingsView } from './views/SettingsView';

export const BREAK_SECONDS = 600;

export const BREAK_STARTED = 'Time for a Break. Audio is paused for 10 minutes.';
export const BREAK_OVER = 'The break is over.';
export const STOPPED = 'Audio stopped. It stays off for 24 hours.';

// Slack after the break's announced end before the page looks, so that the native clock,
// which counts whole seconds, has certainly reached it.
const BREAK_END_SLACK_MS = 1000;

/**
 * The page's step at the end of a break. The native side ends a break itself at the first
 * detection, override, tick or toggle that sees its time is over, so the page looks first
 * and, when the break is over but not yet seen, sends one detection. It never toggles: a
 * toggle that arrives after the native side has resumed would pause again.
 */
async function endBreak(): Promise<void> {
  try {
    const safety = await invoke('get_safety_status');
    if (safety.break_required && safety.break_remaining_seconds <= 0)
      await invoke('detect_context');
  } catch (e) {
    console.error('[dravelin:transport] break end failed:', errorText(e));
  }
}

export function App() {
  const [view, setView] = useState<ViewName>('tray');
  const [tourShown, setTourShown] = useState(false);
  const [breakShown, setBreakShown] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [breakEndsAt, setBreakEndsAt] = useState<number | null>(null);
  const resumeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    invoke('get_prefs')
      .then((prefs) => {
        if (prefs.onboarding_completed !== true) setTourShown(true);
      })
      .catch(() => {});
  }, []);

  useEffect(() => {
    const route = () => {
      const next = viewFromHash(window.location.hash);
      if (next) setView(next);
    };
    route();
    window.addEventListener('hashchange', route);
    return () => window.removeEventListener('hashchange', route);
  }, []);

  const cancelResume = useCallback(() => {
    if (resumeTimer.current !== null) clearTimeout(resumeTimer.current);
    resumeTimer.current = null;
    setBreakEndsAt(null);
  }, []);

  useEffect(() => cancelResume, [cancelResume]);

  const startBreak = useCallback(async () => {
    setBreakShown(true);
    if (resumeTimer.current !== null) return;
    announce(BREAK_STARTED);
    let seconds = BREAK_SECONDS;
    try {
      const safety = await invoke('get_safety_status');
      if (safety.break_remaining_seconds > 0) seconds = safety.break_remaining_seconds;
    } catch (e) {
      console.error('[dravelin:audio] break status unavailable:', errorText(e));
    }
    if (resumeTimer.current !== null) return;
    setBreakEndsAt(Date.now() + seconds * 1000);
    resumeTimer.current = setTimeout(
      () => {
        resumeTimer.current = null;
        setBreakEndsAt(null);
        announce(BREAK_OVER);
        void endBreak();
      },
      seconds * 1000 + BREAK_END_SLACK_MS,
    );
  }, []);

  // The tray acts whatever view or overlay is shown, except that nothing may start sound
  // while the safety agreement of this run is still unread.
  useNativeEvents({
    'break-required': () => void startBreak(),
    'discomfort-stop': () => {
      // The tray has already stopped the sound natively; the page only shows it. A stop during
      // a break must not be followed by the automatic resume.
      cancelResume();
      announce(STOPPED);
      publishPlayback({ kind: 'refresh' });
    },
    'tray-toggle': async () => {
      if (!agreed) return;
      const now = await togglePlayback();
      if (now !== null) publishPlayback({ kind: 'playing', playing: now });
    },
    'override-context': async (payload) => {
      if (!agreed) return;
      const mode = await applyMode(trayKeyword(String(payload)));
      if (mode !== null) publishPlayback({ kind: 'mode', mode });
    },
    navigate: (payload) => {
      window.location.hash = String(payload);
    },
  });

  const back = useCallback(() => {
    setView('tray');
    window.location.hash = '';
  }, []);

  const completeTour = useCallback(() => {
    invoke('save_pref', { key: 'onboarding_completed', value: 'true' })
      .catch(() => {})
      .finally(() => setTourShown(false));
  }, []);

  const showView = agreed && !tourShown;
  // The layer on top takes the keyboard; everything under it is inert. The toasts lie under
  // the agreement and the break reminder but above the tour.
  const top: 'break' | 'agreement' | 'tour' | 'view' = breakShown
    ? 'break'
    : !agreed
      ? 'agreement'
      : tourShown
        ? 'tour'
        : 'view';
  const layers = {
    agreement: useRef<HTMLDivElement>(null),
    tour: useRef<HTMLDivElement>(null),
    break: useRef<HTMLDivElement>(null),
    view: useRef<HTMLDivElement>(null),
  };

  // When an overlay closes or the view changes, focus never stays on the page's body. Coming
  // back to the main view from another view, focus goes to the link that leads to that view.
  const viewBefore = useRef(view);
  useEffect(() => {
    const from = viewBefore.current;
    viewBefore.current = view;
    const root = layers[top].current;
    const link =
      top === 'view' && view === 'tray' && from !== 'tray'
        ? root?.querySelector<HTMLElement>(`a[href="#/${from}"]`)
        : null;
    landFocus(root, link);
  }, [top, view]);

  return (
    <div class="h-full overflow-hidden bg-surface text-text-primary">
      <LiveRegion />
      <div inert={top === 'break' || top === 'agreement'}>
        <ToastStack home={() => layers[top].current} />
      </div>
      {!agreed && (
        <div ref={layers.agreement} inert={top !== 'agreement'}>
          <SafetyModal onComplete={() => setAgreed(true)} />
        </div>
      )}
      {tourShown && (
        <div ref={layers.tour} inert={top !== 'tour'}>
          <OnboardingTour onComplete={completeTour} />
        </div>
      )}
      {breakShown && (
        <div ref={layers.break}>
          <BreakModal endsAt={breakEndsAt} onDismiss={() => setBreakShown(false)} />
        </div>
      )}
      {showView && (
        <div ref={layers.view} class="h-full" inert={top !== 'view'}>
          {view === 'tray' && <MainView />}
          {view === 'settings' && <SettingsView onBack={back} />}
          {view === 'mappings' && <MappingsView onBack={back} />}
          {view === 'account' && <AccountView onBack={back} />}
        </div>
      )}
    </div>
  );
}
