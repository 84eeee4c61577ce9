// The main view's mode select: its options, the tray's override payloads and how a new
// status decides the selected mode and the option the select shows for it.
import { CONTEXTS } from './display';

export interface ModeOption {
  value: string;
  text: string;
}

export const MODE_OPTIONS: readonly ModeOption[] = [
  { value: 'auto', text: '🔄 Auto-Detect' },
  { value: 'coding', text: '💻 Coding' },
  { value: 'writing', text: '✍️ Writing' },
  { value: 'creative', text: '🎨 Creative' },
  { value: 'communication', text: '💬 Chat' },
  { value: 'gaming', text: '🎮 Gaming' },
  { value: 'relaxation', text: '🧘 Relax' },
  { value: 'sleep', text: '🌙 Sleep' },
  { value: 'ambient', text: '🌿 Ambient' },
];

const TRAY_KEYWORDS: Readonly<Record<string, string>> = {
  Focus: 'coding',
  Relax: 'relaxation',
  Creative: 'creative',
  Sleep: 'sleep',
  Meeting: 'meeting',
  Off: 'auto',
};

/** The keyword for a tray override payload; an unknown payload is used as it is. */
export function trayKeyword(payload: string): string {
  return Object.hasOwn(TRAY_KEYWORDS, payload) ? TRAY_KEYWORDS[payload] : payload;
}

/** The mode after a status: a keyword chosen here stays while its override holds. */
export function nextMode(
  previous: string,
  manualOverride: string | null,
  autoDetect: boolean,
): string {
  if (previous !== '' && previous !== 'auto' && manualOverride) return previous;
  if (manualOverride) return manualOverride;
  return autoDetect ? 'auto' : '';
}

/** The option of each context that has one of its own. */
const CONTEXT_OPTIONS: Readonly<Record<string, string>> = {
  Coding: 'coding',
  Writing: 'writing',
  Creative: 'creative',
  Communication: 'communication',
  Gaming: 'gaming',
  Relaxation: 'relaxation',
  SleepPrep: 'sleep',
  Ambient: 'ambient',
};

/** Whether `value` is one of the select's own options. */
export function isModeOption(value: string): boolean {
  return MODE_OPTIONS.some((o) => o.value === value);
}

/** What the select shows for a mode: the value it selects and, when needed, one more option. */
export interface ShownMode {
  value: string;
  /** A disabled option naming an overriding context that has no option of its own. */
  held: ModeOption | null;
}

/**
 * The select's face for a mode. A keyword shows its option; a context name from the status
 * shows its context's option (SleepPrep shows "🌙 Sleep"); a context without one (Meeting)
 * shows a disabled option naming it, so the select never claims Auto-Detect during an
 * override. "auto" and the empty text show "🔄 Auto-Detect".
 */
export function shownMode(mode: string): ShownMode {
  if (mode === '' || isModeOption(mode))
    return { value: mode || MODE_OPTIONS[0].value, held: null };
  if (Object.hasOwn(CONTEXT_OPTIONS, mode)) return { value: CONTEXT_OPTIONS[mode], held: null };
  const row = CONTEXTS.find((c) => c.key.toLowerCase() === mode.toLowerCase());
  return { value: mode, held: { value: mode, text: row ? `${row.emoji} ${row.label}` : mode } };
}

/** The detection period in ms for the stored interval: 1 to 30 whole seconds, else 3. */
export function detectionPeriodMs(secs: unknown): number {
  const ok = typeof secs === 'number' && Number.isInteger(secs) && secs >= 1 && secs <= 30;
  return (ok ? secs : 3) * 1000;
}
