// Play/pause and the context mode as both the main view and the tray drive them, and the
// channel through which the root tells a shown main view what a tray action changed. The
// tray acts whatever view is shown, so the commands live here rather than in one view.
import { errorText, invoke } from '../bridge';
import { announce } from './announce';
import { isModeOption } from './mode';
import { pushToast } from './toast';

/** What a tray action changed, for the main view to show without waiting for its poll. */
export type PlaybackSignal =
  { kind: 'playing'; playing: boolean } | { kind: 'mode'; mode: string } | { kind: 'refresh' };

type Listener = (signal: PlaybackSignal) => void;

// At most one main view is shown at a time, so one listener is all there is.
let listener: Listener | null = null;

/** Hands a signal to the shown main view, if any. */
export function publishPlayback(signal: PlaybackSignal): void {
  listener?.(signal);
}

/** Listens for signals in place of any earlier listener; returns the function that stops it. */
export function subscribePlayback(next: Listener): () => void {
  listener = next;
  return () => {
    if (listener === next) listener = null;
  };
}

/** Toggles playback; resolves with true when now playing, or null after a failure (toasted). */
export async function togglePlayback(): Promise<boolean | null> {
  try {
    const now = await invoke('toggle_playback');
    console.log('[dravelin:transport] toggle_playback →', now ? 'playing' : 'paused');
    announce(now ? 'Playing' : 'Paused');
    return now;
  } catch (e) {
    const text = errorText(e);
    console.error('[dravelin:transport] toggle_playback failed:', text);
    pushToast('dravelin:transport', text.slice(0, 200));
    return null;
  }
}

/**
 * Applies a mode keyword: "auto" or the empty text return to automatic detection, anything
 * else is a manual override. Resolves with the mode to select (the keyword when the select
 * has an option for it, else the name of the context it forced, such as "Meeting"), or null
 * after a failure (logged only).
 */
export async function applyMode(keyword: string): Promise<string | null> {
  if (keyword === 'auto' || keyword === '') {
    try {
      await invoke('resume_auto_detect');
      return 'auto';
    } catch (e) {
      console.error('Resume auto failed:', errorText(e));
      return null;
    }
  }
  try {
    const forced = await invoke('set_manual_override', { contextType: keyword });
    return isModeOption(keyword) || typeof forced !== 'string' || !forced ? keyword : forced;
  } catch (e) {
    console.error('Override failed:', errorText(e));
    return null;
  }
}
