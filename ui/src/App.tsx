// The desktop interface: one root view with the title bar, the sidebar of screens, the
// selected screen and the window-wide overlays. All screen changes go through `navigate`,
// and other screens ask for one through page window events.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from './components/Toast';
import { CloseDialog } from './features/shell/CloseDialog';
import { MountSignal, whenMounted, type MountPoint } from './features/shell/mountSignal';
import { isScreen, resolveScreen, type Screen } from './features/shell/screens';
import { isEditableTarget, isReloadKey, matchesShortcut } from './features/shell/shortcuts';
import { Sidebar } from './features/shell/Sidebar';
import { TitleBar } from './features/shell/TitleBar';
import { HostsPage } from './features/hosts/HostsPage';
import { CliBridge } from './features/cli/CliBridge';
import { QuickOpen, quickOpenShortcutLabel } from './features/quickopen/QuickOpen';
import { shortcutRecording } from './features/settings/shortcutModel';
import { DbInitDialog } from './features/db-init/DbInitDialog';
import { SshAuthDialogs } from './features/sshauth/SshAuthDialogs';
import { runSyncUpload } from './features/sync/runSyncUpload';
import { invoke, listen } from './lib/bridge';
import { error as logError } from './lib/logger';
import { useGlobalStore } from './store/GlobalProvider';
import { readStorage, writeStorage } from './store/util';
import { dispatchWindowEvent, listenWindowEvent } from './lib/windowEvents';
import './features/shell/shell.css';

const SnippetsPage = lazy(() => import('./features/snippets/SnippetsPage'));
const NotesPage = lazy(() => import('./features/notes/NotesPage'));
const TerminalWorkspace = lazy(() => import('./features/terminal/TerminalWorkspace'));
const SqlManager = lazy(() => import('./features/sql/SqlManager'));
const SettingsPage = lazy(() => import('./features/settings/SettingsPage'));
const DockerPanel = lazy(() => import('./features/docker/DockerPanel'));
const AssistantView = lazy(() => import('./features/ai/AssistantView'));

export const SIDEBAR_KEY = 'calvex_sidebar_expanded';

function startupLog(text: string): void {
  if (window.__startupLog) window.__startupLog(text);
  else console.log(`[App] ${text}`);
}

startupLog('App 模块加载');

