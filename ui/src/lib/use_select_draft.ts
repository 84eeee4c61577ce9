// A select that keys only draft: on the closed select every key that moves its choice (the
// arrows with or without Alt, the Page keys, Home, End, letters) changes what it shows and
// sends nothing; Enter, leaving the select, or a pick from its open list sends the choice
// once. A key's own change event fires while the key is being handled, before the next task,
// so a change inside that span is a draft; a pick from the open list comes without a key on
// the select.
import { useRef, useState } from 'preact/hooks';

export interface SelectDraft {
  /** The value the select shows ahead of the committed one, or null. */
  draft: string | null;
  onKeyDown: (e: KeyboardEvent) => void;
  onChange: (e: Event) => void;
  onBlur: (e: Event) => void;
}

/**
 * Drafts and commits a select's choice; `commit` sends it and settles when its command has
 * answered. The select shows the draft until then.
 */
export function useSelectDraft(
  commit: (select: HTMLSelectElement) => Promise<unknown>,
): SelectDraft {
  const [draft, setDraft] = useState<string | null>(null);
  const keyUnderWay = useRef(false);
  const uncommitted = useRef(false);

  const send = (select: HTMLSelectElement) => {
    uncommitted.current = false;
    setDraft(select.value);
    void commit(select).finally(() => setDraft(null));
  };

  return {
    draft,
    onKeyDown: (e) => {
      const select = e.currentTarget as HTMLSelectElement;
      if (e.key === 'Enter' && uncommitted.current) {
        e.preventDefault();
        send(select);
        return;
      }
      keyUnderWay.current = true;
      setTimeout(() => (keyUnderWay.current = false), 0);
    },
    onChange: (e) => {
      const select = e.currentTarget as HTMLSelectElement;
      if (!keyUnderWay.current) return send(select);
      uncommitted.current = true;
      setDraft(select.value);
    },
    onBlur: (e) => {
      if (uncommitted.current) send(e.currentTarget as HTMLSelectElement);
    },
  };
}
