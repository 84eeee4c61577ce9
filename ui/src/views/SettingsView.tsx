// The settings view: every change is saved at once, one preference per save; also the
// live carrier frequency and the Gamma opt-in with its second confirmation.
import type { ComponentChildren } from 'preact';
import { Brain, Save, Shield } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import type { UserPrefs } from '../bridge/types';
import { Button } from '../components/Button';
import { Slider } from '../components/Slider';
import { Switch } from '../components/Switch';
import { VIEW_SCROLL, ViewHeader } from '../components/ViewHeader';
import { useDialogFocus } from '../lib/dialog_focus';
import { percentOfCap, VOLUME_STEPS, volumeAt } from '../lib/status_display';
import { pushToast } from '../lib/toast';

type NumberKey = 'volume' | 'carrier_frequency' | 'detection_interval_secs';
type FlagKey = 'auto_start' | 'minimize_to_tray' | 'telemetry_opt_in';

export const SAVED_BADGE_MS = 2000;

function Section({
  title,
  inert,
  children,
}: {
  title: string;
  inert?: boolean;
  children: ComponentChildren;
}) {
  return (
    <section inert={inert} class="space-y-3">
      <h2 class="text-xs font-semibold tracking-wider text-text-secondary uppercase">{title}</h2>
      {children}
    </section>
  );
}

