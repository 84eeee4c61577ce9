// What the main view draws from the last status: the card's title and beat chip, the
// play button and the ear frequencies.
import type { AppStatus } from '../bridge/types';
import { beatRow, contextRow, type BeatRow, type ContextRow } from './display';

export interface StatusDisplay {
  transport: string;
  context: ContextRow;
  beat: BeatRow;
  silent: boolean;
  fading: boolean;
  beatShown: boolean;
  title: string;
  chip: string | null;
  appLine: string;
  ears: { left: string; carrier: string; right: string } | null;
  difference: string | null;
}

/** Derives the display from a status, or from nothing before the first status. */
export function statusDisplay(status: AppStatus | null): StatusDisplay {
  const transport = status?.transport_state ?? 'idle';
  const contextName = status?.context_type ?? 'Ambient';
  const context = contextRow(contextName);
  const beat = beatRow(status?.beat_type ?? 'Alpha');
  const silent = contextName === 'Music' || contextName === 'Meeting';
  const fading = contextName === 'Idle';
  const freq = status?.beat_frequency ?? 0;
  const beatShown = !silent && !fading && freq > 0;
  const title = silent ? 'Paused for Audio' : fading ? 'Fading Out' : context.label;
  const chip = beatShown ? `${beat.emoji} ${freq} Hz ${beat.name}` : null;
  const app = status?.app_name ? status.app_name : 'No app detected';
  const appLine = status?.window_title ? `${app} — ${status.window_title}` : app;
  let ears: StatusDisplay['ears'] = null;
  let difference: string | null = null;
  if (beatShown && status) {
    const c = status.carrier_frequency;
    const hz = (v: number) => `${Math.round(v)} Hz`;
    ears = { left: hz(c - freq / 2), carrier: hz(c), right: hz(c + freq / 2) };
    difference = `Difference: ${freq} Hz → ${beat.range}`;
  }
  return {
    transport,
    context,
    beat,
    silent,
    fading,
    beatShown,
    title,
    chip,
    appLine,
    ears,
    difference,
  };
}

/** The volume cap and the number of whole-percent steps up to it. */
export const VOLUME_CAP = 0.25;
export const VOLUME_STEPS = 100;

/** The volume as the sliders show and step it: whole percent of the cap. */
export function percentOfCap(value: number): number {
  return Math.round((value / VOLUME_CAP) * VOLUME_STEPS);
}

/** The volume for a whole percent of the cap, without binary rounding noise (10 → 0.025). */
export function volumeAt(percent: number): number {
  return Number(((percent / VOLUME_STEPS) * VOLUME_CAP).toFixed(6));
}

/** The native error text of a start that found no output device at all. */
export const NO_OUTPUT_DEVICE = 'No output device found';

/** What the play button shows and whether it can be pressed. */
export interface PlayButton {
  /** 'retry': an error that Play can mend (a lost or failed stream): Play opens the output again. */
  look: 'play' | 'pause' | 'error' | 'retry';
  disabled: boolean;
  title: string | undefined;
}

/**
 * The play button for a status (none before the first) and whether audio plays. An audio error
 * keeps the button usable, with the error as its title, unless no output device exists at all
 * (or the status names no error): then it is disabled, as Play could not help.
 */
export function playButton(status: AppStatus | null, playing: boolean): PlayButton {
  const transport = status?.transport_state ?? 'idle';
  if (transport === 'error') {
    const error = status?.audio_error;
    const title = error || 'Audio error — check your output device';
    if (!error || error.endsWith(NO_OUTPUT_DEVICE)) return { look: 'error', disabled: true, title };
    return { look: 'retry', disabled: false, title };
  }
  const title = transport === 'idle' ? 'No beat profile. Select a context mode below.' : undefined;
  return { look: playing ? 'pause' : 'play', disabled: false, title };
}

/** Whether two status replies carry the same values (every reply has the same plain fields). */
export function sameStatus(a: AppStatus, b: AppStatus): boolean {
  for (const key in b) {
    if (a[key as keyof AppStatus] !== b[key as keyof AppStatus]) return false;
  }
  return true;
}
