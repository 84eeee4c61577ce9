// Routing by the location hash: "#/<view>" names one of the four views.

export type ViewName = 'tray' | 'settings' | 'mappings' | 'account';

const VIEWS: readonly ViewName[] = ['tray', 'settings', 'mappings', 'account'];

/** The view a hash names, or null when it names none (the current view then stays). */
export function viewFromHash(hash: string): ViewName | null {
  const name = hash.startsWith('#/') ? hash.slice(2) : null;
  return VIEWS.find((v) => v === name) ?? null;
}