export function SettingsView({ onBack }: { onBack: () => void }) {
  const [prefs, setPrefs] = useState<UserPrefs | null>(null);
  const [saved, setSaved] = useState(false);
  const [gammaEnabled, setGammaEnabled] = useState(false);
  const [confirmingGamma, setConfirmingGamma] = useState(false);
  const badgeTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const gammaBox = useRef<HTMLDivElement>(null);
  const gammaPanel = useRef<HTMLDivElement>(null);
  const wasConfirming = useRef(false);

  // The confirmation holds the keyboard while it shows; Escape cancels it.
  useDialogFocus(gammaPanel, {
    open: confirmingGamma,
    onEscape: () => setConfirmingGamma(false),
  });

  // Closed either way, focus goes back to the Gamma switch, which takes the panel's place.
  useEffect(() => {
    if (wasConfirming.current && !confirmingGamma)
      gammaBox.current?.querySelector<HTMLElement>('[role=switch]')?.focus();
    wasConfirming.current = confirmingGamma;
  }, [confirmingGamma]);

  useEffect(() => {
    invoke('get_prefs').then(setPrefs, (e) => console.error(errorText(e)));
    invoke('get_safety_status').then(
      (s) => setGammaEnabled(s.gamma_enabled),
      () => {},
    );
    const timers = badgeTimers.current;
    return () => {
      for (const t of timers) clearTimeout(t);
    };
  }, []);

  // A reply to a save that a later save of the same key has overtaken changes nothing: drawing
  // its older value would move a slider back under the keys still stepping it.
  const latestSave = useRef(new Map<string, number>());
  const save = (key: NumberKey | FlagKey, value: string) => {
    const mine = (latestSave.current.get(key) ?? 0) + 1;
    latestSave.current.set(key, mine);
    invoke('save_pref', { key, value }).then(
      () => {
        if (latestSave.current.get(key) !== mine) return;
        setPrefs((p) => {
          if (!p) return p;
          const typed =
            key === 'volume' || key === 'carrier_frequency' || key === 'detection_interval_secs'
              ? Number(value)
              : value === 'true';
          return { ...p, [key]: typed };
        });
        setSaved(true);
        const t = setTimeout(() => {
          badgeTimers.current.delete(t);
          setSaved(false);
        }, SAVED_BADGE_MS);
        badgeTimers.current.add(t);
      },
      (e) => console.error('Save failed:', errorText(e)),
    );
  };

  const enableGamma = async () => {
    try {
      await invoke('confirm_gamma_warning');
      await invoke('enable_gamma');
      setGammaEnabled(true);
      setConfirmingGamma(false);
      pushToast('dravelin:audio', 'Gamma band enabled — use with caution', 'warning');
    } catch (e) {
      pushToast('dravelin:audio', errorText(e));
    }
  };

  // The back arrow stays while loading, so a failed read is no dead end.
  if (!prefs) {
    return (
      <main class={VIEW_SCROLL}>
        <ViewHeader title="Settings" onBack={onBack} />
        <div class="p-5 text-text-secondary">Loading...</div>
      </main>
    );
  }

  return (
    <main class={VIEW_SCROLL}>
      <ViewHeader title="Settings" onBack={onBack} inert={confirmingGamma}>
        {saved && (
          <span class="flex items-center gap-1 text-xs text-trance-400">
            <Save size={12} />
            Saved
          </span>
        )}
      </ViewHeader>
      <div class="space-y-6 p-5">
        <Section title="Audio" inert={confirmingGamma}>
          <Slider
            label="Default Volume"
            min={0}
            max={VOLUME_STEPS}
            value={percentOfCap(prefs.volume)}
            onChange={(p) => save('volume', String(volumeAt(p)))}
            formatValue={(p) => `${p}%`}
          />
          <Slider
            label="Carrier Frequency"
            min={100}
            max={400}
            step={1}
            value={prefs.carrier_frequency}
            onChange={(v) => {
              save('carrier_frequency', String(v));
              invoke('set_carrier_frequency', { freq: v }).catch((e) =>
                console.error('Carrier change failed:', errorText(e)),
              );
            }}
            formatValue={(v) => `${v} Hz`}
          />
        </Section>

        <Section title="Detection" inert={confirmingGamma}>
          <Slider
            label="Detection Interval"
            min={1}
            max={30}
            step={1}
            value={prefs.detection_interval_secs}
            onChange={(v) => save('detection_interval_secs', String(v))}
            formatValue={(v) => `Every ${v}s`}
          />
          <p class="rounded-lg border border-surface-lighter bg-surface-light p-3 text-xs text-text-secondary">
            Context detection reads your active window title and process name — no browser extension
            needed. It stays entirely on-device.
          </p>
        </Section>

        <Section title="Behavior" inert={confirmingGamma}>
          <Switch
            label="Auto-start on login"
            description="Start Dravelin when you log into your computer"
            checked={prefs.auto_start}
            onChange={(on) => save('auto_start', String(on))}
          />
          <Switch
            label="Minimize to system tray"
            description="Close button minimizes instead of quitting"
            checked={prefs.minimize_to_tray}
            onChange={(on) => save('minimize_to_tray', String(on))}
          />
        </Section>

        <Section title="Privacy" inert={confirmingGamma}>
          <Switch
            label="Usage Telemetry"
            description="Opt-in anonymous usage data helps us improve Dravelin"
            checked={prefs.telemetry_opt_in}
            onChange={(on) => save('telemetry_opt_in', String(on))}
          />
        </Section>

        <Section title="Advanced">
          <div
            ref={gammaBox}
            class="space-y-3 rounded-xl border border-surface-lighter bg-surface-light p-3"
          >
            <div class="flex gap-2">
              <Brain size={16} class="mt-0.5 shrink-0 text-trance-400" />
              <div>
                <p id="gamma-title" class="text-sm font-medium">
                  Gamma Band (30–40 Hz)
                </p>
                <p class="text-xs text-text-secondary">
                  High cognition, peak awareness. Use with caution — may cause discomfort.
                </p>
              </div>
            </div>
            {confirmingGamma ? (
              <div
                ref={gammaPanel}
                role="alertdialog"
                aria-modal="true"
                aria-labelledby="gamma-title"
                aria-describedby="gamma-warning"
                class="space-y-2"
                data-gamma-confirm
              >
                <p id="gamma-warning" class="text-xs text-amber-300">
                  ⚠️ Gamma frequencies may cause headaches or anxiety. Confirm you understand the
                  risks.
                </p>
                {/* At large text the answers wrap, inside the box, instead of spilling out. */}
                <div class="flex flex-wrap gap-2">
                  <Button size="sm" class="h-auto min-h-8 py-1" onClick={enableGamma}>
                    I Understand — Enable Gamma
                  </Button>
                  <Button
                    size="sm"
                    variant="ghost"
                    class="h-auto min-h-8 py-1"
                    data-autofocus
                    onClick={() => setConfirmingGamma(false)}
                  >
                    Cancel
                  </Button>
                </div>
              </div>
            ) : (
              <Switch
                label="Enable Gamma Band"
                description="30–40 Hz — high cognition, peak awareness"
                checked={gammaEnabled}
                onChange={(on) => {
                  if (on && !gammaEnabled) setConfirmingGamma(true);
                }}
              />
            )}
          </div>
        </Section>

        <Section title="Safety" inert={confirmingGamma}>
          <div class="flex gap-2 rounded-xl border border-amber-500/30 bg-amber-500/10 p-3 text-xs">
            <Shield size={16} class="mt-0.5 shrink-0 text-amber-400" />
            <div class="space-y-1">
              <p class="font-semibold text-amber-300">⚠️ Important Safety Notice</p>
              <p class="text-text-secondary">
                Binaural beats may trigger seizures in people with photosensitive epilepsy. Do not
                use if you have a history of seizures. Consult a doctor before use. Start at low
                volume (&lt;10%). Stop immediately if you feel discomfort.
              </p>
              <p class="text-text-secondary opacity-70">
                Dravelin enforces a max volume of 25%. Gamma (30-40 Hz) is disabled by default.
              </p>
            </div>
          </div>
        </Section>

        <footer inert={confirmingGamma} class="pt-2 text-center text-xs text-text-secondary">
          <p>
            Dravelin v0.1.0 · <span class="text-trance-400">Kestrowen Limited</span>
          </p>
          <p class="mt-1 text-[0.625rem]">
            Also from Kestrowen: Lullwave, calm soundscapes for sleep
          </p>
        </footer>
      </div>
    </main>
  );
}
