// The application commands the native side offers: their argument keys (a plain table that
// scripts/contract.mjs prints for comparison with the native command table) and, per
// command, the argument and reply types the page relies on.
import type {
  AppStatus,
  ContextInfo,
  ContextMapping,
  SafetyAck,
  SafetyStatus,
  SessionInfo,
  UsageLog,
  UserPrefs,
} from './types';

export const COMMAND_ARGS = {
  get_status: [],
  set_manual_override: ['contextType'],
  resume_auto_detect: [],
  set_volume: ['volume'],
  set_carrier_frequency: ['freq'],
  toggle_playback: [],
  detect_context: [],
  get_prefs: [],
  save_pref: ['key', 'value'],
  get_mappings: [],
  save_mapping: ['mapping'],
  delete_mapping: ['id'],
  get_usage_stats: ['days'],
  log_usage: ['log'],
  accept_safety_warning: [],
  is_safety_accepted: [],
  acknowledge_safety: ['readAndUnderstood', 'noListedConditions'],
  get_safety_status: [],
  discomfort_stop: [],
  enable_gamma: [],
  confirm_gamma_warning: [],
  get_session_info: [],
  tick_session: [],
  set_desktop_auth: ['token'],
  clear_desktop_auth: [],
  start_auth_server: ['state'],
  poll_auth_server: [],
  stop_auth_server: [],
  ping_audio: [],
} as const satisfies Record<string, readonly string[]>;

type None = Record<never, never>;

export interface Commands {
  get_status: { args: None; reply: AppStatus };
  set_manual_override: { args: { contextType: string }; reply: string };
  resume_auto_detect: { args: None; reply: string };
  set_volume: { args: { volume: number }; reply: null };
  set_carrier_frequency: { args: { freq: number }; reply: null };
  toggle_playback: { args: None; reply: boolean };
  detect_context: { args: None; reply: ContextInfo };
  get_prefs: { args: None; reply: UserPrefs };
  save_pref: { args: { key: string; value: string }; reply: null };
  get_mappings: { args: None; reply: ContextMapping[] };
  save_mapping: { args: { mapping: ContextMapping }; reply: null };
  delete_mapping: { args: { id: number }; reply: null };
  get_usage_stats: { args: { days: number }; reply: [string, number][] };
  log_usage: { args: { log: UsageLog }; reply: null };
  accept_safety_warning: { args: None; reply: null };
  is_safety_accepted: { args: None; reply: boolean };
  acknowledge_safety: {
    args: { readAndUnderstood: boolean; noListedConditions: boolean };
    reply: SafetyAck;
  };
  get_safety_status: { args: None; reply: SafetyStatus };
  discomfort_stop: { args: None; reply: null };
  enable_gamma: { args: None; reply: null };
  confirm_gamma_warning: { args: None; reply: null };
  get_session_info: { args: None; reply: SessionInfo };
  tick_session: { args: None; reply: SessionInfo };
  set_desktop_auth: { args: { token: string }; reply: null };
  clear_desktop_auth: { args: None; reply: null };
  start_auth_server: { args: { state: string }; reply: number };
  poll_auth_server: { args: None; reply: string | null };
  stop_auth_server: { args: None; reply: null };
  ping_audio: { args: None; reply: string };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];

// Compile-time check that the typed map and the plain table name the same commands and keys.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type TableKeys<C extends keyof typeof COMMAND_ARGS> = (typeof COMMAND_ARGS)[C][number];
type Agreement = { [C in CommandName]: Same<keyof CommandArgs<C>, TableKeys<C>> };
type Assert<T extends true> = T;
export type CommandContractHolds =
  Assert<Agreement[CommandName]> | Assert<Same<CommandName, keyof typeof COMMAND_ARGS>>;
