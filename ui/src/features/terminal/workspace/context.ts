// What the workspace hands to every pane without passing it down each level.
import { createContext, useContext } from 'react';
import type { BroadcastGroup } from '../broadcast/broadcast';
import type { HighlightRule } from '../search/highlightRules';
import type { HostLike, SessionRecord } from './records';

export interface PaneServices {
  hosts: HostLike[];
  sessions: Record<string, SessionRecord>;
  broadcastEnabled: boolean;
  broadcastGroups: ReadonlyMap<string, BroadcastGroup>;
  setBroadcastGroup(sessionId: string, group: BroadcastGroup): void;
  broadcastTargets(sessionId: string): string[];
  /** Whether the terminal screen is shown; its panes keep no renderer resources while it is not. */
  screenVisible?: boolean;
  rules: HighlightRule[];
  rainbow: boolean;
  closePane(tabId: string, sessionId: string, viaButton: boolean): void;
  focusPane(tabId: string, sessionId: string): void;
  resizeSplit(tabId: string, splitId: string, percentage: number): void;
  splitDone(tabId: string): void;
  confirmBroadcast(reason: 'danger' | 'multiline', count: number): Promise<boolean>;
  askOverwrite(name: string): Promise<{ action: 'overwrite' | 'skip' | 'cancel'; applyToAll: boolean }>;
  openSnippetMenu(sessionId: string, x: number, y: number, onClosed: () => void): void;
  updateHost(hostId: string, changes: Record<string, unknown>): void;
  /** Changes fields of a session's record, so a saved workspace keeps them. */
  updateSession(sessionId: string, changes: Partial<SessionRecord>): void;
  /** Renders an authentication dialog for a pane; registered by the authentication screens. */
  renderAuthDialog?: AuthDialogRenderer;
}

export type AuthDialogRenderer = (
  request: import('../pane/authPrompts').AuthDialogRequest,
  done: (outcome?: 'answered' | 'cancelled') => void,
) => React.ReactNode;

export const PaneServicesContext = createContext<PaneServices | null>(null);

export function usePaneServices(): PaneServices {
  const value = useContext(PaneServicesContext);
  if (!value) throw new Error('usePaneServices outside the terminal workspace');
  return value;
}

let authRenderer: AuthDialogRenderer | undefined;

/** The authentication screens put their dialogs here; panes show them when a prompt comes. */
export function registerAuthDialogs(renderer: AuthDialogRenderer | undefined): void {
  authRenderer = renderer;
}

export function authDialogRenderer(): AuthDialogRenderer | undefined {
  return authRenderer;
}
