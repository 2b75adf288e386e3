// The workspace's state changes as pure functions: each returns the new state, the sessions
// it ended (the caller kills them natively) and a notice to show, if any.
import { batchTree, firstLeaf, leaf, leaves, removeLeaf, setSplitPercentage, splitLeaf, type SplitNode } from './paneTree';
import { newLocalRecord, newTabId, uniqueTabTitle, type SessionRecord } from './records';
import type { TabRecord } from './savedWorkspace';
import { tw } from '../../../i18n/twins';

export interface WorkspaceState {
  tabs: TabRecord[];
  sessions: Record<string, SessionRecord>;
  activeTabId: string;
}

export interface Change {
  state: WorkspaceState;
  killed: string[];
  notice?: string;
}

export const SPLIT_LIMIT_NOTICE = '已达到最大分屏数量（横向 4，竖向 4）';

export const emptyWorkspace = (): WorkspaceState => ({ tabs: [], sessions: {}, activeTabId: '' });

function withoutSessions(sessions: Record<string, SessionRecord>, ids: string[]): Record<string, SessionRecord> {
  const next = { ...sessions };
  for (const id of ids) delete next[id];
  return next;
}

export function activeTab(state: WorkspaceState): TabRecord | undefined {
  return state.tabs.find((t) => t.id === state.activeTabId);
}

export function activeSession(state: WorkspaceState): SessionRecord | undefined {
  const tab = activeTab(state);
  return tab?.activeSessionId ? state.sessions[tab.activeSessionId] : undefined;
}

export function openTab(state: WorkspaceState, record: SessionRecord, title = 'New Tab'): Change {
  const tab: TabRecord = { id: newTabId(), title, rootNode: leaf(record.id), activeSessionId: record.id };
  return { state: { tabs: [...state.tabs, tab], sessions: { ...state.sessions, [record.id]: record }, activeTabId: tab.id }, killed: [] };
}

function removeTabs(state: WorkspaceState, remove: (tab: TabRecord, index: number) => boolean, keepActive?: string): Change {
  const gone = state.tabs.filter(remove);
  const killed = gone.flatMap((t) => leaves(t.rootNode));
  const tabs = state.tabs.filter((t, i) => !remove(t, i));
  let activeTabId = state.activeTabId;
  if (!tabs.some((t) => t.id === activeTabId)) activeTabId = keepActive && tabs.some((t) => t.id === keepActive) ? keepActive : (tabs[0]?.id ?? '');
  return { state: { tabs, sessions: withoutSessions(state.sessions, killed), activeTabId }, killed };
}

export function closeTab(state: WorkspaceState, tabId: string): Change {
  return removeTabs(state, (t) => t.id === tabId);
}

export function closeTabsRight(state: WorkspaceState, tabId: string): Change {
  const at = state.tabs.findIndex((t) => t.id === tabId);
  return at < 0 ? { state, killed: [] } : removeTabs(state, (_t, i) => i > at);
}

export function closeTabsLeft(state: WorkspaceState, tabId: string): Change {
  const at = state.tabs.findIndex((t) => t.id === tabId);
  return at < 0 ? { state, killed: [] } : removeTabs(state, (_t, i) => i < at, tabId);
}

export function closeOtherTabs(state: WorkspaceState, tabId: string): Change {
  const change = removeTabs(state, (t) => t.id !== tabId);
  return { ...change, state: { ...change.state, activeTabId: tabId } };
}

export function closeAllTabs(state: WorkspaceState): Change {
  return removeTabs(state, () => true);
}

/**
 * Closes one pane. The tab's only pane: the tab goes when others remain, else the pane
 * becomes a fresh local terminal. Otherwise its split collapses to the sibling.
 */
export function closePane(state: WorkspaceState, tabId: string, sessionId: string, retitle = false): Change {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab || !leaves(tab.rootNode).includes(sessionId)) return { state, killed: [] };
  const rest = removeLeaf(tab.rootNode, sessionId);
  if (!rest) {
    if (state.tabs.length > 1) return closeTab(state, tabId);
    const fresh = newLocalRecord('Reset Session...');
    const tabs = state.tabs.map((t) => (t.id === tabId ? { ...t, rootNode: leaf(fresh.id), activeSessionId: fresh.id } : t));
    return { state: { ...state, tabs, sessions: { ...withoutSessions(state.sessions, [sessionId]), [fresh.id]: fresh } }, killed: [sessionId] };
  }
  const first = firstLeaf(rest)!;
  const sessions = withoutSessions(state.sessions, [sessionId]);
  let title = tab.title;
  if (retitle) {
    const s = sessions[first];
    const kind = (s?.kind === 'LocalPty' ? 'LOCAL' : s?.kind ?? 'SSH').toUpperCase();
    title = s?.displayName ? `${kind} · ${s.displayName}` : tab.title;
  }
  const tabs = state.tabs.map((t) => (t.id === tabId ? { ...t, title, rootNode: rest, activeSessionId: first } : t));
  return { state: { ...state, tabs, sessions }, killed: [sessionId] };
}

