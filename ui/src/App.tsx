// The root: decides which overlay and which view are shown, routes by the location hash,
// and owns what must work whatever view is shown (the break and the discomfort stop).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from './bridge';
import { ToastStack } from './components/ToastStack';
import { viewFromHash, type ViewName } from './lib/route';
import { useNativeEvents } from './lib/use_native_events';
import { BreakModal } from './overlays/BreakModal';
import { OnboardingTour } from './overlays/OnboardingTour';
import { SafetyModal } from './overlays/SafetyModal';
import { AccountView } from './views/AccountView';
import { MainView } from './views/MainView';
import { MappingsView } from './views/MappingsView';
import { SettingsView } from './views/SettingsView';

export const BREAK_SECONDS = 600;

/** Plays again after a break unless something (the user, a stop) already settled it. */
async function resumeAfterBreak(): Promise<void> {
  try {
    const status = await invoke('get_status');
    if (status.is_playing && !status.is_paused) return;
    const playing = await invoke('toggle_playback');
    console.log('[dravelin:transport] resumed after break →', playing ? 'playing' : 'paused');
  } catch (e) {
    console.error('[dravelin:transport] resume after break failed:', errorText(e));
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
    let seconds = BREAK_SECONDS;
    try {
      const safety = await invoke('get_safety_status');
      if (safety.break_remaining_seconds > 0) seconds = safety.break_remaining_seconds;
    } catch (e) {
      console.error('[dravelin:audio] break status unavailable:', errorText(e));
    }
    if (resumeTimer.current !== null) return;
    setBreakEndsAt(Date.now() + seconds * 1000);
    resumeTimer.current = setTimeout(() => {
      resumeTimer.current = null;
      setBreakEndsAt(null);
      void resumeAfterBreak();
    }, seconds * 1000);
  }, []);

  useNativeEvents({
    'break-required': () => void startBreak(),
    'discomfort-stop': () => {
      // A stop during a break must not be undone by the automatic resume.
      cancelResume();
      invoke('discomfort_stop').catch(() => {});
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
  return (
    <div class="h-full overflow-hidden bg-surface text-text-primary">
      <ToastStack />
      {!agreed && <SafetyModal onComplete={() => setAgreed(true)} />}
      {tourShown && <OnboardingTour onComplete={completeTour} />}
      {breakShown && <BreakModal endsAt={breakEndsAt} onDismiss={() => setBreakShown(false)} />}
      {showView && view === 'tray' && <MainView />}
      {showView && view === 'settings' && <SettingsView onBack={back} />}
      {showView && view === 'mappings' && <MappingsView onBack={back} />}
      {showView && view === 'account' && <AccountView onBack={back} />}
    </div>
  );
}
