// The terminal screen: tabs of split panes, the header and toolbar around them, the page's
// terminal requests on the window event bus, and the dialogs of the workspace tools.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog, Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import type { Snippet } from '../../models/records';
import { useGlobalStore } from '../../store/GlobalProvider';
import { dispatchWindowEvent, useWindowEvents, type SaveOptions, type WindowEvents } from '../../lib/windowEvents';
import { broadcastCapable, broadcastTargets, groupOf, pruneGroups, type BroadcastGroup } from './broadcast/broadcast';
import { sessionCache } from './cache/sessionCache';
import { BatchExecDialog, ExecuteSnippetDialog, SnippetMenu, UsernamePrompt, runSnippetDirectly } from './dialogs/ExecDialogs';
import { SplitPicker, type SplitTarget } from './dialogs/SplitPicker';
import { HighlightEditor, HistoryPanel } from './dialogs/ToolDialogs';
import { TunnelModal } from '../tunnels/TunnelModal';
import { commandHistory } from './history/commandHistory';
import { terminalBridge } from './lib/bridge';
import { writeClipboardText } from './lib/files';
import { browserPlatform } from './pane/sessionArgs';
import { shellEstablished } from './pane/paneController';
import { isRecordingSession } from './recording/recording';
import { RAINBOW_KEY, loadRules, saveRules, type HighlightRule } from './search/highlightRules';
import { shortcutText } from './settings/terminalShortcuts';
import './texts';
import './terminal.css';
import { PaneServicesContext, type PaneServices } from './workspace/context';
import { EmptyWorkspace, WorkspaceHeader, WorkspaceToolbar, type TabMenuActions } from './workspace/Header';
import * as ops from './workspace/operations';
import { leaves } from './workspace/paneTree';
import {
  adHocRecord,
  matchSavedHost,
  mergeSecrets,
  newLocalRecord,
  newSessionId,
  recordFromHost,
  systemMessage,
  type AdHocSsh,
  type HostLike,
  type SessionRecord,
} from './workspace/records';
import { useWorkspace } from './workspace/useWorkspace';
import { FileManagerWithTransfers } from '../filemanager/transfers/FileManagerWithTransfers';
import { SerialConnectDialog, type SerialConnectChoice } from '../serial/SerialConnectDialog';
import { tw } from '../../i18n/twins';
import { MonitorProvider } from '../monitor/MonitorContext';
import { MonitorToolsPanel, RemoteMonitorBinding } from '../monitor/RemoteMonitorBinding';
import { TerminalAIPanel } from '../ai/TerminalAIPanel';

// The terminal widget's libraries load with the first tab (or the recordings' player), not with
// the page: the workspace is mounted from the start, empty.
const PaneTreeView = lazy(() => import('./workspace/PaneTreeView').then((m) => ({ default: m.PaneTreeView })));
const RecordingsDialog = lazy(() => import('./recording/RecordingsDialog').then((m) => ({ default: m.RecordingsDialog })));

interface Pending<T> {
  resolve(value: T): void;
}

