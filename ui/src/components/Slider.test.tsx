import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Slider } from './Slider';

afterEach(cleanup);

function thumbLeft(props: { min: number; max: number; value: number }) {
  const { container } = render(<Slider {...props} onChange={() => {}} />);
  return (container.querySelector('[data-thumb]') as HTMLElement).style.left;
}

describe('Slider', () => {
  // The thumb is 16 px wide: at the minimum its left edge is at the track's start, at the
  // maximum its right edge is at the track's end (100% minus 16 px).
  it.each([
    [{ min: 0, max: 0.25, value: 0 }, 'calc(0% - 0px)'],
    [{ min: 0, max: 0.25, value: 0.25 }, 'calc(100% - 16px)'],
    [{ min: 100, max: 400, value: 100 }, 'calc(0% - 0px)'],
    [{ min: 100, max: 400, value: 400 }, 'calc(100% - 16px)'],
    [{ min: 1, max: 30, value: 15.5 }, 'calc(50% - 8px)'],
  ])('%j places the thumb at %s', (props, left) => {
    expect(thumbLeft(props)).toBe(left);
  });

  it('reports every change as a number', () => {
    const onChange = vi.fn();
    const { container } = render(
      <Slider min={0} max={0.25} step={0.01} value={0.025} onChange={onChange} />,
    );
    const input = container.querySelector('input') as HTMLInputElement;
    input.value = '0.05';
    fireEvent.input(input);
    expect(onChange).toHaveBeenCalledWith(0.05);
  });

  it('names its range from the label, or from the name given where no label shows', () => {
    render(
      <>
        <Slider label="Carrier Frequency" min={100} max={400} value={200} onChange={() => {}} />
        <Slider ariaLabel="Volume" showValue={false} max={0.25} value={0.1} onChange={() => {}} />
      </>,
    );
    expect(screen.getByRole('slider', { name: 'Carrier Frequency' })).toBeTruthy();
    expect(screen.getByRole('slider', { name: 'Volume' })).toBeTruthy();
  });

  it('shows the value through the formatter', () => {
    const { getByText } = render(
      <Slider
        label="Detection Interval"
        min={1}
        max={30}
        value={5}
        onChange={() => {}}
        formatValue={(v) => `Every ${v}s`}
      />,
    );
    expect(getByText('Every 5s')).toBeTruthy();
  });
});
