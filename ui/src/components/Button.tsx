// The shared button: four variants, three sizes; extra classes win over the built-in ones.
import type { JSX } from 'preact';
import { cx } from '../lib/classes';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

export type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'size'> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  disabled?: boolean;
};

const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-trance-600 text-white hover:bg-trance-700 active:bg-trance-800',
  secondary:
    'bg-surface-lighter border border-surface-lighter text-text-primary hover:bg-surface-light',
  ghost: 'bg-transparent text-text-secondary hover:text-text-primary hover:bg-surface-light',
  danger: 'bg-red-500/20 text-red-300 border border-red-500/30 hover:bg-red-500/30',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'h-8 px-3 text-xs gap-1.5 rounded-md',
  md: 'h-10 px-4 text-sm gap-2 rounded-lg',
  lg: 'h-12 px-6 text-base gap-2.5 rounded-lg',
};

export function Button({
  variant = 'primary',
  size = 'md',
  class: extra,
  type = 'button',
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      type={type}
      class={cx(
        'inline-flex items-center justify-center font-medium select-none transition-colors',
        // The offset keeps the ring apart from a primary button's own accent background.
        'focus:outline-none focus-visible:ring-2 focus-visible:ring-trance-500',
        'focus-visible:ring-offset-2 focus-visible:ring-offset-surface',
        'disabled:pointer-events-none disabled:opacity-50',
        VARIANTS[variant],
        SIZES[size],
        typeof extra === 'string' ? extra : undefined,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}
