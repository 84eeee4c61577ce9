import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, dismissToast, pushToast } from '../lib/toast';
import { flush } from '../test/bridge_mock';
import { ToastStack } from './ToastStack';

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
