// Joining style classes so that a caller's extra classes win over a component's own where
// both set the same property (a later class of one group replaces the earlier one).

// Utilities whose prefix is followed either by a width (or size) or by a colour: `ring-2` and
// `ring-trance-500` set different properties and must both survive.
const WIDTH_OR_COLOUR = [
  'ring-offset',
  'inset-ring',
  'inset-shadow',
  'ring',
  'outline',
  'shadow',
  'divide-x',
  'divide-y',
  'decoration',
  'stroke',
];

const LENGTH = /^(\d+(\.\d+)?|px|\[[\d.]+(px|rem|em)?\])$/;
const LINE_STYLE = /^(solid|dashed|dotted|double|none|hidden|inset)$/;
const SHADOW_SIZE = /^(2xs|xs|sm|md|lg|xl|2xl|none|inner)$/;

function widthOrColour(prefix: string, rest: string): string {
  if (rest === '' || LENGTH.test(rest)) return `${prefix}-width`;
  if (prefix.endsWith('shadow') && SHADOW_SIZE.test(rest)) return `${prefix}-size`;
  if (LINE_STYLE.test(rest)) return `${prefix}-style`;
  return `${prefix}-colour`;
}

function group(cls: string): string {
  const cut = cls.lastIndexOf(':');
  const variant = cls.slice(0, cut + 1);
  const base = cls.slice(cut + 1);
  const positive = base.replace(/^-/, '');
  let g: string;
  const split = WIDTH_OR_COLOUR.find((p) => positive === p || positive.startsWith(`${p}-`));
  if (positive.startsWith('outline-offset')) {
    g = 'outline-offset';
  } else if (split) {
    g = widthOrColour(split, positive.slice(split.length + 1));
  } else if (base.startsWith('text-')) {
    g = /^text-(xs|sm|base|lg|\d*xl|\[\d)/.test(base) ? 'text-size' : 'text-color';
  } else if (base.startsWith('font-')) {
    g = /^font-(mono|sans|serif)$/.test(base) ? 'font-family' : 'font-weight';
  } else if (base === 'border' || /^border-\d/.test(base)) {
    g = 'border-width';
  } else if (/^border-[xytrbl](-|$)/.test(base)) {
    g = base.replace(/-\d+$/, '');
  } else if (base.startsWith('border-') && LINE_STYLE.test(base.slice(7))) {
    g = 'border-style';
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