export default function TerminalWorkspace({ visible = true }: { visible?: boolean }) {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const hosts = store.hosts as HostLike[];
  const settings = store.terminalSettings;
  const logDefaults = settings.sessionLogDefaults;
  const { state, stateRef, apply } = useWorkspace(hosts, settings.restoreTabsOnStartup, logDefaults);
  // Until the workspace is first shown or opens a tab, it only listens: an inventory that never
  // opens a terminal keeps neither its tab strip nor its start screen on the page.
  const shownOnce = useRef(false);
  if (visible || state.tabs.length > 0) shownOnce.current = true;
  const hostsRef = useRef(hosts);
  hostsRef.current = hosts;
  const notify = useCallback((message: string, type: 'info' | 'success' | 'error' = 'info') => void show(message, type), [show]);
  const platform = useMemo(() => browserPlatform(), []);

  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [immersive, setImmersive] = useState(false);
  const [serialDialog, setSerialDialog] = useState(false);
  const [picker, setPicker] = useState<{ direction: 'horizontal' | 'vertical' } | { direction: null } | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const [highlightOpen, setHighlightOpen] = useState(false);
  const [recordingsOpen, setRecordingsOpen] = useState(false);
  const [history, setHistory] = useState<{ hostKey: string; sessionId: string | null } | null>(null);
  const [tunnels, setTunnels] = useState<{ sessionId: string; hostId: string | null } | null>(null);
  const [snippetMenu, setSnippetMenu] = useState<{ x: number; y: number; target: string | null; onClosed?: () => void } | null>(null);
  const [snippetDialog, setSnippetDialog] = useState<Snippet | null>(null);
  // The terminal area the file editor docks into, and the width it takes there.
  const [panesEl, setPanesEl] = useState<HTMLDivElement | null>(null);
  const [editorDockWidth, setEditorDockWidth] = useState(0);
  const [confirm, setConfirm] = useState<{ reason: 'danger' | 'multiline'; count: number; pending: Pending<boolean> } | null>(null);
  const [overwrite, setOverwrite] = useState<{ name: string; applyAll: boolean; pending: Pending<{ action: 'overwrite' | 'skip' | 'cancel'; applyToAll: boolean }> } | null>(null);
  const [userPrompts, setUserPrompts] = useState<Array<{ host: HostLike; pending: Pending<string | null> }>>([]);
  const [broadcast, setBroadcast] = useState(false);
  const [groups, setGroups] = useState<Map<string, BroadcastGroup>>(new Map());
  const [created, setCreated] = useState<string[]>(() => sessionCache.createdIds());
  const [rules, setRules] = useState<HighlightRule[]>(() => loadRules());
  const [rainbow, setRainbow] = useState(() => {
    try {
      return window.localStorage.getItem(RAINBOW_KEY) === 'true';
    } catch {
      return false;
    }
  });
  const [recordingMark, setRecordingMark] = useState(false);
  const [encodingBusy, setEncodingBusy] = useState(false);

  useEffect(() => sessionCache.onCreatedChange(() => setCreated(sessionCache.createdIds())), []);
  // Sessions that came up at some point: a session that ended stays one (its monitor keeps the
  // last figures under the reason), one that never came up is never monitored.
  const [cameUp, setCameUp] = useState<ReadonlySet<string>>(() => new Set(created));
  useEffect(() => {
    setCameUp((seen) => {
      const fresh = created.filter((id) => !seen.has(id));
      return fresh.length === 0 ? seen : new Set([...seen, ...fresh]);
    });
  }, [created]);

  const active = ops.activeSession(state);
  const isShellUp = useCallback((id: string) => shellEstablished.has(id), []);
  // The monitor panel above the file manager: full (the file manager then a strip), compact
  // (one row over the expanded file manager) or hidden, for the life of the page.
  const [monitorLayout, setMonitorLayout] = useState<'compact' | 'full' | 'hidden'>('compact');
  // The side panel's lower half: the file manager, or the AI panel with a selection to explain.
  const [toolTab, setToolTab] = useState<'files' | 'ai'>('files');
  const [pendingAnalysis, setPendingAnalysis] = useState<string | null>(null);
  const aiOpened = useRef(false);
  if (toolTab === 'ai') aiOpened.current = true;
  const capable = useMemo(() => broadcastCapable(Object.values(state.sessions), (id) => created.includes(id)), [state.sessions, created]);

  // Broadcast turns itself off below two capable sessions; groups follow the sessions.
  useEffect(() => {
    if (broadcast && capable.length < 2) setBroadcast(false);
  }, [broadcast, capable.length]);
  useEffect(() => {
    const sessions = new Map(Object.entries(state.sessions));
    setGroups((g) => {
      const next = pruneGroups(g, sessions);
      return next.size === g.size ? g : next;
    });
  }, [state.sessions]);
  // A closed session leaves nothing here: its came-up mark and its working directory go.
  const { clearTerminalCwd } = store;
  const knownSessions = useRef<string[]>([]);
  useEffect(() => {
    const closed = knownSessions.current.filter((id) => !(id in state.sessions));
    knownSessions.current = Object.keys(state.sessions);
    if (closed.length === 0) return;
    for (const id of closed) clearTerminalCwd(id);
    setCameUp((seen) => (closed.some((id) => seen.has(id)) ? new Set([...seen].filter((id) => !closed.includes(id))) : seen));
  }, [state.sessions, clearTerminalCwd]);

  // Highlight rules and rainbow brackets are announced at start and again for late panes.
  useEffect(() => {
    const announce = () => {
      dispatchWindowEvent('calvex:highlight-rules-changed', { rules: rules.filter((r) => r.enabled) });
      dispatchWindowEvent('calvex:rainbow-brackets-changed', { enabled: rainbow });
    };
    announce();
    const timers = [500, 1500, 3000].map((ms) => setTimeout(announce, ms));
    return () => timers.forEach(clearTimeout);
  }, [rules, rainbow]);

  useEffect(() => setRecordingMark(active ? isRecordingSession(active.id) : false), [active]);

  // ---- opening sessions ------------------------------------------------------------------

  const askUsername = useCallback(
    (host: HostLike) => new Promise<string | null>((resolve) => setUserPrompts((list) => [...list, { host, pending: { resolve } }])),
    [],
  );

  const stampConnected = useCallback((hostId: string | undefined) => {
    if (!hostId) return;
    invoke('update_host', { id: hostId, updates: { lastConnectTimestamp: Date.now() } })
      .then(() => dispatchWindowEvent('calvex:refresh-hosts'))
      .catch((error) => console.warn('[terminal] update_host failed', error));
  }, []);

  const openTab = useCallback((record: SessionRecord, title?: string) => apply(ops.openTab(stateRef.current, record, title)), [apply, stateRef]);

  const openHost = useCallback(
    async (host: HostLike, autoExec?: string) => {
      const title = `${(host.protocol || 'SSH').toUpperCase()} · ${host.name ?? host.ip}`;
      if (host.protocol === 'SERIAL' && !host.serialConfig?.portName) return;
      const record = recordFromHost(host, hostsRef.current, logDefaults, `Connecting to ${host.name ?? host.ip}...`);
      if (record.kind === 'Ssh') {
        if (!record.username) {
          const name = await askUsername(host);
          if (!name) return;
          record.username = name;
        }
        if (autoExec) record.autoExec = autoExec;
      }
      openTab(record, title);
      stampConnected(host.id);
    },
    [askUsername, logDefaults, openTab, stampConnected],
  );

  const openLocal = useCallback(
    (fields: Partial<SessionRecord> = {}, title?: string) => openTab(newLocalRecord('New Local Session...', fields), title ?? t('terminal.localTerminal')),
    [openTab, t],
  );

  const applySaveOptions = useCallback(async (options: SaveOptions | undefined, record: SessionRecord, matched: HostLike | undefined) => {
    if (!options || typeof options !== 'object') return;
    const save = options.save === true;
    const saveAs = typeof options.saveAs === 'string' ? options.saveAs.trim() : '';
    if (!save && !saveAs) return;
    if (matched && !saveAs) return;
    const base = matched ?? {};
    const input = {
      name: saveAs || `${record.username}@${record.host}`,
      protocol: 'SSH',
      ip: record.host,
      port: record.port ?? 22,
      username: record.username ?? '',
      authMethod: record.authMethod ?? 'PASSWORD',
      password: record.password ?? null,
      privateKey: record.privateKey ?? null,
      passphrase: record.passphrase ?? null,
      group: matched ? (base.group ?? '') : '',
      tags: matched ? (base.tags ?? []) : [],
      osType: 'linux',
      backspaceSequence: base.backspaceSequence || 'DEL',
      // A matched host's other settings; its secrets only reach the record toward its own endpoint.
      ...(matched ? { proxy: base.proxy ?? null, jumpHost: base.jumpHost, keepalive: base.keepalive, timeout: base.timeout, encoding: base.encoding } : {}),
      sessionLog: { mode: record.sessionLogMode ?? 'disabled', logDir: record.sessionLogDir ?? null, autoFilename: record.sessionLogAutoFilename ?? true },
    };
    // A host of that name is updated rather than saved twice.
    const existing = options.updateOnSave === true ? hostsRef.current.find((h) => h.name === input.name) : undefined;
    try {
      if (existing) {
        await invoke('update_host', {
          id: existing.id,
          updates: { ip: input.ip, port: input.port, username: input.username, auth_method: input.authMethod, ...(input.password ? { password: input.password } : {}), ...(input.privateKey ? { private_key: input.privateKey } : {}) },
        });
      } else await invoke('create_host', { input });
      dispatchWindowEvent('calvex:refresh-hosts');
    } catch (error) {
      console.warn('[terminal] saving the connection failed', error);
    }
  }, []);

  const openAdHocSsh = useCallback(
    async (d: WindowEvents['open-terminal-with-ssh']) => {
      const ssh = (d.ssh ?? {}) as AdHocSsh;
      if (!ssh.host || !String(ssh.host).trim()) return;
      const mode = typeof d.connectionMode === 'string' ? d.connectionMode : undefined;
      const matched = mode === 'direct' ? undefined : matchSavedHost(hostsRef.current, { host: ssh.host, port: ssh.port, username: ssh.username }, typeof d.mergeHostId === 'string' ? d.mergeHostId : undefined);
      const record = adHocRecord(ssh, matched, mode, hostsRef.current, logDefaults, `Connecting to ${ssh.host}...`);
      if (!record.username) {
        const name = await askUsername(matched ?? { name: ssh.host, ip: ssh.host });
        if (!name) return;
        record.username = name;
      }
      const title =
        typeof d.title === 'string' && d.title
          ? d.title
          : matched
            ? `SSH · ${matched.name || `${matched.username}@${matched.ip}`}`
            : `SSH · ${record.username}@${record.host}`;
      openTab(record, title);
      if (matched && record.hostId) stampConnected(matched.id);
      await applySaveOptions(d.saveOptions, record, matched);
    },
    [applySaveOptions, askUsername, logDefaults, openTab, stampConnected],
  );

  const quickConnect = useCallback(
    (address: string, port: number, user: string) => {
      const matched = matchSavedHost(hostsRef.current, { host: address, port, username: user });
      if (matched) return void openHost(matched);
      const record = adHocRecord({ host: address, port, username: user }, undefined, 'direct', hostsRef.current, logDefaults, `Connecting to ${address}...`);
      openTab(record, `SSH · ${user}@${address}`);
    },
    [logDefaults, openHost, openTab],
  );

  const copyOf = useCallback(
    (source: SessionRecord, message: string): SessionRecord => {
      const host = source.hostId ? hostsRef.current.find((h) => h.id === source.hostId) : undefined;
      const { id: _id, history: _h, autoExec: _a, cloneSourceSessionId: _c, cloneInitialCwd: _w, ...fields } = source;
      void _id;
      void _h;
      void _a;
      void _c;
      void _w;
      const cwd = store.getTerminalCwd(source.id);
      const copy: SessionRecord = { ...fields, id: newSessionId(), history: systemMessage(message), currentInput: '' };
      if (source.kind === 'LocalPty' && cwd) copy.localCwd = cwd;
      return mergeSecrets(copy, host);
    },
    [store],
  );

  // ---- splitting ---------------------------------------------------------------------------

  const splitting = useRef(false);
  const doSplit = useCallback(
    (direction: 'horizontal' | 'vertical', target: SplitTarget) => {
      if (splitting.current) return;
      splitting.current = true;
      queueMicrotask(() => (splitting.current = false));
      const s = stateRef.current;
      const tab = ops.activeTab(s);
      const current = ops.activeSession(s);
      if (target.kind === 'batch') {
        const records = target.hosts.map((h) => recordFromHost(h, hostsRef.current, logDefaults, 'New Split Session...'));
        const notice = apply(ops.batchSplit(s, records), 'Terminal:batchSplit');
        if (notice) notify(notice, 'success');
        return;
      }
      if (!tab || !current) {
        if (target.kind === 'current') return notify(tw('没有可复制的当前会话'), 'error');
        if (target.kind === 'local') return void openLocal();
        return void openHost(target.host);
      }
      const record =
        target.kind === 'current'
          ? copyOf(current, 'New Split Session...')
          : target.kind === 'local'
            ? newLocalRecord('New Split Session...', { displayName: t('terminal.localTerminal') })
            : recordFromHost(target.host, hostsRef.current, logDefaults, 'New Split Session...');
      const notice = apply(ops.splitPane(s, tab.id, direction, record));
      if (notice) notify(notice, 'error');
    },
    [apply, copyOf, logDefaults, notify, openHost, openLocal, stateRef, t],
  );

  const splitWithTab = useCallback(
    (sourceTabId: string, direction: 'horizontal' | 'vertical') => {
      const s = stateRef.current;
      const tab = ops.activeTab(s);
      if (!tab) return notify(tw('当前没有活动的终端标签'), 'error');
      const source = s.tabs.find((x) => x.id === sourceTabId);
      if (!source?.activeSessionId) return notify(tw('选中的标签没有活动会话'), 'error');
      const record = s.sessions[source.activeSessionId];
      if (!record) return notify(tw('无法获取会话信息'), 'error');
      const notice = apply(ops.splitPane(s, tab.id, direction, copyOf(record, 'New Split Session...')));
      if (notice) notify(notice, 'error');
    },
    [apply, copyOf, notify, stateRef],
  );

  // ---- closing -----------------------------------------------------------------------------

  const closePane = useCallback(
    (tabId: string, sessionId: string, viaButton: boolean) => apply(ops.closePane(stateRef.current, tabId, sessionId, viaButton), 'Terminal:handleClosePane'),
    [apply, stateRef],
  );

  // ---- tab menu ----------------------------------------------------------------------------

  const tabSession = (tabId: string) => {
    const tab = stateRef.current.tabs.find((x) => x.id === tabId);
    return tab?.activeSessionId ? stateRef.current.sessions[tab.activeSessionId] : undefined;
  };

  const reconnectTab = useCallback(
    (tabId: string) => {
      const old = tabSession(tabId);
      if (!old) return;
      const record = copyOf(old, 'Reset Session...');
      if (old.kind === 'LocalPty') record.localCwd = store.getTerminalCwd(old.id) ?? old.localCwd;
      apply(ops.replaceTabSession(stateRef.current, tabId, record), 'Terminal:handleReconnectTab');
    },
    // tabSession reads the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [apply, copyOf, store, stateRef],
  );

  const menu: TabMenuActions = {
    copyIp: (tabId) => {
      const host = tabSession(tabId)?.host;
      if (host) void writeClipboardText(host).catch(() => {});
    },
    rename: (tabId) => setRenamingId(tabId),
    editHost: (tabId) => dispatchWindowEvent('calvex:edit-host', { hostId: tabSession(tabId)?.hostId }),
    clone: (tabId) => {
      const source = tabSession(tabId);
      const tab = stateRef.current.tabs.find((x) => x.id === tabId);
      if (!source || source.kind !== 'Ssh') return;
      const record = { ...copyOf(source, 'Cloning SSH session...'), cloneSourceSessionId: source.id, cloneInitialCwd: store.getTerminalCwd(source.id) };
      openTab(record, tab?.title);
    },
    duplicate: (tabId) => {
      const source = tabSession(tabId);
      const tab = stateRef.current.tabs.find((x) => x.id === tabId);
      if (!source) return;
      if ((source.kind === 'Ssh' && source.hostId) || source.kind === 'Vnc') return void openTab(copyOf(source, 'New Session Started...'), tab?.title);
      const fields: Partial<SessionRecord> =
        source.kind === 'LocalPty' ? { localShell: source.localShell, localShellArgs: source.localShellArgs, localCwd: store.getTerminalCwd(source.id) ?? source.localCwd } : {};
      openTab(newLocalRecord('New Local Session...', fields), tab?.title);
    },
    splitWith: (tabId, direction) => splitWithTab(tabId, direction),
    reconnect: (tabId) => reconnectTab(tabId),
    close: (tabId) => apply(ops.closeTab(stateRef.current, tabId), 'Terminal:handleCloseTab'),
    closeRight: (tabId) => apply(ops.closeTabsRight(stateRef.current, tabId), 'Terminal:handleCloseTabsRight'),
    closeLeft: (tabId) => apply(ops.closeTabsLeft(stateRef.current, tabId), 'Terminal:handleCloseTabsLeft'),
    closeOthers: (tabId) => apply(ops.closeOtherTabs(stateRef.current, tabId), 'Terminal:handleCloseOtherTabs'),
    closeAll: () => apply(ops.closeAllTabs(stateRef.current), 'Terminal:handleCloseAllTabs'),
  };
  const menuRef = useRef(menu);
  menuRef.current = menu;

  // ---- the page's event bus ----------------------------------------------------------------

  useWindowEvents({
    'calvex:ai-analyze': (detail) => {
      if (typeof detail?.selectedText !== 'string' || !detail.selectedText) return;
      setToolTab('ai');
      if (monitorLayout === 'full') setMonitorLayout('compact');
      setPendingAnalysis(detail.selectedText);
    },
    'open-terminal-with-host': (d) => {
      const host = hostsRef.current.find((h) => h.id === d.hostId);
      if (host) void openHost(host);
      else
        void invoke<HostLike[]>('list_hosts')
          .then((list) => {
            const found = Array.isArray(list) ? list.find((h) => h.id === d.hostId) : undefined;
            if (found) void openHost(found);
          })
          .catch(() => {});
    },
    'open-terminal-with-ssh': (d) => void openAdHocSsh(d),
    'open-terminal-with-telnet': (d) => {
      const tel = (d.telnet ?? {}) as { host?: string; username?: string; port?: number };
      if (!tel.host) return;
      const port = tel.port && tel.port > 0 ? tel.port : 23;
      const record: SessionRecord = {
        id: newSessionId(),
        kind: 'Telnet',
        host: tel.host,
        port,
        username: tel.username ?? '',
        history: systemMessage(`Connecting to ${tel.host}...`),
        currentInput: '',
        encoding: 'UTF-8',
        backspaceSequence: 'DEL',
        telnetLineEnding: 'CRLF',
        sessionLogMode: logDefaults.enabled ? logDefaults.mode : 'disabled',
        sessionLogDir: logDefaults.logDir,
        sessionLogAutoFilename: logDefaults.autoFilename,
      };
      const address = tel.username ? `${tel.username}@${tel.host}` : tel.host;
      openTab(record, typeof d.title === 'string' && d.title ? d.title : `Telnet · ${address}:${port}`);
    },
    'calvex:open-local-terminal': (d) =>
      openLocal(
        {
          autoExec: typeof d.command === 'string' ? d.command : undefined,
          localShell: typeof d.shell === 'string' ? d.shell : undefined,
          localShellArgs: Array.isArray(d.shellArgs) ? d.shellArgs.join(' ') : typeof d.shellArgs === 'string' ? d.shellArgs : undefined,
        },
        typeof d.title === 'string' && d.title ? d.title : 'Local',
      ),
    'calvex:open-ssh-clone-terminal': (d) => {
      const s = stateRef.current;
      const source = typeof d.sourceSessionId === 'string' ? s.sessions[d.sourceSessionId] : undefined;
      if (!source || source.kind !== 'Ssh' || !sessionCache.isCreated(source.id)) return notify(tw('请先打开 SSH 会话'), 'error');
      const command = typeof d.command === 'string' ? d.command : '';
      const cwd = store.getTerminalCwd(source.id);
      for (const tab of s.tabs) {
        for (const id of leaves(tab.rootNode)) {
          const r = s.sessions[id];
          if (r?.cloneSourceSessionId === source.id && (r.autoExec ?? '') === command && (r.cloneInitialCwd ?? '') === (cwd ?? '')) {
            apply(ops.focusPane({ ...s, activeTabId: tab.id }, tab.id, id));
            return;
          }
        }
      }
      const record = { ...copyOf(source, 'Cloning SSH session...'), cloneSourceSessionId: source.id, cloneInitialCwd: cwd, autoExec: command || undefined };
      openTab(record, typeof d.title === 'string' && d.title ? d.title : source.displayName || source.host || 'SSH');
    },
    'calvex:batch-execute': (d) => {
      const ids = Array.isArray(d.hostIds) ? d.hostIds.filter((x): x is string => typeof x === 'string') : [];
      const command = typeof d.command === 'string' ? d.command : '';
      void (async () => {
        for (const hostId of ids) {
          const s = stateRef.current;
          const open = Object.values(s.sessions).find((r) => r.kind === 'Ssh' && r.hostId === hostId);
          if (open) {
            await terminalBridge().invoke('session_write', { id: open.id, data: `${command}\r` }).catch((e) => console.warn('[batch] write failed', e));
            continue;
          }
          const host = hostsRef.current.find((h) => h.id === hostId);
          if (host) await openHost(host, command);
        }
      })();
    },
    'calvex:send-to-terminal': (d) => {
      if (typeof d.sessionId === 'string' && typeof d.command === 'string') {
        terminalBridge().invoke('session_write', { id: d.sessionId, data: `${d.command}\r` }).catch((e) => console.warn('[terminal] send failed', e));
      }
    },
    'calvex:request-terminal-sessions': () => {
      const sessions = Object.values(stateRef.current.sessions).map((s) => ({ id: s.id, displayName: s.displayName || s.host || s.id, host: s.host, kind: s.kind }));
      dispatchWindowEvent('calvex:terminal-sessions-update', { sessions });
    },
    'calvex:request-terminal-tabs': () => apply({ ...stateRef.current }),
    'calvex:select-terminal-tab': (d) => {
      if (stateRef.current.tabs.some((x) => x.id === d.tabId)) apply({ ...stateRef.current, activeTabId: d.tabId as string });
    },
    'calvex-action': (d) => {
      const s = stateRef.current;
      switch (d.action) {
        case 'TAB_NEW':
          openLocal({}, t('terminal.newTab'));
          break;
        case 'TAB_CLOSE':
          if (s.activeTabId) menuRef.current.close(s.activeTabId);
          break;
        case 'SPLIT_VERTICAL':
          setPicker({ direction: 'horizontal' });
          break;
        case 'SPLIT_HORIZONTAL':
          setPicker({ direction: 'vertical' });
          break;
        case 'PANE_CLOSE': {
          const tab = ops.activeTab(s);
          if (tab?.activeSessionId) closePane(tab.id, tab.activeSessionId, false);
          break;
        }
        case 'TAB_NEXT':
          apply(ops.stepTab(s, 1));
          break;
        case 'TAB_PREV':
          apply(ops.stepTab(s, -1));
          break;
        default:
          break;
      }
    },
    'calvex:recording-started': (d) => d.sessionId === ops.activeSession(stateRef.current)?.id && setRecordingMark(true),
    'calvex:recording-saved': (d) => d.sessionId === ops.activeSession(stateRef.current)?.id && setRecordingMark(false),
    // The Tunnel button opens the dialog for SSH tabs only.
    'calvex:open-tunnels': (d) => {
      const record = typeof d.sessionId === 'string' ? stateRef.current.sessions[d.sessionId] : undefined;
      if (record?.kind === 'Ssh') setTunnels({ sessionId: record.id, hostId: record.hostId ?? null });
    },
    'calvex:open-history': (d) => {
      const record = typeof d.sessionId === 'string' ? stateRef.current.sessions[d.sessionId] : undefined;
      if (record?.kind === 'Ssh' && record.hostId) setHistory({ hostKey: record.hostId, sessionId: record.id });
    },
    'calvex:toggle-immersive': () => setImmersive((v) => !v),
  });
  // Another page instance changed the stored histories: their cached copies go.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => commandHistory.invalidate(event.key);
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  // ---- services for the panes --------------------------------------------------------------

  const enabledRules = useMemo(() => rules.filter((r) => r.enabled), [rules]);
  const services: PaneServices = {
    hosts,
    sessions: state.sessions,
    broadcastEnabled: broadcast,
    broadcastGroups: groups,
    setBroadcastGroup: (id, group) =>
      setGroups((g) => {
        const next = new Map(g);
        if (group === 'A') next.delete(id);
        else next.set(id, group);
        return next;
      }),
    screenVisible: visible,
    broadcastTargets: (id) => broadcastTargets(id, new Map(Object.entries(stateRef.current.sessions)), broadcastCapable(Object.values(stateRef.current.sessions), (x) => sessionCache.isCreated(x)), groups),
    rules: enabledRules,
    rainbow,
    closePane,
    focusPane: (tabId, sessionId) => apply(ops.focusPane(stateRef.current, tabId, sessionId)),
    resizeSplit: (tabId, splitId, percentage) => apply(ops.resizeSplit(stateRef.current, tabId, splitId, percentage)),
    splitDone: (tabId) => {
      const tab = stateRef.current.tabs.find((x) => x.id === tabId);
      if (tab) dispatchWindowEvent('calvex:terminal-force-fit', { sessionIds: leaves(tab.rootNode), reason: 'split-resize-end' });
    },
    confirmBroadcast: (reason, count) => new Promise((resolve) => setConfirm({ reason, count, pending: { resolve } })),
    askOverwrite: (name) => new Promise((resolve) => setOverwrite({ name, applyAll: false, pending: { resolve } })),
    openSnippetMenu: (sessionId, x, y, onClosed) => setSnippetMenu({ x, y, target: sessionId, onClosed }),
    updateSession: (sessionId, changes) => apply(ops.updateSession(stateRef.current, sessionId, changes)),
    updateHost: (hostId, changes) => {
      const updates: Record<string, unknown> = {};
      if (typeof changes.osDistribution === 'string') updates.os_distribution = changes.osDistribution;
      if (typeof changes.osType === 'string') updates.os_type = changes.osType;
      invoke('update_host', { id: hostId, updates })
        .then(() => dispatchWindowEvent('calvex:refresh-hosts'))
        .catch((error) => console.warn('[terminal] update_host failed', error));
    },
  };

  const changeEncoding = async (encoding: string) => {
    if (!active || active.kind !== 'Ssh' || (active.encoding || 'UTF-8') === encoding) return;
    setEncodingBusy(true);
    try {
      await terminalBridge().invoke('session_set_encoding', { id: active.id, encoding });
      apply(ops.updateSession(stateRef.current, active.id, { encoding }));
      notify(t('terminal.toolbar.encodingChanged', { encoding }), 'success');
    } catch (error) {
      notify(t('terminal.toolbar.encodingChangeFailed', { error: typeof error === 'string' ? error : String(error) }), 'error');
    } finally {
      setEncodingBusy(false);
    }
  };

  const [configuredShell, setConfiguredShell] = useState('');
  useEffect(() => {
    invoke<string | null>('get_setting', { key: 'local_shell' })
      .then((value) => setConfiguredShell(typeof value === 'string' ? value.trim() : ''))
      .catch(() => {});
  }, []);
  const shells = useMemo(() => {
    const list = platform === 'windows' ? ['cmd.exe', 'powershell.exe'] : platform === 'macos' ? ['/bin/zsh', '/bin/bash'] : ['/bin/bash', '/bin/zsh'];
    const all = configuredShell && !list.includes(configuredShell) ? [configuredShell, ...list] : list;
    return all.map((shell) => ({ label: shell, shell }));
  }, [platform, configuredShell]);

  const chooseLocalShell = (shell?: string, args?: string) => {
    if (shell) {
      setConfiguredShell(shell);
      invoke('set_setting', { key: 'local_shell', value: shell }).catch(() => {});
    }
    openLocal({ localShell: shell, localShellArgs: args });
  };

  const chooseSnippet = (snippet: Snippet) => {
    const target = snippetMenu?.target ?? null;
    snippetMenu?.onClosed?.();
    setSnippetMenu(null);
    if (!runSnippetDirectly(snippet, target)) setSnippetDialog(snippet);
  };

  const group = active ? groupOf(active.id, groups) : 'A';
  const targetCount = active ? broadcastTargets(active.id, new Map(Object.entries(state.sessions)), capable, groups).length : 0;
  const historyBinding = shortcutText(store.shortcuts.find((b) => b.id === 'HISTORY_OPEN'));

  return (
    <MonitorProvider>
    <PaneServicesContext.Provider value={services}>
      <section className={`terminal-workspace${immersive ? ' immersive' : ''}`} data-testid="screen-TERMINAL">
        {shownOnce.current && (
          <WorkspaceHeader
            tabs={state.tabs}
            sessions={state.sessions}
            activeTabId={state.activeTabId}
            renamingId={renamingId}
            immersive={immersive}
            hosts={hosts}
            onSelect={(tabId) => apply({ ...stateRef.current, activeTabId: tabId })}
            onRename={(tabId, name) => {
              setRenamingId(null);
              if (name !== null) apply(ops.renameTab(stateRef.current, tabId, name));
            }}
            onMove={(from, to) => apply(ops.moveTab(stateRef.current, from, to))}
            menu={menu}
            onNewLocal={() => openLocal({}, t('terminal.newTab'))}
            onOpenHost={(h) => void openHost(h)}
            onQuickConnect={quickConnect}
            onSnippets={(x, y) => setSnippetMenu({ x, y, target: active?.id ?? null })}
            onSplit={(direction) => setPicker({ direction })}
            onImmersive={() => dispatchWindowEvent('calvex:toggle-immersive')}
          />
        )}
        <div className="terminal-body">
          <div className="terminal-panes" ref={setPanesEl} style={editorDockWidth ? ({ '--editor-dock-width': `${editorDockWidth}px` } as CSSProperties) : undefined}>
            {state.tabs.length === 0 && shownOnce.current && (
              <EmptyWorkspace
                hosts={hosts}
                shells={shells}
                onLocal={chooseLocalShell}
                onHost={(h) => void openHost(h)}
                onPickHost={() => setPicker({ direction: null })}
                onSerial={() => setSerialDialog(true)}
              />
            )}
            {state.tabs.map((tab) => (
              <div key={tab.id} className="terminal-tab-body" hidden={tab.id !== state.activeTabId} data-testid="tab-body">
                <Suspense fallback={null}>
                  <PaneTreeView node={tab.rootNode} tabId={tab.id} tabActive={tab.id === state.activeTabId} activeSessionId={tab.activeSessionId} inSplit={tab.rootNode.type === 'split'} />
                </Suspense>
              </div>
            ))}
          </div>
          {/* Only a session that came up is monitored: a failed or connecting one would read
              "Connecting..." for as long as the tab stays. */}
          <RemoteMonitorBinding visible={visible} enabled={settings.systemMonitor.enabled} session={active && cameUp.has(active.id) ? active : null} hosts={hosts} />
          {active?.kind === 'Ssh' && !immersive && (
            <aside className="terminal-tools" data-testid="terminal-tools" data-monitor={monitorLayout}>
              <MonitorToolsPanel
                session={active}
                hosts={hosts}
                compact={monitorLayout !== 'full'}
                hidden={monitorLayout === 'hidden'}
                onHide={() => setMonitorLayout('hidden')}
                onShow={() => setMonitorLayout('compact')}
                onToggleCompact={() => setMonitorLayout((l) => (l === 'full' ? 'compact' : 'full'))}
              />
              <div className="terminal-tool-tabs" role="tablist">
                <button type="button" role="tab" aria-selected={toolTab === 'files'} className={toolTab === 'files' ? 'active' : ''} onClick={() => setToolTab('files')}>
                  {t('terminal.tools.files', '文件')}
                </button>
                <button type="button" role="tab" aria-selected={toolTab === 'ai'} className={toolTab === 'ai' ? 'active' : ''} data-testid="terminal-tool-ai" onClick={() => setToolTab('ai')}>
                  AI
                </button>
              </div>
              {/* Mounted once first opened, then kept: its conversation outlives a switch to the files. */}
              {aiOpened.current && (
                <div className="terminal-tool-body" hidden={toolTab !== 'ai'}>
                  <TerminalAIPanel
                    session={{ id: active.id, hostId: active.hostId, host: active.host, port: active.port, username: active.username }}
                    collapsed={monitorLayout === 'full'}
                    pendingAnalysis={pendingAnalysis}
                    onClearPendingAnalysis={() => setPendingAnalysis(null)}
                  />
                </div>
              )}
              <div className="terminal-tool-body" hidden={toolTab !== 'files'}>
                {/* The browser starts once the core has created the session, not while it connects. */}
                <FileManagerWithTransfers
                  collapsed={monitorLayout === 'full'}
                  sessionId={created.includes(active.id) ? active.id : null}
                  terminalCwd={store.getTerminalCwd(active.id) ?? null}
                  encoding={active.encoding || 'UTF-8'}
                  isShellUp={isShellUp}
                  editorDockTarget={panesEl}
                  onEditorDockWidthChange={setEditorDockWidth}
                />
              </div>
            </aside>
          )}
        </div>
        {state.tabs.length > 0 && (
          <WorkspaceToolbar
            active={active}
            capableCount={capable.length}
            broadcast={broadcast}
            group={group}
            targets={targetCount}
            recording={recordingMark}
            encodingBusy={encodingBusy}
            historyShortcut={historyBinding}
            onBroadcast={() => setBroadcast((v) => !v)}
            onBatch={() => setBatchOpen(true)}
            onTunnel={() => active && dispatchWindowEvent('calvex:open-tunnels', { sessionId: active.id })}
            onHighlight={() => setHighlightOpen(true)}
            onReconnect={() => active?.kind === 'Ssh' && dispatchWindowEvent('calvex:reconnect', { sessionId: active.id, session: active })}
            onHistory={() => active && dispatchWindowEvent('calvex:open-history', { sessionId: active.id })}
            onRecord={() => active && dispatchWindowEvent('calvex:toggle-recording', { sessionId: active.id })}
            onRecordings={() => setRecordingsOpen(true)}
            onEncoding={(e) => void changeEncoding(e)}
          />
        )}
      </section>
      {serialDialog && (
        <SerialConnectDialog
          invoke={(cmd, args) => invoke(cmd, args ?? {})}
          onClose={() => setSerialDialog(false)}
          onConnect={(c: SerialConnectChoice) =>
            openTab(
              {
                id: newSessionId(),
                kind: 'Serial',
                history: systemMessage('New Serial Session...'),
                currentInput: '',
                serialPortName: c.portName,
                serialBaudRate: c.baudRate,
                serialDataBits: c.dataBits,
                serialStopBits: c.stopBits,
                serialParity: c.parity,
                serialFlowControl: c.flowControl,
                serialDtr: c.dtr,
                serialRts: c.rts,
                encoding: 'UTF-8',
                backspaceSequence: 'DEL',
              },
              `Serial · ${c.portName}`,
            )
          }
        />
      )}
      {picker && (
        <SplitPicker
          hosts={hosts}
          onClose={() => setPicker(null)}
          onPick={(target) => {
            const direction = picker.direction;
            setPicker(null);
            if (direction === null) {
              if (target.kind === 'host') void openHost(target.host);
              else if (target.kind === 'batch') doSplit('horizontal', target);
              else openLocal();
            } else doSplit(direction, target);
          }}
        />
      )}
      {batchOpen && <BatchExecDialog sessions={Object.values(state.sessions)} activeId={active?.id ?? null} hosts={hosts} onClose={() => setBatchOpen(false)} />}
      {highlightOpen && (
        <HighlightEditor
          rules={rules}
          rainbow={rainbow}
          onChange={(next) => {
            setRules(next);
            saveRules(next);
          }}
          onRainbow={(on) => {
            setRainbow(on);
            try {
              window.localStorage.setItem(RAINBOW_KEY, on ? 'true' : 'false');
            } catch {
              // ignored
            }
          }}
          onClose={() => setHighlightOpen(false)}
        />
      )}
      {tunnels && <TunnelModal sessionId={tunnels.sessionId} hostId={tunnels.hostId} onClose={() => setTunnels(null)} />}
      {history && <HistoryPanel hostKey={history.hostKey} sessionId={history.sessionId} notify={notify} onClose={() => setHistory(null)} />}
      {recordingsOpen && (
        <Suspense fallback={null}>
          <RecordingsDialog notify={notify} onClose={() => setRecordingsOpen(false)} />
        </Suspense>
      )}
      {snippetMenu && (
        <SnippetMenu
          x={snippetMenu.x}
          y={snippetMenu.y}
          snippets={store.snippets}
          groups={store.snippetGroups}
          onChoose={chooseSnippet}
          onClose={() => {
            snippetMenu.onClosed?.();
            setSnippetMenu(null);
          }}
        />
      )}
      {snippetDialog && <ExecuteSnippetDialog snippet={snippetDialog} sessions={Object.values(state.sessions)} activeId={active?.id ?? null} hosts={hosts} onClose={() => setSnippetDialog(null)} />}
      {confirm && (
        <ConfirmDialog
          title={t('terminal.broadcast.confirmTitle')}
          message={t('terminal.broadcast.confirmText', { count: confirm.count, reason: t(confirm.reason === 'danger' ? 'terminal.broadcast.danger' : 'terminal.broadcast.multiline') })}
          confirmLabel={t('terminal.broadcast.go')}
          cancelLabel={t('terminal.common.cancel')}
          danger={confirm.reason === 'danger'}
          onConfirm={() => (confirm.pending.resolve(true), setConfirm(null))}
          onCancel={() => (confirm.pending.resolve(false), setConfirm(null))}
        />
      )}
      {overwrite && (
        <Modal title={t('terminal.upload.overwriteTitle')} onClose={() => (overwrite.pending.resolve({ action: 'cancel', applyToAll: false }), setOverwrite(null))} width={400}>
          <p className="modal-text">{t('terminal.upload.overwriteText', { name: overwrite.name })}</p>
          <label className="checkbox-row">
            <input type="checkbox" checked={overwrite.applyAll} onChange={(e) => setOverwrite({ ...overwrite, applyAll: e.target.checked })} /> {t('terminal.upload.applyAll')}
          </label>
          <div className="modal-footer">
            {(['cancel', 'skip', 'overwrite'] as const).map((action) => (
              <button
                key={action}
                type="button"
                className={`btn${action === 'overwrite' ? ' btn-primary' : ''}`}
                onClick={() => (overwrite.pending.resolve({ action, applyToAll: overwrite.applyAll }), setOverwrite(null))}
              >
                {t(action === 'cancel' ? 'terminal.common.cancel' : `terminal.upload.${action}`)}
              </button>
            ))}
          </div>
        </Modal>
      )}
      {userPrompts[0] && (
        <UsernamePrompt
          key={userPrompts[0].host.id ?? userPrompts[0].host.ip}
          host={userPrompts[0].host}
          onDone={(name) => {
            userPrompts[0].pending.resolve(name);
            setUserPrompts((list) => list.slice(1));
          }}
        />
      )}
    </PaneServicesContext.Provider>
    </MonitorProvider>
  );
}

