// Counts how often a component is diffed, for tests that an unchanged update renders nothing.
// Counting at the diff (not only at the render function) also catches an update that was
// scheduled and then bailed out.
import { options, type ComponentType, type VNode } from 'preact';

export interface RenderCount {
  readonly count: number;
  stop(): void;
}

export function countRenders(component: ComponentType<never>): RenderCount {
  let count = 0;
  const previous = options.diffed;
  options.diffed = (vnode: VNode) => {
    if (vnode.type === component) count++;
    previous?.(vnode);
  };
  return {
    get count() {
      return count;
    },
    stop() {
      options.diffed = previous;
    },
  };
}
