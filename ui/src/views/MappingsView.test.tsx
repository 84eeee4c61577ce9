import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiveRegion } from '../lib/announce';
import { beatLowerBound } from '../lib/display';
import { flush, installBridge, Rejection, type MockBridge } from '../test/bridge_mock';
import {
  MappingsView,
  MISSING_APP,
  MISSING_FREQUENCY,
  MISSING_TITLE,
  parseFrequency,
} from './MappingsView';

describe('frequency rule', () => {
  it.each([
    ['Delta', 1],
    ['Theta', 4],
    ['Alpha', 8],
    ['Beta', 13],
    ['Gamma', 30],
  ])('choosing %s starts the frequency at %d', (beat, hz) => expect(beatLowerBound(beat)).toBe(hz));

  it.each([
    ['7.5', 7.5],
    ['40', 40],
    ['55', 55],
    ['0', 0],
    ['', null],
    ['abc', null],
  ])('entry %j is sent as %j', (text, value) => expect(parseFrequency(text)).toBe(value));
});

describe('MappingsView form', () => {
  let bridge: MockBridge;
  beforeEach(async () => {
    vi.useFakeTimers();
    bridge = installBridge({ get_mappings: [] });
    render(<MappingsView onBack={() => {}} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await flush();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
  const change = async (name: string, value: string, event: 'input' | 'change') => {
    field(name).value = value;
    fireEvent[event](field(name));
    await flush();
  };
  const save = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save Mapping' }));
    await flush();
  };

  it('sends the typed frequency after a beat choice, with the trimmed pattern', async () => {
    await change('Beat', 'Beta', 'change');
    await change('Beat', 'Alpha', 'change');
    expect(field('Frequency').value).toBe('8');
    await change('Frequency', '7.5', 'input');
    await change('Pattern', '  Code  ', 'input');
    await change('Context', 'Coding', 'change');
    await save();
    expect(bridge.callsOf('save_mapping')).toEqual([
      {
        mapping: {
          pattern: 'Code',
          pattern_type: 'app',
          context_type: 'Coding',
          beat_type: 'Alpha',
          beat_frequency: 7.5,
          enabled: true,
        },
      },
    ]);
    expect(screen.queryByText('New Mapping')).toBeNull();
    expect(bridge.callsOf('get_mappings')).toHaveLength(2);
  });

  it('sends nothing for a blank pattern', async () => {
    await change('Pattern', '   ', 'input');
    await save();
    expect(bridge.callsOf('save_mapping')).toEqual([]);
  });

  // [pattern type, pattern, frequency entry, what the form says, the field that takes focus]
  it.each([
    ['app', '   ', '10', [MISSING_APP], 'Pattern'],
    ['window', '', '10', [MISSING_TITLE], 'Pattern'],
    ['app', 'vlc', '', [MISSING_FREQUENCY], 'Frequency'],
    ['app', '', '', [MISSING_APP, MISSING_FREQUENCY], 'Pattern'],
  ])(
    'a %s pattern %j with frequency %j sends nothing and says what is missing',
    async (type, pattern, frequency, said, focusedField) => {
      await change('Pattern type', type, 'change');
      await change('Pattern', pattern, 'input');
      await change('Frequency', frequency, 'input');
      await save();
      expect(bridge.callsOf('save_mapping')).toEqual([]);
      expect(screen.getAllByRole('alert').map((el) => el.textContent)).toEqual(said);
      expect(document.activeElement).toBe(field(focusedField));
      expect(field(focusedField).getAttribute('aria-invalid')).toBe('true');
      expect(screen.getByText('New Mapping')).toBeTruthy();
    },
  );

  it('drops a message once its field is filled in, and then saves', async () => {
    await change('Frequency', '', 'input');
    await save();
    expect(screen.getAllByRole('alert')).toHaveLength(2);
    await change('Pattern', 'vlc', 'input');
    expect(screen.getAllByRole('alert').map((el) => el.textContent)).toEqual([MISSING_FREQUENCY]);
    await change('Beat', 'Theta', 'change');
    expect(screen.queryAllByRole('alert')).toEqual([]);
    await save();
    expect(bridge.callsOf('save_mapping')).toEqual([
      {
        mapping: {
          pattern: 'vlc',
          pattern_type: 'app',
          context_type: 'Ambient',
          beat_type: 'Theta',
          beat_frequency: 4,
          enabled: true,
        },
      },
    ]);
  });

  it('keeps the form open with its fields when saving fails', async () => {
    bridge.replies.save_mapping = new Rejection('UNIQUE constraint failed');
    await change('Pattern', 'vlc', 'input');
    await save();
    expect(field('Pattern').value).toBe('vlc');
    expect(bridge.callsOf('get_mappings')).toHaveLength(1);
  });
});

describe('MappingsView list', () => {
  const row = (id: number, pattern: string, enabled = true) => ({
    id,
    pattern,
    pattern_type: 'window',
    context_type: 'PassiveWatch',
    beat_type: 'Unknown',
    beat_frequency: 9,
    enabled,
  });
  let bridge: MockBridge;
  const live = () => document.querySelector('[data-live]')!.textContent;

  async function open(rows: ReturnType<typeof row>[]) {
    vi.useFakeTimers();
    bridge = installBridge({ get_mappings: rows });
    render(
      <>
        <LiveRegion />
        <MappingsView onBack={() => {}} />
      </>,
    );
    await flush();
  }

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('switches a row by sending the whole record inverted, keeps it readable, and says so', async () => {
    const youtube = row(4, 'youtube');
    await open([youtube]);
    expect(screen.getByText(/Watching → 🌊 Alpha 9 Hz/)).toBeTruthy();
    const toggle = screen.getByRole('switch', { name: 'Enable youtube mapping' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    bridge.replies.get_mappings = [{ ...youtube, enabled: false }];
    toggle.focus();
    fireEvent.click(toggle);
    await flush(100);
    expect(bridge.callsOf('save_mapping')).toEqual([{ mapping: { ...youtube, enabled: false } }]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(toggle.title).toBe('Disabled');
    expect(document.activeElement).toBe(toggle);
    expect(toggle.closest('li')!.outerHTML).not.toContain('opacity');
    expect(screen.getByText('youtube').className).toContain('text-text-secondary');
    expect(live()).toBe('youtube mapping disabled.');
  });

  // [rows, the row deleted, the control that has focus after the reload]
  it.each([
    [['a', 'b', 'c'], 'b', 'Delete c mapping'],
    [['a', 'b', 'c'], 'c', 'Delete b mapping'],
    [['a'], 'a', 'Add'],
  ])('in %j deleting %s hands focus to %s', async (patterns, gone, focused) => {
    const rows = patterns.map((p, i) => row(i + 1, p));
    await open(rows);
    const button = screen.getByRole('button', { name: `Delete ${gone} mapping` });
    button.focus();
    bridge.replies.get_mappings = rows.filter((r) => r.pattern !== gone);
    fireEvent.click(button);
    await flush(100);
    expect(bridge.callsOf('delete_mapping')).toEqual([{ id: patterns.indexOf(gone) + 1 }]);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: focused }));
    expect(live()).toBe(`${gone} mapping deleted.`);
  });

  it.each([
    ['Save Mapping', 'vlc mapping saved.'],
    ['Cancel', ''],
  ])('the form opens on its first field and %s hands focus back to Add', async (leave, said) => {
    await open([]);
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await flush();
    expect(document.activeElement).toBe(screen.getByLabelText('Pattern type'));
    const pattern = screen.getByLabelText('Pattern') as HTMLInputElement;
    pattern.value = 'vlc';
    fireEvent.input(pattern);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: leave }));
    await flush(100);
    expect(screen.queryByText('New Mapping')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Add' }));
    expect(live()).toBe(said);
  });
});
