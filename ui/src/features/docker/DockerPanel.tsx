// The Docker screen: availability of Docker on the host of the active SSH session, its
// containers and images, their actions, logs and inspection, a container shell in a cloned
// terminal, and the container file browser.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Box, Copy, FolderOpen, Loader2, PanelRightClose, PanelRightOpen, Play, RefreshCw, Square, Terminal, Trash2 } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { dispatchWindowEvent, listenWindowEvent, type TabSummary } from '../../lib/windowEvents';
import { useToast } from '../../components/Toast';
import { ConfirmDialog } from '../../components/Modal';
import { writeClipboardText } from '../terminal/lib/files';
import {
  containerLabel,
  containerShellCommand,
  diagnosticCommand,
  errorKind,
  filterContainers,
  filterImages,
  imageName,
  imageRef,
  isPaused,
  isRunning,
  portText,
  shellTitle,
  shortId,
  type DockerAvailability,
  type DockerContainer,
  type DockerImage,
} from './model';
import { nativeText } from './texts';
import { ContainerFileBrowser } from './ContainerFileBrowser';
import './docker.css';

type View = 'containers' | 'images';
type DetailMode = 'logs' | 'inspect' | 'files';
const TAILS = [100, 300, 1000, 2000];
const ERROR_MS = 5000;

