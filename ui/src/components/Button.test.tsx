import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Button, type ButtonSize, type ButtonVariant } from './Button';

afterEach(cleanup);

const classesOf = (el: HTMLElement) => el.className.split(/\s+/);

describe('Button', () => {
  const looks: [ButtonVariant, ButtonSize, string | undefined][] = [
    ['primary', 'md', undefined],
    ['secondary', 'sm', undefined],
    ['ghost', 'sm', 'h-7'],
    ['danger', 'md', 'w-full px-3'],
    ['primary', 'lg', 'w-full whitespace-nowrap px-3'],
  ];

  it.each(looks)('%s %s with %j keeps the focus ring width and colour', (variant, size, extra) => {
    render(
      <Button variant={variant} size={size} class={extra}>
        Go
      </Button>,
    );
    const classes = classesOf(screen.getByRole('button', { name: 'Go' }));
    expect(classes).toContain('focus-visible:ring-2');
    expect(classes).toContain('focus-visible:ring-trance-500');
  });

  it("lets the caller's classes win where they set the same property", () => {
    render(
      <Button size="sm" class="h-7 px-2">
        Auto
      </Button>,
    );
    const classes = classesOf(screen.getByRole('button', { name: 'Auto' }));
    expect(classes).toEqual(expect.arrayContaining(['h-7', 'px-2', 'text-xs', 'rounded-md']));
    expect(classes).not.toContain('h-8');
    expect(classes).not.toContain('px-3');
  });
});
