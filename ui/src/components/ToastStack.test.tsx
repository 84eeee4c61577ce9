import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, dismissToast, pushToast } from '../lib/toast';
import { flush } from '../test/bridge_mock';
import { placeColumn, ToastStack } from './ToastStack';

const messages = () => screen.queryAllByRole('alert').map((el) => el.textContent);

describe('ToastStack', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const t of currentToasts()) dismissToast(t.id);
    render(<ToastStack />);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows a toast until 6000 ms after its push', async () => {
    pushToast('dravelin:audio', 'Gamma band enabled — use with caution', 'warning');
    await flush(5999);
    expect(messages()).toEqual(['[dravelin:audio]Gamma band enabled — use with caution']);
    await flush(1);
    expect(messages()).toEqual([]);
  });

  it('keeps each toast for its own 6000 ms, oldest on top', async () => {
    pushToast('a', 'first');
    await flush(400);
    pushToast('b', 'second');
    await flush(400);
    pushToast('c', 'third');
    await flush(0);
    expect(messages()).toEqual(['[a]first', '[b]second', '[c]third']);
    await flush(6000 - 800);
    expect(messages()).toEqual(['[b]second', '[c]third']);
    await flush(400);
    expect(messages()).toEqual(['[c]third']);
    await flush(400);
    expect(messages()).toEqual([]);
  });

  it('closing one toast leaves the others', async () => {
    pushToast('a', 'first');
    pushToast('b', 'second');
    await flush(0);
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[0]);
    await flush(0);
    expect(messages()).toEqual(['[b]second']);
  });

  it('uses the error look unless told otherwise', async () => {
    pushToast('x', 'boom');
    pushToast('y', 'careful', 'warning');
    await flush(0);
    const [error, warning] = screen.getAllByRole('alert');
    expect(error.className).toContain('red');
    expect(warning.className).toContain('amber');
  });
});

// A window 500 px tall and a column 270 px tall, as at 200 % text in the smallest window; the
// column keeps 16 px off the edges, 32 px (1rem) at 200 % text.
describe('placeColumn', () => {
  const at = (top: number, bottom: number) => ({ top, bottom }) as DOMRect;
  it.each([
    ['no focused control', null, { edge: 'bottom', maxHeight: null }],
    ['a control above the foot column', at(100, 140), { edge: 'bottom', maxHeight: null }],
    [
      'a control under the foot column, room above it',
      at(330, 370),
      { edge: 'top', maxHeight: null },
    ],
    ['a control in the middle, more room below', at(220, 260), { edge: 'bottom', maxHeight: 220 }],
    ['a control in the middle, more room above', at(250, 290), { edge: 'top', maxHeight: 230 }],
    [
      'at 200 % text, a control the 1rem edges bring into reach',
      at(190, 200),
      { edge: 'bottom', maxHeight: 264 },
      32,
    ],
  ])('%s', (_, focused, expected, edge = 16) => {
    expect(placeColumn(focused, 270, 500, edge)).toEqual(expected);
  });
});

// Focus never drops to the page when the toast holding it goes, by its Close or its time.
describe('ToastStack focus', () => {
  let home: HTMLDivElement;
  let before: HTMLButtonElement;
  beforeEach(() => {
    vi.useFakeTimers();
    for (const t of currentToasts()) dismissToast(t.id);
    home = document.createElement('div');
    home.innerHTML = '<button>First</button><button>Before</button>';
    document.body.append(home);
    before = home.querySelectorAll('button')[1];
    render(<ToastStack home={() => home} />);
  });
  afterEach(() => {
    cleanup();
    home.remove();
    vi.useRealTimers();
  });

  const closeFocused = async () => {
    before.focus();
    pushToast('dravelin:audio', 'boom');
    await flush(0);
    screen.getByRole('button', { name: 'Close' }).focus();
  };

  it.each([
    ['its Close', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['its time', () => vi.advanceTimersByTime(6000)],
  ])('goes back to the control that had it, when the toast goes by %s', async (_, end) => {
    await closeFocused();
    end();
    await flush(0);
    expect(document.activeElement).toBe(before);
  });

  it("goes to the view's first control when that control is gone", async () => {
    await closeFocused();
    before.remove();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await flush(0);
    expect(document.activeElement).toBe(home.querySelector('button'));
  });

  it('stays where it is when another toast goes', async () => {
    before.focus();
    pushToast('a', 'first');
    await flush(400);
    pushToast('b', 'second');
    await flush(0);
    screen.getAllByRole('button', { name: 'Close' })[1].focus();
    await flush(5600);
    expect(messages()).toEqual(['[b]second']);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
  });
});
