// Display tables for the native beat and context names; unknown names fall back to a
// default row so a new or missing name never breaks a view.

export interface BeatRow {
  key: string;
  name: string;
  range: string;
  emoji: string;
}

export interface ContextRow {
  key: string;
  label: string;
  emoji: string;
}

export const BEATS: readonly BeatRow[] = [
  { key: 'Delta', name: 'Delta', range: '1–4 Hz', emoji: '🌙' },
  { key: 'Theta', name: 'Theta', range: '4–8 Hz', emoji: '🧘' },
  { key: 'Alpha', name: 'Alpha', range: '8–13 Hz', emoji: '🌊' },
  { key: 'Beta', name: 'Beta', range: '13–30 Hz', emoji: '⚡' },
  { key: 'Gamma', name: 'Gamma', range: '30–40 Hz', emoji: '🧠' },
];

export const CONTEXTS: readonly ContextRow[] = [
  { key: 'Coding', label: 'Coding', emoji: '💻' },
  { key: 'Writing', label: 'Writing', emoji: '✍️' },
  { key: 'Creative', label: 'Creative', emoji: '🎨' },
  { key: 'PassiveWatch', label: 'Watching', emoji: '📺' },
  { key: 'Communication', label: 'Chat', emoji: '💬' },
  { key: 'Meeting', label: 'Meeting', emoji: '📞' },
  { key: 'Relaxation', label: 'Relaxing', emoji: '🧘' },
  { key: 'Music', label: 'Music Detected', emoji: '🎵' },
  { key: 'Idle', label: 'Idle', emoji: '💤' },
  { key: 'SleepPrep', label: 'Sleep Prep', emoji: '🌙' },
  { key: 'Gaming', label: 'Gaming', emoji: '🎮' },
  { key: 'Ambient', label: 'Ambient', emoji: '🌿' },
];

const ALPHA = BEATS[2];
const AMBIENT = CONTEXTS[11];

/** The beat row for a native beat name; Alpha for a missing or unknown one ("None"). */
export function beatRow(name: string | null | undefined): BeatRow {
  return BEATS.find((b) => b.key === name) ?? ALPHA;
}

/** The context row for a native context name; Ambient for a missing or unknown one. */
export function contextRow(name: string | null | undefined): ContextRow {
  return CONTEXTS.find((c) => c.key === name) ?? AMBIENT;
}

/** The lower end of a beat's range: the number before the en dash of its range text. */
export function beatLowerBound(name: string): number {
  return Number(beatRow(name).range.split('–')[0]);
}
