// The saved workspace: tabs, pane trees and the non-secret fields of their sessions, kept in
// browser storage and reopened at the next start. A command the user asked a pane to run
// once (`autoExec`) is never kept: restored panes reconnect and run nothing by themselves.
import { leaves, pruneTree, withinLimits, type PaneNode } from './paneTree';
import { SESSION_KINDS, recordFromHost, systemMessage, type HostLike, type SessionKind, type SessionLogDefaults, type SessionRecord } from './records';

export const SAVED_WORKSPACE_KEY = 'marvolt_terminal_state_v1';
export const MAX_SAVED_TABS = 64;

export interface TabRecord {
  id: string;
  title: string;
  rootNode: PaneNode;
  activeSessionId: string | null;
}

export interface SavedSession {
  id: string;
  kind: SessionKind;
  [key: string]: unknown;
}

export interface SavedWorkspace {
  version: 1;
  activeTabId: string;
  tabs: TabRecord[];
  sessions: Record<string, SavedSession>;
  savedAt: number;
}

export const TERMINAL_ENCODINGS = ['UTF-8', 'GBK', 'GB2312', 'GB18030', 'BIG5', 'EUC-JP', 'Shift_JIS', 'EUC-KR', 'ISO-8859-1'] as const;
const AUTH_METHODS = ['PASSWORD', 'KEY', 'INTERACTIVE', 'KEY_MFA', 'PASSWORD_MFA', 'PASSWORD_MFA_COMBINED', 'NONE'];

type Check = (value: unknown) => boolean;
const text: Check = (v) => typeof v === 'string' && v !== '';
const num: Check = (v) => typeof v === 'number' && Number.isFinite(v);
const flag: Check = (v) => typeof v === 'boolean';
const oneOf = (list: readonly string[]): Check => (v) => typeof v === 'string' && list.includes(v);
const textOrNull: Check = (v) => v === null || text(v);
const textList: Check = (v) => Array.isArray(v) && v.length <= 64 && v.every(text);

// The saved fields, in their order; secrets, the jump-host list, clone fields and autoExec are absent.
const FIELDS: Array<[string, Check]> = [
  ['displayName', text],
  ['localCwd', text],
  ['localShell', text],
  ['localShellArgs', text],
  ['hostId', text],
  ['host', text],
  ['port', num],
  ['username', text],
  ['authMethod', oneOf(AUTH_METHODS)],
  ['remoteShell', text],
  ['proxyEnabled', flag],
  ['proxyHost', text],
  ['proxyPort', num],
  ['proxyUsername', text],
  ['jumpHostEnabled', flag],
  ['jumpHostIds', textList],
  ['keepaliveEnabled', flag],
  ['keepaliveIntervalSecs', num],
  ['keepaliveMaxCount', num],
  ['timeoutConnectSecs', num],
  ['timeoutAuthSecs', num],
  ['sessionLogMode', oneOf(['disabled', 'printable', 'all'])],
  ['sessionLogDir', textOrNull],
  ['sessionLogAutoFilename', flag],
  ['localCmdPreConnect', textOrNull],
  ['localCmdPostConnect', textOrNull],
  ['localCmdPreDisconnect', textOrNull],
  ['x11ForwardEnabled', flag],
  ['x11ForwardTrusted', flag],
  ['encoding', oneOf(TERMINAL_ENCODINGS)],
  ['backspaceSequence', oneOf(['DEL', 'BS'])],
  ['telnetLineEnding', oneOf(['CR', 'CRLF', 'LF'])],
  ['vncHost', text],
  ['vncPort', num],
  ['serialPortName', text],
  ['serialBaudRate', num],
  ['serialDataBits', oneOf(['5', '6', '7', '8'])],
  ['serialStopBits', oneOf(['1', '2'])],
  ['serialParity', oneOf(['None', 'Odd', 'Even'])],
  ['serialFlowControl', oneOf(['None', 'Software', 'Hardware'])],
  ['serialDtr', flag],
  ['serialRts', flag],
];

const MAX_TEXT = 4096;

export function toSavedSession(record: Partial<SessionRecord> & { id: string; kind: SessionKind }): SavedSession {
  const out: SavedSession = { id: record.id, kind: record.kind };
  const source = record as Record<string, unknown>;
  for (const [key, valid] of FIELDS) {
    const value = source[key];
    if (value === undefined || !valid(value)) continue;
    if (typeof value === 'string' && value.length > MAX_TEXT) continue;
    out[key] = Array.isArray(value) ? [...value] : value;
  }
  return out;
}

