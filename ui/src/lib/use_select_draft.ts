// A select that keys only draft: on the closed select every key that moves its choice (the
// arrows with or without Alt, the Page keys, Home, End, letters) changes what it shows and
// sends nothing; Enter, leaving the select, or a pick from its open list sends the choice
// once. A key's own change event fires while the key is being handled, before the next task,
// so a change inside that span is a draft; a pick from the open list comes without a key on
// the select. Opening the list takes the keyboard from the page, not from the select, so that
// blur is no leaving: the list opens on the draft and the pick is the one choice sent.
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
  // Counts the drafts shown; a reply clears the draft only when no newer one came after its
  // own, or the select would jump back and the next Enter send the older choice again.
  const drafts = useRef(0);

  const show = (value: string) => {
    setDraft(value);
    return ++drafts.current;
  };

  const send = (select: HTMLSelectElement) => {
    uncommitted.current = false;
    const sent = show(select.value);
    void commit(select).finally(() => {
      if (drafts.current === sent) setDraft(null);
    });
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
      show(select.value);
    },
    onBlur: (e) => {
      const select = e.currentTarget as HTMLSelectElement;
      // The select is still the page's focus when the window, not the page, lost the keyboard
      // (to the select's own list, or to another program).
      if (uncommitted.current && document.activeElement !== select) send(select);
    },
  };
}
