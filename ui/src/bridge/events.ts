// Events the native side pushes to the page, with their payloads.

export interface Events {
  'break-required': null;
  'tray-toggle': null;
  'override-context': string;
  'discomfort-stop': null;
  navigate: string;
}

export type EventName = keyof Events;
