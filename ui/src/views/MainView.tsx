// The main view: polls detection and status, plays and pauses, picks the mode, sets the
// live volume, counts the session while audio plays and shows what the tray changed.
import {
  Activity,
  ChevronDown,
  Pause,
  Play,
  RefreshCw,
  SlidersHorizontal,
  Volume2,
} from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import type { AppStatus } from '../bridge/types';
import { Button } from '../components/Button';
import { Logo } from '../components/Logo';
import { Slider } from '../components/Slider';
import { detectionPeriodMs, MODE_OPTIONS, nextMode, shownMode } from '../lib/mode';
import { announce } from '../lib/announce';
import { applyMode, subscribePlayback, togglePlayback } from '../lib/playback';
import { StatusNews } from '../lib/status_news';
import { useFollowBottom } from '../lib/use_follow_bottom';
import { useSelectDraft } from '../lib/use_select_draft';
import {
  percentOfCap,
  playButton,
  sameStatus,
  statusDisplay,
  VOLUME_STEPS,
  volumeAt,
} from '../lib/status_display';
import { pushToast } from '../lib/toast';

export const TICK_PERIOD_MS = 30000;
export const STATUS_PERIOD_MS = 3000;
export const BREAK_TOAST =
  'Break required — 90 min session limit reached. Please take a 10-min break.';

function pollDetection(): void {
  invoke('detect_context').catch((e) =>
    console.error('[dravelin:audio] detect_context poll failed:', errorText(e)),
  );
}