/** Splits the active pane of a tab; refused at the limits, changing nothing. */
export function splitPane(state: WorkspaceState, tabId: string, direction: SplitNode['direction'], record: SessionRecord): Change {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab || !tab.activeSessionId) return { state, killed: [] };
  const tree = splitLeaf(tab.rootNode, tab.activeSessionId, record.id, direction);
  if (!tree) return { state, killed: [], notice: tw(SPLIT_LIMIT_NOTICE) };
  const tabs = state.tabs.map((t) => (t.id === tabId ? { ...t, rootNode: tree, activeSessionId: record.id } : t));
  return { state: { ...state, tabs, sessions: { ...state.sessions, [record.id]: record } }, killed: [] };
}

/** A grid of one pane per host replaces the current tab's panes (or fills a new tab). */
export function batchSplit(state: WorkspaceState, records: SessionRecord[]): Change {
  const tree = batchTree(records.map((r) => r.id));
  if (!tree) return { state, killed: [] };
  const added = Object.fromEntries(records.map((r) => [r.id, r]));
  const tab = activeTab(state);
  const notice = tw('已创建 {{count}} 个分屏', { count: records.length });
  if (!tab) {
    const fresh: TabRecord = { id: newTabId(), title: '终端 1', rootNode: tree, activeSessionId: records[0].id };
    return { state: { tabs: [...state.tabs, fresh], sessions: { ...state.sessions, ...added }, activeTabId: fresh.id }, killed: [], notice };
  }
  const killed = leaves(tab.rootNode);
  const tabs = state.tabs.map((t) => (t.id === tab.id ? { ...t, rootNode: tree, activeSessionId: records[0].id } : t));
  return { state: { ...state, tabs, sessions: { ...withoutSessions(state.sessions, killed), ...added } }, killed, notice };
}

export function renameTab(state: WorkspaceState, tabId: string, name: string): WorkspaceState {
  const trimmed = name.trim();
  if (!trimmed) return state;
  const taken = state.tabs.filter((t) => t.id !== tabId).map((t) => t.title);
  const title = uniqueTabTitle(trimmed, taken);
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, title } : t)) };
}

export function moveTab(state: WorkspaceState, fromId: string, toId: string): WorkspaceState {
  const from = state.tabs.findIndex((t) => t.id === fromId);
  const to = state.tabs.findIndex((t) => t.id === toId);
  if (from < 0 || to < 0 || from === to) return state;
  const tabs = [...state.tabs];
  const [tab] = tabs.splice(from, 1);
  tabs.splice(to, 0, tab);
  return { ...state, tabs };
}

/** The neighbouring tab; stops at the ends. */
export function stepTab(state: WorkspaceState, delta: 1 | -1): WorkspaceState {
  const at = state.tabs.findIndex((t) => t.id === state.activeTabId);
  const next = state.tabs[Math.min(state.tabs.length - 1, Math.max(0, at + delta))];
  return next ? { ...state, activeTabId: next.id } : state;
}

export function focusPane(state: WorkspaceState, tabId: string, sessionId: string): WorkspaceState {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab || tab.activeSessionId === sessionId) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, activeSessionId: sessionId } : t)) };
}

export function resizeSplit(state: WorkspaceState, tabId: string, splitId: string, percentage: number): WorkspaceState {
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, rootNode: setSplitPercentage(t.rootNode, splitId, percentage) } : t)) };
}

/** The tab's panes become one new session with the old active session's fields. */
export function replaceTabSession(state: WorkspaceState, tabId: string, record: SessionRecord): Change {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab) return { state, killed: [] };
  const killed = leaves(tab.rootNode);
  const tabs = state.tabs.map((t) => (t.id === tabId ? { ...t, rootNode: leaf(record.id), activeSessionId: record.id } : t));
  return { state: { ...state, tabs, sessions: { ...withoutSessions(state.sessions, killed), [record.id]: record } }, killed };
}

export function updateSession(state: WorkspaceState, id: string, changes: Partial<SessionRecord>): WorkspaceState {
  const s = state.sessions[id];
  return s ? { ...state, sessions: { ...state.sessions, [id]: { ...s, ...changes } } } : state;
}
