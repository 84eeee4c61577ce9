// What the live region says about the main view's status: the context and beat when they
// change, and for each override once, the pair the status reports once that override has
// been detected. Until its first detection a status still names the context detected before
// the override beside the override's own beat; that pair is true of nothing and is not said.
import type { AppStatus } from '../bridge/types';

/** Whether the status names its override (if any) as the detected context. */
export function overrideDetected(status: AppStatus): boolean {
  return !status.manual_override || status.context_type === status.manual_override;
}

/** Follows the statuses of one opening of the main view and picks out the news in them. */
export class StatusNews {
  #last: { override: string | null; text: string } | null = null;

  /**
   * The text to say for the next status read (`text` is how that status is said), or null.
   * The first status of the view is no news: it is what the view first shows.
   */
  next(status: AppStatus, text: string): string | null {
    if (!overrideDetected(status)) return null;
    const last = this.#last;
    const override = status.manual_override;
    this.#last = { override, text };
    if (!last) return null;
    const newOverride = override !== null && override !== last.override;
    return newOverride || text !== last.text ? text : null;
  }
}
