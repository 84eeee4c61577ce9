// Joining style classes so that a caller's extra classes win over a component's own where
// both set the same property (a later class of one group replaces the earlier one).

function group(cls: string): string {
  const cut = cls.lastIndexOf(':');
  const variant = cls.slice(0, cut + 1);
  const base = cls.slice(cut + 1);
  let g: string;
  if (base.startsWith('text-')) {
    g = /^text-(xs|sm|base|lg|\d*xl|\[\d)/.test(base) ? 'text-size' : 'text-color';
  } else if (base.startsWith('font-')) {
    g = /^font-(mono|sans|serif)$/.test(base) ? 'font-family' : 'font-weight';
  } else if (base === 'border' || /^border-\d/.test(base)) {
    g = 'border-width';
  } else if (/^border-[xytrbl](-|$)/.test(base)) {
    g = base.replace(/-\d+$/, '');
  } else if (base.startsWith('border-')) {
    g = 'border-color';
  } else if (/^flex-(row|col)/.test(base)) {
    g = 'flex-direction';
  } else if (/^(flex|inline-flex|block|inline-block|hidden|grid)$/.test(base)) {
    g = 'display';
  } else {
    const dash = base.indexOf('-', base.startsWith('-') ? 1 : 0);
    g = dash > 0 ? base.slice(0, dash) : base;
  }
  return variant + g;
}

/** Joins class lists; for each group only the last class given is kept. */
export function cx(...lists: (string | false | null | undefined)[]): string {
  const byGroup = new Map<string, string>();
  for (const list of lists) {
    if (!list) continue;
    for (const cls of list.split(/\s+/)) {
      if (!cls) continue;
      const g = group(cls);
      byGroup.delete(g);
      byGroup.set(g, cls);
    }
  }
  return [...byGroup.values()].join(' ');
}
