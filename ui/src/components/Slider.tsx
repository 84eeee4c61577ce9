// The shared slider: a transparent native range input over a drawn track and thumb.
import type { ComponentChildren } from 'preact';

export interface SliderProps {
  min?: number;
  max?: number;
  step?: number;
  value: number;
  onChange: (value: number) => void;
  label?: ComponentChildren;
  showValue?: boolean;
  formatValue?: (value: number) => string;
  /** The range's accessible name where no text label is given (the view's own caption). */
  ariaLabel?: string;
}

/** Percentage of the track that the value fills. */
export function sliderPercent(value: number, min: number, max: number): number {
  return ((value - min) / (max - min)) * 100;
}

export function Slider({
  min = 0,
  max = 100,
  step = 1,
  value,
  onChange,
  label,
  showValue = true,
  formatValue,
  ariaLabel,
}: SliderProps) {
  const p = sliderPercent(value, min, max);
  const shownValue = formatValue ? formatValue(value) : value;
  return (
    <div class="w-full">
      {(label || showValue) && (
        <div class="mb-1 flex items-center justify-between">
          {label && <span class="text-xs text-text-secondary">{label}</span>}
          {showValue && <span class="font-mono text-xs text-text-primary">{shownValue}</span>}
        </div>
      )}
      <div class="relative h-6">
        <div class="absolute top-1/2 right-0 left-0 h-1.5 -translate-y-1/2 rounded-full bg-surface-lighter">
          <div class="h-full rounded-full bg-trance-600" style={{ width: `${p}%` }} />
        </div>
        <input
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          aria-label={ariaLabel ?? (typeof label === 'string' ? label : undefined)}
          aria-valuetext={String(shownValue)}
          class="peer absolute inset-0 h-full w-full cursor-pointer opacity-0"
          onInput={(e) => onChange(parseFloat(e.currentTarget.value))}
        />
        {/* The range itself is invisible, so the drawn thumb shows its keyboard focus. */}
        <div
          data-thumb
          class="pointer-events-none absolute top-1/2 h-4 w-4 -translate-y-1/2 rounded-full border-2 border-trance-600 bg-white peer-focus-visible:ring-2 peer-focus-visible:ring-trance-500 peer-focus-visible:ring-offset-2 peer-focus-visible:ring-offset-surface"
          style={{ left: `calc(${p}% - ${p * 0.16}px)` }}
        />
      </div>
    </div>
  );
}
