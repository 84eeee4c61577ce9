// The main view's mode select: its options, the tray's override payloads and how a new
// status decides the selected mode.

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

/** The option value the select shows for a mode: the first option when none matches. */
export function selectedOption(mode: string): string {
  return MODE_OPTIONS.some((o) => o.value === mode) ? mode : MODE_OPTIONS[0].value;
}

/** The detection period in ms for the stored interval: 1 to 30 whole seconds, else 3. */
export function detectionPeriodMs(secs: unknown): number {
  const ok = typeof secs === 'number' && Number.isInteger(secs) && secs >= 1 && secs <= 30;
  return (ok ? secs : 3) * 1000;
}