function pruneTabs(tabs: unknown[], exists: (id: string) => boolean): TabRecord[] {
  const out: TabRecord[] = [];
  for (const raw of tabs) {
    if (out.length >= MAX_SAVED_TABS) break;
    if (!raw || typeof raw !== 'object') continue;
    const tab = raw as Record<string, unknown>;
    if (!text(tab.id)) continue;
    const root = pruneTree(tab.rootNode, exists);
    if (!root || !withinLimits(root)) continue;
    const ids = leaves(root);
    const active = typeof tab.activeSessionId === 'string' && ids.includes(tab.activeSessionId) ? tab.activeSessionId : ids[0];
    out.push({ id: tab.id as string, title: text(tab.title) ? (tab.title as string).slice(0, 256) : 'Terminal', rootNode: root, activeSessionId: active });
  }
  return out;
}

/** The stored object for a workspace state; null when no tab remains (the key is removed). */
export function writeWorkspace(
  tabs: TabRecord[],
  sessions: Record<string, SessionRecord> | Map<string, SessionRecord>,
  activeTabId: string,
  now = Date.now(),
): SavedWorkspace | null {
  const get = (id: string) => (sessions instanceof Map ? sessions.get(id) : sessions[id]);
  const kept = pruneTabs(tabs, (id) => get(id) !== undefined);
  if (kept.length === 0) return null;
  const saved: Record<string, SavedSession> = {};
  for (const tab of kept) for (const id of leaves(tab.rootNode)) saved[id] = toSavedSession(get(id)!);
  return {
    version: 1,
    activeTabId: kept.some((t) => t.id === activeTabId) ? activeTabId : kept[0].id,
    tabs: kept,
    sessions: saved,
    savedAt: now,
  };
}

/** The stored text read and validated; null when there is nothing usable. */
export function readWorkspace(stored: string | null, now = Date.now()): SavedWorkspace | null {
  if (!stored) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== 1 || !Array.isArray(v.tabs) || !v.sessions || typeof v.sessions !== 'object' || Array.isArray(v.sessions)) return null;
  const sessions: Record<string, SavedSession> = {};
  let count = 0;
  for (const [key, raw] of Object.entries(v.sessions as Record<string, unknown>)) {
    if (count >= MAX_SAVED_TABS * 16) break;
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) continue;
    const s = raw as Record<string, unknown>;
    if (!text(s.id) || s.id !== key || !oneOf(SESSION_KINDS)(s.kind)) continue;
    sessions[key] = toSavedSession(s as unknown as SessionRecord);
    count++;
  }
  const tabs = pruneTabs(v.tabs, (id) => Object.prototype.hasOwnProperty.call(sessions, id));
  if (tabs.length === 0) return null;
  const referenced: Record<string, SavedSession> = {};
  for (const tab of tabs) for (const id of leaves(tab.rootNode)) referenced[id] = sessions[id];
  return {
    version: 1,
    activeTabId: typeof v.activeTabId === 'string' && tabs.some((t) => t.id === v.activeTabId) ? v.activeTabId : tabs[0].id,
    tabs,
    sessions: referenced,
    savedAt: num(v.savedAt) ? (v.savedAt as number) : now,
  };
}

/**
 * A saved session made a live record again: rebuilt from its saved host when that host still
 * exists (the saved user name and remote shell kept; the saved encoding and backspace
 * sequence only where the host has none), else taken as saved, without secrets.
 */
export function restoreSession(saved: SavedSession, hosts: HostLike[], logDefaults: SessionLogDefaults | undefined): SessionRecord {
  const name = (saved.displayName as string | undefined) ?? (saved.host as string | undefined) ?? (saved.serialPortName as string | undefined) ?? saved.kind;
  const message = `Restoring ${name} from previous window...`;
  const host = typeof saved.hostId === 'string' ? hosts.find((h) => h.id === saved.hostId) : undefined;
  if (!host) return { ...(saved as unknown as SessionRecord), history: systemMessage(message), currentInput: '' };
  const rebuilt = recordFromHost(host, hosts, logDefaults, message, saved.id);
  if (typeof saved.username === 'string') rebuilt.username = saved.username;
  if (typeof saved.remoteShell === 'string') rebuilt.remoteShell = saved.remoteShell;
  if (!host.encoding && typeof saved.encoding === 'string') rebuilt.encoding = saved.encoding;
  if (!host.backspaceSequence && typeof saved.backspaceSequence === 'string') rebuilt.backspaceSequence = saved.backspaceSequence;
  if (typeof saved.displayName === 'string') rebuilt.displayName = saved.displayName;
  if (saved.kind === 'LocalPty') return { ...(saved as unknown as SessionRecord), history: systemMessage(message), currentInput: '' };
  return rebuilt;
}
