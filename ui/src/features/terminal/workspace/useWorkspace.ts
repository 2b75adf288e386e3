// The workspace's state with the side effects of its changes: sessions that leave are
// killed natively (their recordings saved first), the tab list is announced on the event
// bus and saved for the next start.
import { useCallback, useEffect, useRef, useState } from 'react';
import { warn } from '../../../lib/logger';
import { dispatchWindowEvent } from '../../../lib/windowEvents';
import { readStorage, writeStorage } from '../../../store/util';
import { sessionCache } from '../cache/sessionCache';
import { terminalBridge } from '../lib/bridge';
import { rememberedPaths } from '../../filemanager/useSftpDirectory';
import { forgetPaneSession } from '../pane/paneController';
import { dropRecorder, recorderFor } from '../recording/recording';
import { saveRecording } from '../recording/recordingStore';
import { leaves } from './paneTree';
import { displayNameOf, type HostLike, type SessionLogDefaults, type SessionRecord } from './records';
import { SAVED_WORKSPACE_KEY, readWorkspace, restoreSession, writeWorkspace } from './savedWorkspace';
import { emptyWorkspace, type Change, type WorkspaceState } from './operations';

export const RESTORE_WAIT_MS = 1_500;

let killSeq = 0;

/** Everything the page keeps per session, dropped once the session is closed. */
export function forgetSession(id: string): void {
  sessionCache.forget(id);
  forgetPaneSession(id);
  dropRecorder(id);
  rememberedPaths.delete(id);
}

/** Stops and saves a session's recording, kills it natively and forgets what the page kept of it. */
export async function killSession(id: string, source: string): Promise<void> {
  const recorder = recorderFor(id);
  if (recorder.isRecording()) {
    dispatchWindowEvent('calvex:recording-saved', { sessionId: id, reason: source });
    const recording = recorder.stop();
    if (recording && recording.events.length) saveRecording(recording).catch(() => warn('[terminal] recording save failed', id));
  }
  await terminalBridge()
    .invoke('session_kill', { id, debugSource: source, debugSeq: ++killSeq })
    .catch((error) => warn('[terminal] session_kill failed', id, error));
  forgetSession(id);
}

export interface WorkspaceHook {
  state: WorkspaceState;
  stateRef: React.MutableRefObject<WorkspaceState>;
  apply(change: Change | WorkspaceState, source?: string): string | undefined;
  restored: boolean;
}

export function useWorkspace(hosts: HostLike[], restoreTabs: boolean, logDefaults: SessionLogDefaults): WorkspaceHook {
  const [state, setState] = useState<WorkspaceState>(emptyWorkspace);
  const stateRef = useRef(state);
  const [restored, setRestored] = useState(false);
  const hostsRef = useRef(hosts);
  hostsRef.current = hosts;

  const apply = useCallback((change: Change | WorkspaceState, source = 'Terminal:workspace') => {
    const isChange = 'killed' in change;
    const next = isChange ? change.state : change;
    stateRef.current = next;
    setState(next);
    if (isChange) for (const id of change.killed) void killSession(id, source);
    return isChange ? change.notice : undefined;
  }, []);

  // Restore once, at the first mount.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (!restoreTabs) {
      writeStorage(SAVED_WORKSPACE_KEY, null);
      setRestored(true);
      return;
    }
    const saved = readWorkspace(readStorage(SAVED_WORKSPACE_KEY));
    if (!saved) {
      writeStorage(SAVED_WORKSPACE_KEY, null);
      setRestored(true);
      return;
    }
    const needsHosts = Object.values(saved.sessions).some((s) => typeof s.hostId === 'string');
    const run = () => {
      if (stateRef.current.tabs.length > 0 || Object.keys(stateRef.current.sessions).length > 0) {
        setRestored(true);
        return;
      }
      const sessions: Record<string, SessionRecord> = {};
      for (const [id, s] of Object.entries(saved.sessions)) sessions[id] = restoreSession(s, hostsRef.current, logDefaults);
      const tabs = saved.tabs.filter((tab) => leaves(tab.rootNode).every((id) => sessions[id]));
      if (tabs.length === 0) writeStorage(SAVED_WORKSPACE_KEY, null);
      else {
        const next = { tabs, sessions, activeTabId: tabs.some((t) => t.id === saved.activeTabId) ? saved.activeTabId : tabs[0].id };
        stateRef.current = next;
        setState(next);
      }
      setRestored(true);
    };
    if (needsHosts && hostsRef.current.length === 0) setTimeout(run, RESTORE_WAIT_MS);
    else run();
    // Restore reads the settings of the first mount only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Every change after the restore rewrites the saved state.
  useEffect(() => {
    if (!restored) return;
    if (!restoreTabs) return writeStorage(SAVED_WORKSPACE_KEY, null);
    const saved = writeWorkspace(state.tabs, state.sessions, state.activeTabId);
    writeStorage(SAVED_WORKSPACE_KEY, saved ? JSON.stringify(saved) : null);
  }, [state, restored, restoreTabs]);

  // The tab list and the session list go out on the event bus.
  useEffect(() => {
    const sessions = Object.values(state.sessions).map((s) => ({ id: s.id, displayName: s.displayName || s.host || s.id, host: s.host, kind: s.kind }));
    dispatchWindowEvent('calvex:terminal-sessions-update', { sessions });
  }, [state.sessions]);
  useEffect(() => {
    const tabs = state.tabs.map((tab) => {
      const s = tab.activeSessionId ? state.sessions[tab.activeSessionId] : undefined;
      return {
        id: tab.id,
        title: tab.title,
        active: tab.id === state.activeTabId,
        activeSessionId: tab.activeSessionId,
        kind: s?.kind,
        displayName: s ? displayNameOf(s, hostsRef.current, 'Local Terminal') : undefined,
        hostId: s?.hostId,
        host: s?.host,
        port: s?.port,
        username: s?.username,
      };
    });
    dispatchWindowEvent('calvex:terminal-tabs-changed', { tabs, activeTabId: state.activeTabId });
  }, [state]);

  return { state, stateRef, apply, restored };
}
