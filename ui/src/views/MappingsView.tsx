// The mappings view: lists the user's context mappings, adds, switches and deletes them,
// reloading the whole list after every change.
import { Plus, Trash2 } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import type { ContextMapping } from '../bridge/types';
import { Button } from '../components/Button';
import { VIEW_SCROLL, ViewHeader } from '../components/ViewHeader';
import { announce } from '../lib/announce';
import { BEATS, CONTEXTS, beatLowerBound, beatRow, contextRow } from '../lib/display';
import { pushToast } from '../lib/toast';

export const MAPPINGS_TAG = 'dravelin:mappings';

/** The frequency entry read as a decimal number; null when it is no number. */
export function parseFrequency(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** What the form says, in the view, about a field that cannot be sent as it is. */
export const MISSING_APP = 'Enter the app name this mapping should match.';
export const MISSING_TITLE = 'Enter the window title text this mapping should match.';
export const MISSING_FREQUENCY = 'Enter the beat frequency as a number of hertz, for example 10.';

interface FormProblems {
  pattern?: string;
  frequency?: string;
}

/** Where focus goes once the list has reloaded after a change took the focused control away. */
type FocusAfter = { row: number } | 'add' | null;

const FIELD =
  'h-8 rounded-md border border-surface-lighter bg-surface px-2 text-xs text-text-primary';

export function MappingsView({ onBack }: { onBack: () => void }) {
  const [list, setList] = useState<ContextMapping[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [pattern, setPattern] = useState('');
  const [patternType, setPatternType] = useState('app');
  const [context, setContext] = useState('Ambient');
  const [beat, setBeat] = useState('Alpha');
  const [freqText, setFreqText] = useState('10');
  const [problems, setProblems] = useState<FormProblems>({});
  const patternField = useRef<HTMLInputElement>(null);
  const frequencyField = useRef<HTMLInputElement>(null);
  const view = useRef<HTMLElement>(null);
  const focusAfter = useRef<FocusAfter>(null);

  const load = useCallback(() => {
    invoke('get_mappings').then(setList, (e) =>
      console.error('Failed to fetch mappings:', errorText(e)),
    );
  }, []);

  useEffect(load, [load]);

  // A closed form or a deleted row takes the focused control with it; focus goes to the Add
  // button, or to the delete button of the row that took the deleted one's place (the row
  // above when it was the last), and never to the page's body.
  const placeFocus = useCallback((target: FocusAfter) => {
    const root = view.current;
    if (!root || target === null) return;
    const deletes = root.querySelectorAll<HTMLElement>('[data-delete]');
    const row = target === 'add' ? null : deletes[Math.min(target.row, deletes.length - 1)];
    (row ?? root.querySelector<HTMLElement>('[data-add]'))?.focus();
  }, []);

  useEffect(() => {
    const target = focusAfter.current;
    focusAfter.current = null;
    placeFocus(target);
  }, [list, formOpen, placeFocus]);

  const openForm = () => {
    setFormOpen(true);
    // Already open, the form takes focus here; newly opened, once it is drawn.
    if (formOpen) view.current?.querySelector<HTMLElement>('[data-first-field]')?.focus();
  };

  useEffect(() => {
    if (formOpen) view.current?.querySelector<HTMLElement>('[data-first-field]')?.focus();
  }, [formOpen]);

  const closeForm = () => {
    focusAfter.current = 'add';
    setFormOpen(false);
  };

  // The fields are checked here, so that nothing the native side would refuse is sent and
  // the user reads what is missing instead of the command's own error.
  const add = () => {
    const trimmed = pattern.trim();
    const frequency = parseFrequency(freqText);
    const found: FormProblems = {};
    if (!trimmed) found.pattern = patternType === 'app' ? MISSING_APP : MISSING_TITLE;
    if (frequency === null) found.frequency = MISSING_FREQUENCY;
    setProblems(found);
    if (found.pattern || found.frequency) {
      (found.pattern ? patternField : frequencyField).current?.focus();
      return;
    }
    const mapping: ContextMapping = {
      pattern: trimmed,
      pattern_type: patternType,
      context_type: context,
      beat_type: beat,
      beat_frequency: frequency,
      enabled: true,
    };
    invoke('save_mapping', { mapping }).then(
      () => {
        setPattern('');
        closeForm();
        announce(`${trimmed} mapping saved.`);
        load();
      },
      (e) => {
        const text = errorText(e);
        console.error('Failed to add mapping:', text);
        pushToast(MAPPINGS_TAG, text);
      },
    );
  };

  const toggle = (m: ContextMapping) => {
    invoke('save_mapping', { mapping: { ...m, enabled: !m.enabled } }).then(
      () => {
        announce(`${m.pattern} mapping ${m.enabled ? 'disabled' : 'enabled'}.`);
        load();
      },
      (e) => console.error('Failed to toggle mapping:', errorText(e)),
    );
  };

  const remove = (m: ContextMapping, row: number) => {
    if (m.id === undefined || m.id === null) return;
    invoke('delete_mapping', { id: m.id }).then(
      () => {
        focusAfter.current = { row };
        announce(`${m.pattern} mapping deleted.`);
        load();
      },
      (e) => {
        const text = errorText(e);
        console.error('Failed to delete mapping:', text);
        pushToast(MAPPINGS_TAG, text);
      },
    );
  };

  return (
    <main ref={view} class={VIEW_SCROLL}>
      <ViewHeader title="Context Mappings" onBack={onBack}>
        <Button size="sm" data-add onClick={openForm}>
          <Plus size={14} />
          Add
        </Button>
      </ViewHeader>
      <div class="space-y-4 p-5">
        <p class="text-xs text-text-secondary">
          Map apps and URLs to beat profiles. Context determines which binaural beat plays
          automatically.
        </p>

        {formOpen && (
          <div class="space-y-3 rounded-xl border border-surface-lighter bg-surface-light p-3">
            <h2 class="text-sm font-medium">New Mapping</h2>
            {/* Each select is at least as wide as its longest option, and the rows wrap
                before anything is cut, down to the narrowest page at the largest text. */}
            <div class="flex flex-wrap gap-2">
              <select
                data-first-field
                aria-label="Pattern type"
                class={`${FIELD} max-w-full flex-1`}
                value={patternType}
                onChange={(e) => {
                  setPatternType(e.currentTarget.value);
                  setProblems((p) => ({ ...p, pattern: undefined }));
                }}
              >
                <option value="app">App Name</option>
                <option value="window">Window Title</option>
              </select>
              <input
                ref={patternField}
                aria-label="Pattern"
                aria-invalid={problems.pattern ? true : undefined}
                aria-describedby={problems.pattern ? 'mapping-pattern-problem' : undefined}
                class={`${FIELD} min-w-[min(8rem,100%)] flex-[2]`}
                placeholder={patternType === 'app' ? 'e.g., VS Code' : 'e.g., youtube.com'}
                value={pattern}
                onInput={(e) => {
                  setPattern(e.currentTarget.value);
                  setProblems((p) => ({ ...p, pattern: undefined }));
                }}
              />
            </div>
            <div class="flex flex-wrap gap-2">
              <select
                aria-label="Context"
                class={`${FIELD} max-w-full flex-1`}
                value={context}
                onChange={(e) => setContext(e.currentTarget.value)}
              >
                {CONTEXTS.map((c) => (
                  <option key={c.key} value={c.key}>
                    {c.emoji} {c.label}
                  </option>
                ))}
              </select>
              <div class="flex max-w-full flex-[2] flex-wrap gap-2">
                <select
                  aria-label="Beat"
                  class={`${FIELD} max-w-full flex-1`}
                  value={beat}
                  onChange={(e) => {
                    const b = e.currentTarget.value;
                    setBeat(b);
                    setFreqText(String(beatLowerBound(b)));
                    setProblems((p) => ({ ...p, frequency: undefined }));
                  }}
                >
                  {BEATS.map((b) => (
                    <option key={b.key} value={b.key}>
                      {b.emoji} {b.name} ({b.range})
                    </option>
                  ))}
                </select>
                <input
                  ref={frequencyField}
                  aria-label="Frequency"
                  aria-invalid={problems.frequency ? true : undefined}
                  aria-describedby={problems.frequency ? 'mapping-frequency-problem' : undefined}
                  type="number"
                  min={1}
                  max={40}
                  step={0.5}
                  class={`${FIELD} w-20 shrink-0 text-center font-mono`}
                  value={freqText}
                  onInput={(e) => {
                    setFreqText(e.currentTarget.value);
                    setProblems((p) => ({ ...p, frequency: undefined }));
                  }}
                />
              </div>
            </div>
            {problems.pattern && (
              <p id="mapping-pattern-problem" role="alert" class="text-xs text-red-300">
                {problems.pattern}
              </p>
            )}
            {problems.frequency && (
              <p id="mapping-frequency-problem" role="alert" class="text-xs text-red-300">
                {problems.frequency}
              </p>
            )}
            <div class="flex flex-wrap justify-end gap-2">
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  closeForm();
                  setProblems({});
                }}
              >
                Cancel
              </Button>
              <Button size="sm" onClick={add}>
                Save Mapping
              </Button>
            </div>
          </div>
        )}

        {list.length === 0 ? (
          <p class="py-8 text-center text-xs text-text-secondary">
            No custom mappings yet. Add one to override default behavior.
          </p>
        ) : (
          <ul class="space-y-2">
            {list.map((m, row) => {
              const c = contextRow(m.context_type);
              const b = beatRow(m.beat_type);
              // Switched off, the row stays readable: its pattern takes the muted text colour
              // and its switch shows an empty ring instead of the filled dot.
              return (
                <li
                  key={`${m.id ?? ''}:${m.pattern_type}:${m.pattern}`}
                  class="flex items-center gap-2 rounded-lg border border-surface-lighter bg-surface-light px-2 py-1.5"
                >
                  <button
                    type="button"
                    role="switch"
                    aria-checked={m.enabled}
                    aria-label={`Enable ${m.pattern} mapping`}
                    title={m.enabled ? 'Enabled' : 'Disabled'}
                    class="flex h-6 w-6 shrink-0 items-center justify-center rounded-md"
                    onClick={() => toggle(m)}
                  >
                    <span
                      class={`h-2.5 w-2.5 rounded-full ${m.enabled ? 'bg-trance-500' : 'border-2 border-text-secondary'}`}
                    />
                  </button>
                  <div class="min-w-0 flex-1">
                    <div class="flex items-center gap-2">
                      <span
                        class={`truncate font-mono text-xs ${m.enabled ? '' : 'text-text-secondary'}`}
                      >
                        {m.pattern}
                      </span>
                      <span class="text-[0.5625rem] text-text-secondary uppercase">
                        {m.pattern_type}
                      </span>
                    </div>
                    <div class="text-[0.6875rem] text-text-secondary">
                      {c.emoji} {c.label} → {b.emoji} {b.name} {m.beat_frequency} Hz
                    </div>
                  </div>
                  <button
                    type="button"
                    data-delete
                    aria-label={`Delete ${m.pattern} mapping`}
                    class="flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-text-secondary hover:text-red-400"
                    onClick={() => remove(m, row)}
                  >
                    <Trash2 size={14} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </main>
  );
}