export default function App() {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const { generalSettings, setGeneralSettings, shortcuts, shortcutsEnabled } = store;
  const firstRender = useRef(true);
  if (firstRender.current) {
    firstRender.current = false;
    startupLog('App 组件首次渲染开始');
  }

  const [screen, setScreen] = useState<Screen>('HOSTS');
  const [sidebarExpanded, setSidebarExpanded] = useState<boolean>(() => readStorage(SIDEBAR_KEY) === 'true');
  const [immersive, setImmersive] = useState(false);
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);

  // The handlers read the latest values without being registered again.
  const live = useRef({ generalSettings, shortcuts, shortcutsEnabled, screen });
  live.current = { generalSettings, shortcuts, shortcutsEnabled, screen };

  // What the last navigation still has to tell the screen it opened, once that screen is
  // mounted. Any later navigation drops it: the user went elsewhere.
  const followUp = useRef<() => void>(() => {});
  const afterMount = useCallback((point: MountPoint, then: () => void) => {
    followUp.current();
    followUp.current = whenMounted(point, then);
  }, []);
  const navigate = useCallback(
    (target: Screen, then?: () => void) => {
      followUp.current();
      followUp.current = () => {};
      const shown = resolveScreen(target, live.current.generalSettings.enableDockerManager);
      setScreen(shown);
      if (then) afterMount(shown, then);
    },
    [afterMount],
  );
  useEffect(() => () => followUp.current(), []);

  useEffect(() => {
    if (screen === 'DOCKER' && !generalSettings.enableDockerManager) setScreen('TERMINAL');
  }, [screen, generalSettings.enableDockerManager]);

  useEffect(() => writeStorage(SIDEBAR_KEY, sidebarExpanded ? 'true' : 'false'), [sidebarExpanded]);

  useEffect(() => {
    startupLog('App 组件 useEffect[] 执行 - 首次挂载完成');
    invoke<string | null>('get_setting', { key: 'app_font_family' })
      .then((value) => {
        const font = typeof value === 'string' ? value.trim() : '';
        // The chosen font first; the page's stack (with its CJK fonts) behind it.
        if (font) document.documentElement.style.setProperty('--app-font-family', `${font}, var(--font-sans)`);
        else document.documentElement.style.removeProperty('--app-font-family');
      })
      .catch(() => {});
    invoke<string | null>('get_setting', { key: 'sftp_transfer_mode' })
      .then((value) => invoke('sftp_set_transfer_mode', { performance: value === 'performance' }))
      .catch(() => {});
  }, []);

  // Page window events that change the screen; what they carry for the screen they open is
  // handed over once it listens.
  useEffect(() => {
    const on = listenWindowEvent;
    const offs = [
      on('open-terminal-with-host', (d) => d.hostId && navigate('TERMINAL')),
      on('open-terminal-with-ssh', () => navigate('TERMINAL')),
      on('open-terminal-with-telnet', () => navigate('TERMINAL')),
      on('calvex:open-local-terminal', () => navigate('TERMINAL')),
      on('calvex:open-ssh-clone-terminal', () => navigate('TERMINAL')),
      on('calvex:batch-execute', () => navigate('TERMINAL')),
      on('calvex:open-snippets', () => navigate('SNIPPETS')),
      on('calvex:edit-host', (d) => navigate('HOSTS', () => dispatchWindowEvent('calvex:edit-host-internal', { hostId: d.hostId }))),
      on('calvex:navigate-settings', (d) => {
        const tab = d.tab;
        if (!tab) return navigate('SETTINGS');
        navigate('SETTINGS', () => dispatchWindowEvent('calvex:settings-switch-tab', { tab, focusText: d.focusText, terminalSection: d.terminalSection }));
      }),
      on('calvex:cloud-sync-action', (d) =>
        navigate('SETTINGS', () => {
          dispatchWindowEvent('calvex:settings-switch-tab', { tab: 'SYNC' });
          afterMount('settings:SYNC', () => dispatchWindowEvent('calvex:cloud-sync-action-internal', d));
        }),
      ),
      on('calvex:goto-tab', (d) => isScreen(d.tab) && navigate(d.tab)),
      on('calvex:toggle-immersive', () => setImmersive((v) => !v)),
    ];
    return () => offs.forEach((off) => off());
  }, [navigate, afterMount]);

  // Escape leaves immersive mode.
  useEffect(() => {
    if (!immersive) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setImmersive(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [immersive]);

  // Keys on the whole window, before the focused element sees them.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // The page must not reload from the keyboard; the key still travels on to a terminal.
      if (isReloadKey(event)) {
        event.preventDefault();
        return;
      }
      const { shortcutsEnabled: enabled, shortcuts: bindings, screen: shown } = live.current;
      // A combination being recorded on the Shortcuts tab is no command.
      if (!enabled || shortcutRecording.active) return;
      const editable = isEditableTarget(event.target);
      const inTerminal = event.target instanceof HTMLElement && !!event.target.closest('.xterm');
      for (const binding of bindings) {
        if (editable && binding.id !== 'SETTINGS_OPEN' && !(binding.id === 'SYNC_UPLOAD' && inTerminal)) continue;
        if (!matchesShortcut(event, binding)) continue;
        event.preventDefault();
        event.stopPropagation();
        switch (binding.id) {
          case 'SIDEBAR_TOGGLE':
            setSidebarExpanded((v) => !v);
            break;
          case 'HOSTS_VIEW':
            navigate('HOSTS');
            break;
          case 'QUICK_OPEN':
            dispatchWindowEvent('calvex:toggle-quick-open');
            break;
          case 'SETTINGS_OPEN':
            navigate('SETTINGS');
            break;
          case 'SYNC_UPLOAD':
            if (!event.repeat) void runSyncUpload(show);
            break;
          case 'TAB_NEW':
          case 'TAB_CLOSE':
          case 'TAB_NEXT':
          case 'TAB_PREV':
          case 'SPLIT_VERTICAL':
          case 'SPLIT_HORIZONTAL':
          case 'PANE_CLOSE':
            if (shown === 'TERMINAL') dispatchWindowEvent('calvex-action', { action: binding.id });
            break;
          default:
            break;
        }
        return;
      }
    };
    window.addEventListener('keydown', onKeyDown, { capture: true });
    return () => window.removeEventListener('keydown', onKeyDown, { capture: true });
  }, [navigate, show, t]);

  // The native close request: the stored choice, or the dialog.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('app:close-request', () => {
      const action = live.current.generalSettings.closeAction;
      if (action === 'minimize') invoke('app_hide_to_tray').catch(() => {});
      else if (action === 'quit') invoke('app_quit').catch(() => {});
      else setCloseDialogOpen(true);
    })
      .then((off) => {
        if (gone) off();
        else unlisten = off;
      })
      .catch((error: unknown) => logError('[App] failed to register close-request listener', error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const closeWith = (action: 'minimize' | 'quit', remember: boolean) => {
    if (remember) setGeneralSettings({ ...live.current.generalSettings, closeAction: action });
    setCloseDialogOpen(false);
    invoke(action === 'minimize' ? 'app_hide_to_tray' : 'app_quit').catch(() => {});
  };

  const quickOpenLabel = quickOpenShortcutLabel(shortcuts, shortcutsEnabled, t('settings.shortcuts.disabled', 'Disabled'));

  const body = (() => {
    switch (screen) {
      case 'HOSTS':
        return <HostsPage />;
      case 'SNIPPETS':
        return <SnippetsPage />;
      case 'NOTES':
        return <NotesPage />;
      case 'SETTINGS':
        return <SettingsPage />;
      case 'SQL_MANAGER':
        return generalSettings.enableSqlManager ? <SqlManager /> : null;
      case 'DOCKER':
        return generalSettings.enableDockerManager ? <DockerPanel /> : null;
      case 'AI_ASSISTANT':
        return <AssistantView />;
      default:
        return null;
    }
  })();

  return (
    <div className={`desktop-app${immersive ? ' immersive' : ''}`} data-testid="desktop-app" data-screen={screen}>
      {!immersive && <TitleBar />}
      <DbInitDialog />
      <SshAuthDialogs />
      <div className="desktop-body">
        {!immersive && (
          <Sidebar
            current={screen}
            expanded={sidebarExpanded}
            settings={generalSettings}
            quickOpenLabel={quickOpenLabel}
            onToggle={() => setSidebarExpanded((v) => !v)}
            onNavigate={navigate}
            onQuickOpen={() => dispatchWindowEvent('calvex:open-quick-open', undefined)}
          />
        )}
        <main className="desktop-main">
          {/* The terminal screen stays mounted so its sessions live on while hidden. */}
          <div className="screen-host" hidden={screen !== 'TERMINAL'}>
            <Suspense fallback={null}>
              <MountSignal point="TERMINAL">
                <TerminalWorkspace visible={screen === 'TERMINAL'} />
              </MountSignal>
            </Suspense>
          </div>
          {screen !== 'TERMINAL' && (
            <div className="screen-host">
              {/* One boundary per screen with the signal inside: a lazy screen announces itself once loaded. */}
              <Suspense key={screen} fallback={null}>
                <MountSignal point={screen}>
                  {body}
                </MountSignal>
              </Suspense>
            </div>
          )}
        </main>
      </div>
      <QuickOpen />
      <CliBridge />
      <CloseDialog
        open={closeDialogOpen}
        onCancel={() => setCloseDialogOpen(false)}
        onMinimize={(remember) => closeWith('minimize', remember)}
        onQuit={(remember) => closeWith('quit', remember)}
      />
    </div>
  );
}