interface Confirmation {
  title: string;
  message: string;
  run(): Promise<void>;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function DockerPanel() {
  const { t, i18n } = useTranslation();
  const { show } = useToast();
  const shown = useCallback((text: string) => nativeText(text, i18n.language), [i18n.language]);
  const [tabs, setTabs] = useState<TabSummary[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const [availability, setAvailability] = useState<DockerAvailability | null>(null);
  const [containers, setContainers] = useState<DockerContainer[]>([]);
  const [images, setImages] = useState<DockerImage[]>([]);
  const [view, setView] = useState<View>('containers');
  const [search, setSearch] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [mode, setMode] = useState<DetailMode>('logs');
  const [tail, setTail] = useState(300);
  const [logs, setLogs] = useState('');
  const [inspect, setInspect] = useState('');
  const [detailLoading, setDetailLoading] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshError, setRefreshError] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [openingShell, setOpeningShell] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const busyRef = useRef<{ busy: boolean; session: string | null }>({ busy: false, session: null });
  const generation = useRef(0);
  const shellTimer = useRef<number | null>(null);

  useEffect(() => {
    const off = listenWindowEvent('calvex:terminal-tabs-changed', (detail) => {
      setTabs(Array.isArray(detail.tabs) ? detail.tabs : []);
      setActiveTabId(typeof detail.activeTabId === 'string' ? detail.activeTabId : null);
    });
    dispatchWindowEvent('calvex:request-terminal-tabs');
    return () => {
      off();
      if (shellTimer.current !== null) window.clearTimeout(shellTimer.current);
    };
  }, []);

  const sshTabs = useMemo(() => tabs.filter((tab) => tab.kind === 'Ssh' && tab.activeSessionId), [tabs]);
  const activeTab = tabs.find((tab) => tab.id === activeTabId) ?? tabs.find((tab) => tab.active);
  const sessionId = activeTab?.kind === 'Ssh' && activeTab.activeSessionId ? activeTab.activeSessionId : null;
  const target = activeTab ? (activeTab.username ? `${activeTab.username}@${activeTab.host ?? ''}` : activeTab.host ?? '') : '';
  const sessionRef = useRef(sessionId);
  sessionRef.current = sessionId;

  const busy = refreshing || pending !== null;
  const ready = sessionId !== null && availability?.available === true && !busy;
  const selected = containers.find((c) => c.id === selectedId) ?? null;

  const clearDetails = () => {
    setSelectedId(null);
    setLogs('');
    setInspect('');
    setDetailsOpen(false);
  };

  const refresh = useCallback(
    async (internal = false) => {
      const session = sessionRef.current;
      let tookBusy = false;
      if (!internal) {
        if (busyRef.current.busy && busyRef.current.session === session) return;
        busyRef.current = { busy: true, session };
        tookBusy = true;
      }
      const mine = ++generation.current;
      const current = () => mine === generation.current && sessionRef.current === session;
      setRefreshing(true);
      setRefreshError(null);
      try {
        if (!session) {
          const text = t('docker.errors.noSshSession');
          setAvailability({ available: false, version: null, error: text });
          setContainers([]);
          setImages([]);
          clearDetails();
          setRefreshError(text);
          return;
        }
        const a = await invoke<DockerAvailability>('docker_remote_check_available', { sessionId: session });
        if (!current()) return;
        if (!a.available) {
          setAvailability(a);
          setContainers([]);
          setImages([]);
          clearDetails();
          setRefreshError(a.error || t('docker.errors.unavailable'));
          return;
        }
        const [c, i] = await Promise.all([
          invoke<DockerContainer[]>('docker_remote_list_containers', { sessionId: session }),
          invoke<DockerImage[]>('docker_remote_list_images', { sessionId: session }),
        ]);
        if (!current()) return;
        setAvailability(a);
        setContainers(c);
        setImages(i);
        setSelectedId((id) => {
          if (id && c.some((x) => x.id === id)) return id;
          setLogs('');
          setInspect('');
          setDetailsOpen(false);
          return null;
        });
      } catch (error) {
        if (!current()) return;
        const text = errorText(error);
        setRefreshError(text);
        show(shown(text), 'error', ERROR_MS);
      } finally {
        if (current()) {
          setRefreshing(false);
          if (tookBusy) busyRef.current = { busy: false, session: null };
        } else if (tookBusy && busyRef.current.session === session) {
          busyRef.current = { busy: false, session: null };
        }
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, show, shown],
  );

  useEffect(() => {
    void refresh();
  }, [sessionId, refresh]);
  // A tab opened just before this screen may not be connected at the first check: its shell
  // coming up (or coming back) checks again, ahead of a check that is still waiting.
  useEffect(() => {
    const again = (detail: { sessionId: string }) => {
      if (detail.sessionId === sessionRef.current && pending === null) void refresh(true);
    };
    const offReady = listenWindowEvent('calvex:ssh-ready', again);
    const offBack = listenWindowEvent('calvex:ssh-reconnected', again);
    return () => {
      offReady();
      offBack();
    };
  }, [refresh, pending]);

  const loadLogs = useCallback(
    async (container: DockerContainer, lines: number) => {
      if (!sessionRef.current) return;
      setMode('logs');
      setDetailLoading(true);
      try {
        const text = await invoke<string>('docker_remote_container_logs', {
          sessionId: sessionRef.current,
          containerRef: container.id,
          tail: lines,
        });
        setLogs(text.trimEnd() || t('docker.emptyLogs'));
      } catch (error) {
        const text = shown(errorText(error));
        setLogs(text);
        show(text, 'error', ERROR_MS);
      } finally {
        setDetailLoading(false);
      }
    },
    [t, show, shown],
  );

  useEffect(() => {
    if (detailsOpen && mode === 'logs' && selected) void loadLogs(selected, tail);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [detailsOpen, mode, selectedId, tail, containers]);

  const loadInspect = async (container: DockerContainer) => {
    if (!sessionId) return;
    setMode('inspect');
    setDetailLoading(true);
    try {
      const text = await invoke<string>('docker_remote_container_inspect', { sessionId, containerRef: container.id });
      setInspect(text.trimEnd());
    } catch (error) {
      const text = shown(errorText(error));
      setInspect(text);
      show(text, 'error', ERROR_MS);
    } finally {
      setDetailLoading(false);
    }
  };

  const runAction = async (key: string, work: () => Promise<void>) => {
    if (!sessionId || busyRef.current.busy) return;
    busyRef.current = { busy: true, session: sessionId };
    setPending(key);
    try {
      await work();
    } catch (error) {
      show(shown(errorText(error)), 'error', ERROR_MS);
    } finally {
      setPending(null);
      busyRef.current = { busy: false, session: null };
    }
  };

  const startStop = (c: DockerContainer) => {
    const action = isRunning(c) ? 'stop' : 'start';
    void runAction(`${c.id}:${action}`, async () => {
      await invoke('docker_remote_container_action', { sessionId, containerRef: c.id, action });
      await refresh(true);
    });
  };

  const askRemoveContainer = (c: DockerContainer) => {
    if (!sessionId || confirmation || busyRef.current.busy) return;
    setConfirmation({
      title: t('docker.confirm.removeContainerTitle'),
      message: t('docker.confirm.removeContainerDescription', { name: containerLabel(c) }),
      run: () =>
        runAction(`${c.id}:remove`, async () => {
          await invoke('docker_remote_remove_container', { sessionId, containerRef: c.id, force: true });
          show(t('docker.messages.containerRemoved'), 'success');
          await refresh(true);
        }),
    });
  };

  const askRemoveImage = (image: DockerImage) => {
    if (!sessionId || confirmation || busyRef.current.busy) return;
    const ref = imageRef(image);
    setConfirmation({
      title: t('docker.confirm.removeImageTitle'),
      message: t('docker.confirm.removeImageDescription', { name: imageName(image) }),
      run: () =>
        runAction(`image:${ref}`, async () => {
          await invoke('docker_remote_remove_image', { sessionId, imageRef: ref, force: false });
          show(t('docker.messages.imageRemoved'), 'success');
          await refresh(true);
        }),
    });
  };

  const openShell = useCallback(
    (c: Pick<DockerContainer, 'id' | 'name'>, directory?: string) => {
      if (busyRef.current.busy || shellTimer.current !== null) return;
      if (!sessionRef.current) {
        show(t('docker.errors.noSshSession'), 'error', ERROR_MS);
        return;
      }
      const command = containerShellCommand(c.id, directory);
      if (!command) {
        show(t('docker.errors.shellRefused'), 'error', ERROR_MS);
        return;
      }
      dispatchWindowEvent('calvex:open-ssh-clone-terminal', {
        sourceSessionId: sessionRef.current,
        title: shellTitle(c, directory),
        command,
      });
      setOpeningShell(c.id);
      shellTimer.current = window.setTimeout(() => {
        shellTimer.current = null;
        setOpeningShell(null);
      }, 1000);
    },
    [show, t],
  );

  const copy = async (text: string, label: string) => {
    try {
      await writeClipboardText(text);
      show(t('docker.messages.copied', { label }), 'success');
    } catch {
      show(t('docker.messages.copyFailed'), 'error', ERROR_MS);
    }
  };

  const chooseHost = (session: string) => {
    const tab = sshTabs.find((x) => x.activeSessionId === session);
    if (tab) dispatchWindowEvent('calvex:select-terminal-tab', { tabId: tab.id });
  };

  const filteredContainers = filterContainers(containers, search);
  const filteredImages = filterImages(images, search);
  const kind = errorKind(availability, refreshError ?? availability?.error ?? '');
  const unavailable = availability !== null && !availability.available;
  const cardKind = kind === 'available' ? 'unknown' : kind;
  const subtitle = availability?.available
    ? t('docker.subtitle.remoteReady', { target, version: availability.version ?? '' })
    : sessionId
      ? t('docker.subtitle.remote', { target })
      : t('docker.subtitle.noSession');
  const busyMessage = refreshing
    ? availability?.available
      ? t('docker.loading.refreshing')
      : t('docker.loading.checking')
    : t('docker.loading.operating');

  return (
    <div className="dk-panel" data-testid="docker-panel">
      <header className="dk-header">
        <div className="dk-title">
          <Box size={18} />
          <div>
            <h1>{t('docker.title')}</h1>
            <p className="dk-muted">{subtitle}</p>
          </div>
        </div>
        <div className="dk-controls">
          <label className="dk-host">
            <span className="dk-sr">{t('docker.hostSelector.label')}</span>
            <select
              aria-label={t('docker.hostSelector.label')}
              value={sessionId ?? ''}
              disabled={busy || sshTabs.length === 0}
              onChange={(e) => chooseHost(e.target.value)}
            >
              {sshTabs.length === 0 ? (
                <option value="">{t('docker.hostSelector.empty')}</option>
              ) : (
                sshTabs.map((tab) => (
                  <option key={tab.id} value={tab.activeSessionId ?? ''}>
                    {tab.displayName || (tab.username ? `${tab.username}@${tab.host ?? ''}` : tab.host) || tab.title || tab.id}
                  </option>
                ))
              )}
            </select>
          </label>
          <input
            className="dk-search"
            placeholder={t('docker.search')}
            value={search}
            disabled={busy}
            onChange={(e) => setSearch(e.target.value)}
          />
          <div className="dk-segment">
            <button type="button" className={view === 'containers' ? 'on' : ''} disabled={busy} onClick={() => setView('containers')}>
              {t('docker.tabs.containers')}
            </button>
            <button
              type="button"
              className={view === 'images' ? 'on' : ''}
              disabled={busy}
              onClick={() => {
                setView('images');
                setDetailsOpen(false);
              }}
            >
              {t('docker.tabs.images')}
            </button>
          </div>
          <button
            type="button"
            className="dk-icon"
            title={detailsOpen ? t('docker.detail.hide') : t('docker.detail.show')}
            aria-label={detailsOpen ? t('docker.detail.hide') : t('docker.detail.show')}
            disabled={view !== 'containers' || !selected}
            onClick={() => setDetailsOpen((o) => !o)}
          >
            {detailsOpen ? <PanelRightClose size={16} /> : <PanelRightOpen size={16} />}
          </button>
          <button
            type="button"
            className="dk-icon"
            title={busy ? busyMessage : t('common.refresh')}
            aria-label={t('common.refresh')}
            onClick={() => void refresh()}
          >
            <RefreshCw size={16} className={refreshing ? 'dk-spin' : ''} />
          </button>
        </div>
        {busy && <div className="dk-progress" />}
      </header>

      {unavailable ? (
        <section className="dk-card" data-testid="docker-availability">
          <h2>{t(`docker.availability.${cardKind}.title`)}</h2>
          <p>{t(`docker.availability.${cardKind}.hint`)}</p>
          <pre className="dk-pre">{shown(refreshError || availability?.error || t('docker.errors.unavailable'))}</pre>
          <div className="dk-row">
            <button type="button" className="dk-btn dk-primary" disabled={refreshing} onClick={() => void refresh()}>
              {refreshing ? (
                <>
                  <Loader2 size={14} className="dk-spin" /> {t('docker.actions.checking')}
                </>
              ) : (
                t('docker.actions.retry')
              )}
            </button>
            <button
              type="button"
              className="dk-btn"
              onClick={() => void copy(diagnosticCommand(kind), t('docker.actions.copyDiagnostics'))}
            >
              <Copy size={14} /> {t('docker.actions.copyDiagnostics')}
            </button>
          </div>
        </section>
      ) : (
        <div className={`dk-body ${detailsOpen && view === 'containers' && selected ? 'with-details' : ''}`}>
          <section className="dk-list">
            {busy && <div className="dk-overlay">{busyMessage}</div>}
            <div className="dk-list-head">
              {view === 'containers'
                ? t('docker.count.containers', { count: filteredContainers.length })
                : t('docker.count.images', { count: filteredImages.length })}
              {refreshing && <span className="dk-muted"> · {t('docker.loading._')}</span>}
            </div>
            {view === 'containers' ? (
              <table className="dk-table">
                <thead>
                  <tr>
                    <th>{t('docker.columns.container')}</th>
                    <th>{t('docker.columns.status')}</th>
                    <th>{t('docker.columns.image')}</th>
                    <th>{t('docker.columns.ports')}</th>
                    <th>{t('docker.columns.actions')}</th>
                  </tr>
                </thead>
                <tbody>
                  {filteredContainers.map((c) => {
                    const running = isRunning(c);
                    const action = running ? 'stop' : 'start';
                    return (
                      <tr key={c.id} className={c.id === selectedId ? 'selected' : ''} data-testid="docker-container-row">
                        <td>
                          <button
                            type="button"
                            className="dk-link"
                            onClick={() => {
                              if (busyRef.current.busy) return;
                              setSelectedId(c.id);
                              setMode('logs');
                              setDetailsOpen(true);
                            }}
                          >
                            {containerLabel(c)}
                          </button>
                          <div className="dk-muted dk-mono">{shortId(c.id)}</div>
                        </td>
                        <td>
                          <span className={`dk-badge ${running ? 'ok' : isPaused(c) ? 'warn' : ''}`}>
                            {c.state || (running ? 'running' : 'stopped')}
                          </span>
                        </td>
                        <td className="dk-mono">{c.image}</td>
                        <td className="dk-mono" title={c.ports}>
                          {portText(c.ports)}
                        </td>
                        <td className="dk-actions">
                          <button
                            type="button"
                            className="dk-btn"
                            disabled={!ready || pending === `${c.id}:${action}`}
                            onClick={() => startStop(c)}
                          >
                            {running ? <Square size={13} /> : <Play size={13} />}
                            {running ? t('docker.actions.stop') : t('docker.actions.start')}
                          </button>
                          <button
                            type="button"
                            className="dk-btn"
                            disabled={!ready || !running || openingShell !== null}
                            onClick={() => openShell(c)}
                          >
                            {openingShell === c.id ? <Loader2 size={13} className="dk-spin" /> : <Terminal size={13} />}
                            {openingShell === c.id ? t('docker.actions.openingShell') : t('docker.actions.shell')}
                          </button>
                          <button
                            type="button"
                            className="dk-btn"
                            disabled={!ready || !running}
                            onClick={() => {
                              setSelectedId(c.id);
                              setMode('files');
                              setDetailsOpen(true);
                            }}
                          >
                            <FolderOpen size={13} /> {t('docker.actions.files')}
                          </button>
                          <button
                            type="button"
                            className="dk-btn dk-danger"
                            disabled={!ready || pending === `${c.id}:remove`}
                            onClick={() => askRemoveContainer(c)}
                          >
                            <Trash2 size={13} /> {t('docker.actions.remove')}
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            ) : (
              <table className="dk-table">
                <thead>
                  <tr>
                    <th>{t('docker.columns.image')}</th>
                    <th>{t('docker.columns.id')}</th>
                    <th>{t('docker.columns.size')}</th>
                    <th>{t('docker.columns.actions')}</th>
                  </tr>
                </thead>
                <tbody>
                  {filteredImages.map((image) => {
                    const ref = imageRef(image);
                    return (
                      <tr key={`${image.id}|${image.repository}|${image.tag}`} data-testid="docker-image-row">
                        <td>
                          <div className="dk-mono" title={imageName(image)}>
                            {imageName(image)}
                          </div>
                          <div className="dk-muted">{image.createdSince || image.createdAt}</div>
                        </td>
                        <td className="dk-mono">{shortId(image.id)}</td>
                        <td>{image.size}</td>
                        <td className="dk-actions">
                          <button type="button" className="dk-btn" disabled={busy} onClick={() => void copy(imageName(image), t('docker.copy.imageName'))}>
                            <Copy size={13} /> {t('docker.actions.copy')}
                          </button>
                          <button
                            type="button"
                            className="dk-btn dk-danger"
                            disabled={!ready || pending === `image:${ref}`}
                            onClick={() => askRemoveImage(image)}
                          >
                            <Trash2 size={13} /> {t('docker.actions.remove')}
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
            {view === 'containers' && filteredContainers.length === 0 && <p className="dk-empty">{t('docker.empty.containers')}</p>}
            {view === 'images' && filteredImages.length === 0 && <p className="dk-empty">{t('docker.empty.images')}</p>}
          </section>

          {detailsOpen && view === 'containers' && (
            <aside className="dk-details" data-testid="docker-details">
              {selected ? (
                <>
                  <div className="dk-details-head">
                    <div>
                      <h2>{containerLabel(selected) || t('docker.detail.empty')}</h2>
                      <p className="dk-muted">{mode === 'files' ? t('docker.detail.filesSubtitle') : selected.status || t('docker.detail.select')}</p>
                    </div>
                    {detailLoading && <Loader2 size={14} className="dk-spin" />}
                    <button type="button" className="dk-icon" aria-label={t('docker.detail.hide')} onClick={() => setDetailsOpen(false)}>
                      <PanelRightClose size={16} />
                    </button>
                  </div>
                  <dl className="dk-grid">
                    <dt>{t('docker.detail.image')}</dt>
                    <dd className="dk-mono">{selected.image}</dd>
                    <dt>{t('docker.detail.created')}</dt>
                    <dd>{selected.runningFor || selected.createdAt || '-'}</dd>
                    <dt>{t('docker.detail.ports')}</dt>
                    <dd className="dk-mono">{portText(selected.ports)}</dd>
                    <dt>{t('docker.detail.size')}</dt>
                    <dd>{selected.size || '-'}</dd>
                  </dl>
                  <div className="dk-row">
                    <div className="dk-segment">
                      <button type="button" className={mode === 'logs' ? 'on' : ''} disabled={busy || detailLoading} onClick={() => void loadLogs(selected, tail)}>
                        {t('docker.detail.logs')}
                      </button>
                      <button type="button" className={mode === 'inspect' ? 'on' : ''} disabled={busy || detailLoading} onClick={() => void loadInspect(selected)}>
                        Inspect
                      </button>
                      <button type="button" className={mode === 'files' ? 'on' : ''} disabled={busy || detailLoading} onClick={() => setMode('files')}>
                        {t('docker.detail.files')}
                      </button>
                    </div>
                    {mode === 'logs' && (
                      <select aria-label={t('docker.detail.logs')} value={tail} onChange={(e) => setTail(Number(e.target.value))}>
                        {TAILS.map((n) => (
                          <option key={n} value={n}>
                            {n}
                          </option>
                        ))}
                      </select>
                    )}
                    {mode !== 'files' && (
                      <button
                        type="button"
                        className="dk-btn"
                        onClick={() => void copy(mode === 'logs' ? logs : inspect, mode === 'logs' ? t('docker.copy.logs') : t('docker.copy.inspect'))}
                      >
                        <Copy size={13} /> {t('docker.actions.copy')}
                      </button>
                    )}
                  </div>
                  {mode === 'files' && sessionId ? (
                    <ContainerFileBrowser sessionId={sessionId} container={selected} onOpenShell={(dir) => openShell(selected, dir)} />
                  ) : (
                    <pre className="dk-pre dk-output" data-testid={`docker-${mode}`}>
                      {mode === 'logs' ? logs || t('docker.detail.logsPlaceholder') : inspect || t('docker.detail.inspectPlaceholder')}
                    </pre>
                  )}
                </>
              ) : (
                <p className="dk-empty">{t('docker.detail.noContainer')}</p>
              )}
            </aside>
          )}
        </div>
      )}

      {confirmation && (
        <ConfirmDialog
          title={confirmation.title}
          message={<span style={{ whiteSpace: 'pre-line' }}>{confirmation.message}</span>}
          confirmLabel={t('docker.actions.confirmRemove')}
          cancelLabel={t('common.cancel')}
          danger
          onCancel={() => setConfirmation(null)}
          onConfirm={() => {
            const c = confirmation;
            setConfirmation(null);
            void c.run();
          }}
        />
      )}
    </div>
  );
}

export default DockerPanel;
