// The events the screens send each other on the page's window: every name with the shape of
// its detail, in one map. Dispatch and listen only through the helpers below, so a sender
// and its listeners cannot disagree on a name or a detail.
//
// A detail may also arrive from code the compiler never saw (a test driving the page, an
// older build in the same window), so listeners keep checking the fields they act on.
import { useEffect, useRef } from 'react';
import type { Screen } from '../features/shell/screens';
import type { HighlightRule } from '../features/terminal/search/highlightRules';
import type { AdHocSsh, SessionKind, SessionRecord } from '../features/terminal/workspace/records';

export interface SessionSummary {
  id: string;
  displayName: string;
  host?: string;
  kind: SessionKind;
}

export interface TabSummary {
  id: string;
  title: string;
  active: boolean;
  activeSessionId?: string | null;
  kind?: SessionKind;
  displayName?: string;
  hostId?: string;
  host?: string;
  port?: number;
  username?: string;
}

/** What to do with an ad-hoc connection once its tab is open. */
export interface SaveOptions {
  save?: boolean;
  saveAs?: string;
  updateOnSave?: boolean;
}

export interface WindowEvents {
  // The host inventory changed in the core: reload it.
  'calvex:refresh-hosts': undefined;

  // Opening sessions: the shell shows the terminal screen, the workspace opens the tab.
  'open-terminal-with-host': { hostId: string };
  'open-terminal-with-ssh': { ssh: AdHocSsh; connectionMode?: string; mergeHostId?: string; title?: string; saveOptions?: SaveOptions };
  'open-terminal-with-telnet': { telnet: { host: string; port?: number; username?: string }; title?: string };
  'calvex:open-local-terminal': { command?: string; shell?: string; shellArgs?: string[] | string; title?: string };
  'calvex:open-ssh-clone-terminal': { sourceSessionId: string; command?: string; title?: string };
  'calvex:batch-execute': { hostIds: string[]; command: string };
  'calvex:send-to-terminal': { sessionId: string; command: string };

  // The workspace's tabs and sessions, asked for and announced.
  'calvex:request-terminal-sessions': undefined;
  'calvex:terminal-sessions-update': { sessions: SessionSummary[] };
  'calvex:request-terminal-tabs': undefined;
  'calvex:terminal-tabs-changed': { tabs: TabSummary[]; activeTabId: string | null };
  'calvex:select-terminal-tab': { tabId: string };
  /** A workspace shortcut (TAB_NEW, PANE_CLOSE, …) pressed outside the workspace's own keys. */
  'calvex-action': { action: string };

  // One session's pane and the workspace around it.
  'calvex:reconnect': { sessionId: string; session?: SessionRecord };
  'calvex:ssh-reconnected': { sessionId: string };
  /** An SSH pane's shell came up (first prompt or output after login). */
  'calvex:ssh-ready': { sessionId: string };
  'calvex:toggle-recording': { sessionId: string };
  'calvex:recording-started': { sessionId: string };
  'calvex:recording-saved': { sessionId: string; reason?: string };
  'calvex:terminal-force-fit': { sessionIds: string[]; reason?: string };
  'calvex:open-tunnels': { sessionId: string };
  'calvex:open-history': { sessionId: string };
  /** A ZMODEM upload into the session ended well: its file browser lists the folder again. */
  'calvex:zmodem-upload-complete': { sessionId: string; mode: 'upload'; filesCount: number };
  /** The user rejected the server key a session's connection met: the connection is over. */
  'calvex:hostkey-rejected': { sessionId: string };
  'calvex:highlight-rules-changed': { rules: HighlightRule[] };
  'calvex:rainbow-brackets-changed': { enabled: boolean };
  'calvex:ai-analyze': { selectedText: string };
  'calvex:toggle-immersive': undefined;

  // Screens asked for by other screens.
  'calvex:goto-tab': { tab: Screen };
  'calvex:open-snippets': undefined;
  'calvex:open-snippet': { groupId?: string | null; snippetId?: string | null };
  'calvex:open-note': { groupId?: string | null; noteId?: string | null };
  /** Any screen asks; the shell shows the host list and hands it `calvex:edit-host-internal`. */
  'calvex:edit-host': { hostId?: string };
  'calvex:edit-host-internal': { hostId?: string };
  'calvex:navigate-settings': { tab?: string; focusText?: string; terminalSection?: string };
  'calvex:settings-switch-tab': { tab: string; focusText?: string; terminalSection?: string };
  'calvex:cloud-sync-action': { action?: string; [key: string]: unknown };
  'calvex:cloud-sync-action-internal': { action?: string; [key: string]: unknown };
  'calvex:toggle-quick-open': undefined;
  'calvex:open-quick-open': { query?: string } | undefined;
  'calvex:sql-manager-action': { action: string };
  /** The command-line switch of the Terminal settings changed. */
  'calvex:cli-setting-changed': { enabled: boolean };
  /** The SFTP settings' double-click action changed ("builtin" or "external"). */
  'calvex:sftp-double-click-action': string;
}

export type WindowEventName = keyof WindowEvents;
export type WindowEventDetail<K extends WindowEventName> = WindowEvents[K];
/** The detail argument: none for events without one. */
export type DetailArgs<K extends WindowEventName> = WindowEvents[K] extends undefined ? [] : [detail: WindowEvents[K]];
export type WindowEventHandler<K extends WindowEventName> = (detail: WindowEvents[K]) => void;

export function dispatchWindowEvent<K extends WindowEventName>(name: K, ...detail: DetailArgs<K>): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

/** Listens until the returned function is called. An event sent without a detail hands `{}`. */
export function listenWindowEvent<K extends WindowEventName>(name: K, handler: WindowEventHandler<K>): () => void {
  const listener = (event: Event) => handler(((event as CustomEvent).detail ?? {}) as WindowEvents[K]);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** Each event of `handlers` goes to its handler while the component is mounted; the latest handlers are used. */
export type WindowEventHandlers = { [K in WindowEventName]?: WindowEventHandler<K> };

export function listenWindowEvents(handlers: () => WindowEventHandlers, names: WindowEventName[]): () => void {
  const offs = names.map((name) =>
    listenWindowEvent(name, (detail) => (handlers()[name] as ((d: typeof detail) => void) | undefined)?.(detail)),
  );
  return () => offs.forEach((off) => off());
}

export function useWindowEvents(handlers: WindowEventHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  const names = Object.keys(handlers).sort().join('\n');
  useEffect(() => listenWindowEvents(() => latest.current, names.split('\n').filter(Boolean) as WindowEventName[]), [names]);
}

export function useWindowEvent<K extends WindowEventName>(name: K, handler: WindowEventHandler<K>): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listenWindowEvent(name, (detail) => latest.current(detail)), [name]);
}