export function MainView() {
  const [status, setStatus] = useState<AppStatus | null>(null);
  const [playing, setPlaying] = useState(false);
  const [mode, setMode] = useState('auto');
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const [detectionMs, setDetectionMs] = useState(STATUS_PERIOD_MS);
  const middle = useRef<HTMLElement>(null);
  const lastAudioError = useRef<string | null>(null);

  // Each setter below leaves the state untouched when the reply repeats the last one, so an
  // unchanged poll renders nothing and lays nothing out.
  const refresh = useCallback(async () => {
    let s: AppStatus;
    try {
      s = await invoke('get_status');
    } catch (e) {
      console.error('Failed to get status:', errorText(e));
      return;
    }
    setStatus((prev) => (prev && sameStatus(prev, s) ? prev : s));
    setPlaying(s.is_playing && !s.is_paused);
    setMode((prev) => nextMode(prev, s.manual_override, s.auto_detect_enabled));
  }, []);

  useEffect(() => {
    invoke('ping_audio').then(
      (reply) => console.log('[dravelin:transport] ping_audio →', reply),
      (e) => {
        const text = errorText(e);
        console.error('[dravelin:transport] ping_audio FAILED:', text);
        pushToast('dravelin:transport', `Audio engine offline: ${text.slice(0, 120)}`);
      },
    );
    void refresh();
    invoke('detect_context').catch((e) => {
      const text = errorText(e);
      console.error('[dravelin:audio] detect_context failed:', text);
      pushToast('dravelin:audio', text);
    });
    invoke('get_prefs')
      .then((prefs) => setDetectionMs(detectionPeriodMs(prefs.detection_interval_secs)))
      .catch(() => {});
  }, [refresh]);

  // The status follows a fixed 3 s beat; only detection follows the stored interval. At the
  // same period both share one timer, so each status reports the detection sent just before.
  useEffect(() => {
    const shared = detectionMs === STATUS_PERIOD_MS;
    const statusId = setInterval(() => {
      if (shared) pollDetection();
      void refresh();
    }, STATUS_PERIOD_MS);
    const detectId = shared ? undefined : setInterval(pollDetection, detectionMs);
    return () => {
      clearInterval(statusId);
      clearInterval(detectId);
    };
  }, [detectionMs, refresh]);

  useEffect(() => {
    if (!playing) return;
    const tick = () => {
      invoke('tick_session')
        .then((info) => {
          if (info.break_required) pushToast('dravelin:audio', BREAK_TOAST, 'warning');
        })
        .catch(() => {});
    };
    tick();
    const id = setInterval(tick, TICK_PERIOD_MS);
    return () => clearInterval(id);
  }, [playing]);

  useEffect(() => {
    const err = status?.audio_error ?? null;
    if (err && err !== lastAudioError.current) pushToast('dravelin:audio', err);
    lastAudioError.current = err;
  }, [status?.audio_error]);

  const toggle = useCallback(async () => {
    const now = await togglePlayback();
    if (now !== null) setPlaying(now);
  }, []);

  const changeMode = useCallback(
    async (keyword: string) => {
      const next = await applyMode(keyword);
      if (next === null) return false;
      setMode(next);
      void refresh();
      return true;
    },
    [refresh],
  );

  // A refused choice changes no state, so nothing re-renders to put the select back.
  const chooseMode = useCallback(
    async (select: HTMLSelectElement) => {
      if (!(await changeMode(select.value))) select.value = shownMode(modeRef.current).value;
    },
    [changeMode],
  );

  const returnToAuto = useCallback(() => void changeMode('auto'), [changeMode]);

  // Back in auto, the "Auto" button goes away; when it had focus, the select beside it takes it.
  const modeSelect = useRef<HTMLSelectElement>(null);
  const auto = status?.auto_detect_enabled === true;
  useEffect(() => {
    if (auto && document.activeElement === document.body) modeSelect.current?.focus();
  }, [auto]);

  // Keys on the closed select only draft; Enter, leaving it or a pick from its list sends.
  const modeDraft = useSelectDraft(chooseMode);
  const shown = shownMode(mode);

  // While volume changes are on their way, the slider shows the last one asked for: a status
  // read between two key presses still carries an older volume, and showing it would make the
  // next key step from there.
  const [volumeAsked, setVolumeAsked] = useState<number | null>(null);
  const volumeChanges = useRef(0);
  const changeVolume = useCallback(
    (percent: number) => {
      const change = ++volumeChanges.current;
      setVolumeAsked(percent);
      invoke('set_volume', { volume: volumeAt(percent) })
        .then(refresh, (e) => console.error('Volume change failed:', errorText(e)))
        .finally(() => {
          if (change === volumeChanges.current) setVolumeAsked(null);
        });
    },
    [refresh],
  );

  // The tray's actions are carried out by the root whatever view is shown; this view only
  // shows what they changed.
  useEffect(
    () =>
      subscribePlayback((signal) => {
        if (signal.kind === 'playing') {
          setPlaying(signal.playing);
        } else {
          if (signal.kind === 'mode') setMode(signal.mode);
          void refresh();
        }
      }),
    [refresh],
  );

  const follow = useFollowBottom(middle);

  const d = statusDisplay(status);

  // The context and beat are said when they change, and once per override; what the view
  // first shows is not news.
  const spoken = d.beatShown ? `${d.title}, ${status?.beat_frequency} Hz ${d.beat.name}` : d.title;
  const news = useRef(new StatusNews());
  useEffect(() => {
    if (!status) return;
    const text = news.current.next(status, spoken);
    if (text !== null) announce(text);
  }, [status, spoken]);
  const play = playButton(status, playing);

  return (
    <div class="flex h-full flex-col">
      {/* In a narrow window or at large text the button wraps under the title. */}
      <header class="flex flex-wrap items-center justify-between gap-2 border-b border-surface-lighter px-5 py-3">
        <div class="flex items-center gap-2">
          <Logo width={22} />
          <h1 class="text-lg font-semibold">Dravelin</h1>
        </div>
        <Button
          size="sm"
          variant={play.look === 'pause' ? 'primary' : 'secondary'}
          disabled={play.disabled}
          title={play.title}
          onClick={toggle}
        >
          {play.look === 'error' ? (
            <>
              <span class="text-red-400">⚠</span>Error
            </>
          ) : play.look === 'retry' ? (
            <>
              <span class="text-red-400">⚠</span>Play
            </>
          ) : play.look === 'pause' ? (
            <>
              <Pause size={14} />
              Pause
            </>
          ) : (
            <>
              <Play size={14} />
              Play
            </>
          )}
        </Button>
      </header>

      <main
        ref={middle}
        data-middle
        onScroll={follow.onScroll}
        onFocusIn={follow.onFocusIn}
        onFocusOut={follow.onFocusOut}
        class="min-h-0 flex-1 scroll-py-3 space-y-4 overflow-y-auto px-5 py-4"
      >
        {status?.audio_error && (
          <div class="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-300">
            ⚠️ {status.audio_error}
          </div>
        )}

        {/* At large text in a narrow window the names go under the emoji, wrapped, rather
            than past the card. */}
        <div class="flex flex-wrap items-center gap-3 rounded-xl border border-surface-lighter bg-surface-light p-3">
          <div class="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-surface-lighter text-xl">
            {d.context.emoji}
          </div>
          <div class="min-w-[min(7rem,100%)] flex-1">
            <div class="flex flex-wrap items-baseline gap-2">
              <span class="min-w-0 text-sm font-semibold" data-context-title>
                {d.title}
              </span>
              {d.chip && (
                <span class="min-w-0 font-mono text-xs text-trance-300" data-beat-chip>
                  {d.chip}
                </span>
              )}
            </div>
            <div class="text-xs text-text-secondary">{d.appLine}</div>
          </div>
          <Activity
            size={18}
            class={
              playing && !d.fading
                ? 'shrink-0 animate-pulse text-trance-400'
                : 'shrink-0 text-text-secondary'
            }
          />
        </div>

        {/* Narrow, the select goes under the "Auto" button and shortens its text, never its
            name. */}
        <div class="flex items-center justify-between gap-2">
          <span class="flex items-center gap-1.5 text-xs text-text-secondary">
            <SlidersHorizontal size={14} />
            Mode
          </span>
          <div class="flex min-w-0 flex-wrap items-center justify-end gap-2">
            {!auto && (
              <Button variant="ghost" size="sm" class="h-7" onClick={returnToAuto}>
                <RefreshCw size={12} />
                Auto
              </Button>
            )}
            <select
              ref={modeSelect}
              aria-label="Mode"
              class="h-7 max-w-full min-w-0 rounded-md border border-surface-lighter bg-surface-light px-2 text-xs text-text-primary"
              value={modeDraft.draft ?? shown.value}
              onKeyDown={modeDraft.onKeyDown}
              onChange={modeDraft.onChange}
              onBlur={modeDraft.onBlur}
            >
              {MODE_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.text}
                </option>
              ))}
              {shown.held && (
                <option key={shown.held.value} value={shown.held.value} disabled>
                  {shown.held.text}
                </option>
              )}
            </select>
          </div>
        </div>

        <div class="space-y-1">
          <span class="flex items-center gap-1.5 text-xs text-text-secondary">
            <Volume2 size={14} />
            Volume
          </span>
          <Slider
            min={0}
            max={VOLUME_STEPS}
            value={volumeAsked ?? percentOfCap(status?.volume ?? 0.025)}
            onChange={changeVolume}
            formatValue={(p) => `${p}%`}
            ariaLabel="Volume"
          />
          <p class="text-[0.625rem] text-text-secondary">
            Max 25% for safety · Default 10% · Use low volume
          </p>
        </div>

        {d.ears && (
          <div
            class="rounded-xl border border-surface-lighter bg-surface-light p-3"
            data-beat-detail
          >
            <div class="grid grid-cols-3 text-center text-[0.625rem] text-text-secondary">
              <span>Left ear</span>
              <span>Carrier</span>
              <span>Right ear</span>
            </div>
            <div class="grid grid-cols-3 text-center font-mono text-sm">
              <span class="text-trance-300">{d.ears.left}</span>
              <span>{d.ears.carrier}</span>
              <span class="text-trance-300">{d.ears.right}</span>
            </div>
            <p class="mt-2 text-center text-xs text-text-secondary">{d.difference}</p>
          </div>
        )}

        {playing && !follow.scrolledAway && (
          <div class="flex animate-pulse items-center justify-center gap-1 text-[0.625rem] text-text-secondary">
            <ChevronDown size={12} />
            Read and scroll to bottom for beat details
            <ChevronDown size={12} />
          </div>
        )}
      </main>

      <footer class="grid grid-cols-3 border-t border-surface-lighter text-center text-xs text-text-secondary">
        {[
          ['settings', 'Settings'],
          ['mappings', 'Mappings'],
          ['account', 'Account'],
        ].map(([v, label]) => (
          <a
            key={v}
            href={`#/${v}`}
            class="py-3 hover:bg-surface-light hover:text-text-primary focus-visible:-outline-offset-2"
            onClick={(e) => {
              e.preventDefault();
              window.location.hash = `#/${v}`;
            }}
          >
            {label}
          </a>
        ))}
      </footer>
    </div>
  );
}
