// The shared on/off switch with an optional label and description.
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label?: ComponentChildren;
  description?: ComponentChildren;
}

export function Switch({ checked, onChange, disabled, label, description }: SwitchProps) {
  const id = useId();
  return (
    // At large text in a narrow window the words go under the switch rather than into a
    // sliver beside it.
    <label
      class={`flex flex-wrap items-center gap-3 ${disabled ? 'cursor-not-allowed opacity-50' : 'cursor-pointer'}`}
    >
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={label ? `${id}-label` : undefined}
        aria-describedby={description ? `${id}-description` : undefined}
        disabled={disabled}
        onClick={() => {
          if (!disabled) onChange(!checked);
        }}
        class={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${checked ? 'bg-trance-600' : 'bg-surface-lighter'}`}
      >
        <span
          class={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white transition-transform ${checked ? 'translate-x-4' : ''}`}
        />
      </button>
      {(label || description) && (
        <span class="flex min-w-[min(8rem,100%)] flex-1 flex-col">
          {label && (
            <span id={`${id}-label`} class="text-sm text-text-primary">
              {label}
            </span>
          )}
          {description && (
            <span id={`${id}-description`} class="text-xs text-text-secondary">
              {description}
            </span>
          )}
        </span>
      )}
    </label>
  );
}
