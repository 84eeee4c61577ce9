// The main view's middle area keeps its bottom, where the beat details are, in view as the
// status changes, until the person moves away from it: by scrolling up, or by moving focus
// onto a control inside it, which counts as their own scroll. It follows the bottom again
// once they scroll back down or focus leaves. A control that takes focus inside the area is
// brought wholly into view at once and kept there across later renders, clear of the
// header and footer that border the area, until the person scrolls it out of view.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/** How far above its bottom the area may be scrolled and still count as at its bottom. */
export const NEAR_BOTTOM_PX = 40;

function distanceToBottom(area: HTMLElement): number {
  return area.scrollHeight - area.scrollTop - area.clientHeight;
}

function focusedIn(area: HTMLElement): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== area && area.contains(active) ? active : null;
}

/**
 * The scroll offsets [lowest, highest] at which `target` lies wholly inside the area's view
 * with the area's scroll padding kept clear; for a target taller than that, the offset that
 * shows its top.
 */
function offsetsShowing(area: HTMLElement, target: HTMLElement): [number, number] {
  const box = area.getBoundingClientRect();
  const rect = target.getBoundingClientRect();
  const style = getComputedStyle(area);
  const padTop = parseFloat(style.scrollPaddingTop) || 0;
  const padBottom = parseFloat(style.scrollPaddingBottom) || 0;
  const top = rect.top - box.top - area.clientTop + area.scrollTop;
  const highest = top - padTop;
  const lowest = top + rect.height + padBottom - area.clientHeight;
  return lowest > highest ? [highest, highest] : [lowest, highest];
}

/** Whether any of `target` lies inside the area's view. */
function partlyShown(area: HTMLElement, target: HTMLElement): boolean {
  const box = area.getBoundingClientRect();
  const rect = target.getBoundingClientRect();
  return rect.bottom > box.top && rect.top < box.bottom;
}

function reducedMotion(): boolean {
  return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
}

export interface FollowBottom {
  /** Whether the area lies more than 40 px above its bottom, by the person's scroll or focus. */
  scrolledAway: boolean;
  onScroll: () => void;
  onFocusIn: () => void;
  onFocusOut: () => void;
}

/**
 * Follows the bottom of the scrolling area in `area` after every render of the caller, as
 * described above. The caller hands the returned handlers to the area's element.
 */
export function useFollowBottom(area: RefObject<HTMLElement>): FollowBottom {
  const [scrolledAway, setScrolledAway] = useState(false);
  // The focused control inside the area is kept in view (until scrolled out of it).
  const keepFocused = useRef(false);

  // Scrolls to the bottom when following, else stays; either way the kept control stays in
  // view. Only a move to the bottom with nothing to keep glides.
  const settle = (follow: boolean) => {
    const el = area.current;
    if (!el) return;
    let top = follow ? el.scrollHeight - el.clientHeight : el.scrollTop;
    const kept = keepFocused.current ? focusedIn(el) : null;
    if (kept) {
      const [lowest, highest] = offsetsShowing(el, kept);
      top = Math.min(Math.max(top, lowest), highest);
    }
    top = Math.max(0, Math.min(top, el.scrollHeight - el.clientHeight));
    if (Math.abs(top - el.scrollTop) < 1) return;
    const glide = follow && !kept && !reducedMotion();
    el.scrollTo({ top, behavior: glide ? 'smooth' : 'instant' });
  };

  useLayoutEffect(() => settle(!scrolledAway));

  return {
    scrolledAway,
    onScroll: () => {
      const el = area.current;
      if (!el) return;
      setScrolledAway(distanceToBottom(el) > NEAR_BOTTOM_PX);
      const kept = keepFocused.current ? focusedIn(el) : null;
      if (kept && !partlyShown(el, kept)) keepFocused.current = false;
    },
    onFocusIn: () => {
      const el = area.current;
      if (!el) return;
      keepFocused.current = true;
      settle(false);
      setScrolledAway(distanceToBottom(el) > NEAR_BOTTOM_PX);
    },
    onFocusOut: () => {
      // Decided once focus has landed: a window that loses the keyboard keeps its focused
      // element, and the area keeps holding it.
      setTimeout(() => {
        const el = area.current;
        if (!el || focusedIn(el)) return;
        keepFocused.current = false;
        setScrolledAway(false);
      }, 0);
    },
  };
}
