// The desktop tunnel dialog of a terminal tab: create, start, stop and delete the tab's
// tunnels, with the host's saved tunnels and the running ones of the session.
import { ArrowLeft, ArrowRight, ArrowRightLeft, Globe, Network, RefreshCw, Shuffle, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, listen, type UnlistenFn } from '../../lib/bridge';
import {
  configFromSaved,
  endpointLine,
  errorText,
  exposedAddressOf,
  formatBytes,
  isTunnelType,
  loadSavedTunnels,
  newDesktopTunnelId,
  parsePort,
  replaceHostTunnels,
  savedTunnelsForHost,
  storeSavedTunnels,
  TUNNEL_TYPES,
  TYPE_LETTER,
  upsertSavedTunnel,
  usesRemote,
  type SavedTunnel,
  type TunnelConfig,
  type TunnelInfo,
  type TunnelStatus,
  type TunnelType,
} from './model';
import { ExposedAddressConfirm } from './ExposedAddressConfirm';
import { registerTunnelTexts } from './texts';
import './tunnels.css';

registerTunnelTexts();

interface Props {
  sessionId: string;
  hostId?: string | null;
  onClose(): void;
  /** How often the running list is read again (ms). */
  refreshEvery?: number;
}

interface FormState {
  type: TunnelType;
  name: string;
  localHost: string;
  localPort: string;
  remoteHost: string;
  remotePort: string;
}

const EMPTY_FORM: FormState = { type: 'local', name: '', localHost: '127.0.0.1', localPort: '', remoteHost: '', remotePort: '' };

export function typeIcon(type: string, size = 16): ReactNode {
  switch (type) {
    case 'remote':
      return <ArrowLeft size={size} />;
    case 'dynamic':
      return <Shuffle size={size} />;
    case 'http':
      return <Globe size={size} />;
    default:
      return <ArrowRight size={size} />;
  }
}

class StartError extends Error {}

export function TunnelModal({ sessionId, hostId, onClose, refreshEvery = 1000 }: Props) {
  const { t, i18n } = useTranslation();
  const zh = i18n.language === 'zh-CN';
  const [running, setRunning] = useState<TunnelInfo[]>([]);
  const [allSaved, setAllSaved] = useState<SavedTunnel[]>([]);
  const [showForm, setShowForm] = useState(false);
  const [form, setForm] = useState<FormState>(EMPTY_FORM);
  const [formError, setFormError] = useState<string | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [starting, setStarting] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [confirm, setConfirm] = useState<{ config: TunnelConfig; address: string } | null>(null);
  const refreshing = useRef(false);
  const saved = hostId ? savedTunnelsForHost(allSaved, hostId) : [];

  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      const list = await invoke<TunnelInfo[]>('tunnel_list', { sessionId });
      setRunning(Array.isArray(list) ? list : []);
    } catch (e) {
      console.error('[tunnel] refresh failed', e);
    } finally {
      refreshing.current = false;
    }
  }, [sessionId]);

  const reloadSaved = useCallback(async () => {
    setAllSaved(hostId ? await loadSavedTunnels() : []);
  }, [hostId]);

  useEffect(() => {
    void refresh();
    void reloadSaved();
    const timer = setInterval(() => void refresh(), refreshEvery);
    const unlisten: UnlistenFn[] = [];
    let closed = false;
    const on = (name: string, handler: (payload: { tunnel_id?: string; error?: string | null }) => void) => {
      void listen<{ tunnel_id?: string; error?: string | null }>(name, (e) => handler(e.payload ?? {})).then((u) => {
        if (closed) u();
        else unlisten.push(u);
      });
    };
    on('tunnel-started', () => {
      setBanner(null);
      void refresh();
    });
    on('tunnel-stopped', () => void refresh());
    on('tunnel-error', (p) => {
      if (p.error) setBanner(`${t('tunnel.errors.startFailed', '隧道启动失败')}: ${p.error}`);
      void refresh();
    });
    return () => {
      closed = true;
      clearInterval(timer);
      unlisten.forEach((u) => u());
    };
  }, [refresh, reloadSaved, refreshEvery, t]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || confirm) return;
      event.stopPropagation();
      if (showForm) setShowForm(false);
      else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [showForm, onClose, confirm]);

  const writeHostRecords = async (records: SavedTunnel[]) => {
    if (!hostId) return;
    const next = replaceHostTunnels(await loadSavedTunnels(), hostId, records);
    await storeSavedTunnels(next);
    setAllSaved(next);
  };

  const create = async (config: TunnelConfig) => {
    setCreating(true);
    try {
      await invoke('tunnel_create', { config });
      if (hostId) {
        const record: SavedTunnel = {
          id: config.id,
          hostId,
          name: config.name,
          tunnel_type: config.tunnel_type,
          local_host: config.local_host,
          local_port: config.local_port,
          remote_host: config.remote_host,
          remote_port: config.remote_port,
          autoStartOnTerminalOpen: false,
        };
        await storeSavedTunnels(upsertSavedTunnel(await loadSavedTunnels(), record));
        await reloadSaved();
      }
      setShowForm(false);
      setForm((f) => ({ ...EMPTY_FORM, type: f.type, localHost: f.localHost }));
      void refresh();
    } catch (e) {
      setFormError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const submit = () => {
    setFormError(null);
    const localPort = parsePort(form.localPort);
    if (localPort === null) return setFormError(t('tunnel.errors.invalidPort'));
    let remotePort = 0;
    if (usesRemote(form.type)) {
      if (!form.remoteHost.trim()) return setFormError(t('tunnel.errors.portRequired'));
      const rp = parsePort(form.remotePort);
      if (rp === null) return setFormError(t('tunnel.errors.invalidPort'));
      remotePort = rp;
    }
    const config: TunnelConfig = {
      id: newDesktopTunnelId(),
      session_id: sessionId,
      tunnel_type: form.type,
      local_host: form.localHost || '127.0.0.1',
      local_port: localPort,
      remote_host: usesRemote(form.type) ? form.remoteHost : '',
      remote_port: remotePort,
      name: form.name || `${TYPE_LETTER[form.type]}:${localPort}`,
    };
    const exposed = exposedAddressOf(config);
    if (exposed) setConfirm({ config, address: exposed });
    else void create(config);
  };

  const start = async (record: SavedTunnel) => {
    setBanner(null);
    setStarting((s) => new Set(s).add(record.id));
    try {
      const type = isTunnelType(record.tunnel_type) ? record.tunnel_type : 'local';
      const invalidPort = zh ? '端口无效' : t('tunnel.errors.invalidPort');
      const localPort = parsePort(record.local_port);
      if (localPort === null) throw new StartError(invalidPort);
      let remoteHost = '';
      let remotePort = 0;
      if (usesRemote(type)) {
        const rp = parsePort(record.remote_port);
        if (rp === null) throw new StartError(invalidPort);
        if (!record.remote_host.trim()) throw new StartError(zh ? '请填写远程主机和端口' : t('tunnel.errors.portRequired'));
        remoteHost = record.remote_host;
        remotePort = rp;
      }
      const config = configFromSaved(
        { ...record, tunnel_type: type, local_host: record.local_host.trim() || '127.0.0.1', remote_host: remoteHost, remote_port: remotePort },
        sessionId,
        record.name || `${type}:${localPort}`,
      );
      await invoke('tunnel_create', { config });
      await refresh();
    } catch (e) {
      setBanner(`${t('tunnel.errors.startFailed', '启动隧道失败')}: ${errorText(e)}`);
    } finally {
      setStarting((s) => {
        const next = new Set(s);
        next.delete(record.id);
        return next;
      });
    }
  };

  const stop = async (id: string) => {
    setBanner(null);
    try {
      await invoke('tunnel_stop', { id });
    } catch (e) {
      setBanner(`${t('tunnel.errors.stopFailed')}: ${errorText(e)}`);
    }
    await refresh();
  };

  const remove = async (record: SavedTunnel) => {
    if (running.some((r) => r.id === record.id)) {
      try {
        await invoke('tunnel_stop', { id: record.id });
      } catch {
        // It may have ended meanwhile.
      }
    }
    await writeHostRecords(saved.filter((r) => r.id !== record.id));
    await refresh();
  };

  const setAutoStart = async (record: SavedTunnel, on: boolean) => {
    await writeHostRecords(saved.map((r) => (r.id === record.id ? { ...r, autoStartOnTerminalOpen: on } : r)));
  };

  const runningCount = running.filter((r) => r.status === 'running').length;
  const savedIds = new Set(saved.map((r) => r.id));
  const unsaved = hostId ? running.filter((r) => !savedIds.has(r.id)) : running;
  const nothing = saved.length === 0 && unsaved.length === 0;
  const remotePlaceholder = form.type === 'remote' ? '127.0.0.1' : 'localhost';

  const statusBadge = (status: TunnelStatus) => (
    <span className={`tn-status tn-status-${status}`}>{t(`tunnel.status.${status}`)}</span>
  );

  const card = (
    key: string,
    config: Pick<TunnelConfig, 'tunnel_type' | 'local_host' | 'local_port' | 'remote_host' | 'remote_port' | 'name' | 'id'>,
    status: TunnelStatus,
    info: TunnelInfo | undefined,
    record?: SavedTunnel,
  ) => {
    const active = status === 'running' || status === 'starting';
    const beingStarted = record ? starting.has(record.id) : false;
    return (
      <div className="tn-card" key={key} data-testid={`tunnel-card-${config.id}`}>
        <div className="tn-card-head">
          <span className="tn-type-icon">{typeIcon(config.tunnel_type)}</span>
          <span className="tn-name">{config.name}</span>
          {statusBadge(status)}
          <span className="tn-spacer" />
          {active ? (
            <button type="button" disabled={beingStarted && !info} onClick={() => void stop(config.id)}>
              {t('tunnel.actions.stop')}
            </button>
          ) : (
            <button type="button" disabled={beingStarted} onClick={() => record && void start(record)}>
              {t('tunnel.actions.start')}
            </button>
          )}
          {record ? (
            <button type="button" className="tn-danger" onClick={() => void remove(record)}>
              {t('tunnel.actions.delete')}
            </button>
          ) : null}
        </div>
        <div className="tn-endpoint">{endpointLine(config)}</div>
        <div className="tn-meta">
          {record ? (
            <label className="tn-check">
              <input
                type="checkbox"
                checked={record.autoStartOnTerminalOpen}
                onChange={(e) => void setAutoStart(record, e.target.checked)}
              />
              {t('tunnel.saved.autoStartOnTerminalOpen')}
            </label>
          ) : null}
          {info ? (
            <span>
              {t('tunnel.info.connections')}: {info.connections} · {t('tunnel.info.bytesTotal')}: {formatBytes(info.bytes_transferred)}
            </span>
          ) : null}
        </div>
        {info?.error ? <div className="tn-card-error">{info.error}</div> : null}
      </div>
    );
  };

  const savedStatus = (record: SavedTunnel): [TunnelStatus, TunnelInfo | undefined] => {
    const info = running.find((r) => r.id === record.id);
    if (info) return [info.status, info];
    return [starting.has(record.id) ? 'starting' : 'stopped', undefined];
  };

  return (
    <div
      className="tn-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !confirm) onClose();
      }}
    >
      <div className="tn-dialog" role="dialog" aria-modal="true" aria-label={t('tunnel.title')} data-testid="tunnel-modal">
        <header className="tn-head">
          <Network size={18} />
          <h2>{t('tunnel.title')}</h2>
          {runningCount > 0 ? <span className="tn-count">{runningCount}</span> : null}
          <span className="tn-spacer" />
          <button type="button" className="tn-icon" aria-label={t('tunnel.actions.refresh')} title={t('tunnel.actions.refresh')} onClick={() => void refresh()}>
            <RefreshCw size={15} />
          </button>
          <button type="button" className="tn-icon" aria-label={t('common.close', '关闭')} onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {banner ? (
          <div className="tn-banner" role="alert">
            <span>{banner}</span>
            <button type="button" className="tn-icon" aria-label={t('common.close', '关闭')} onClick={() => setBanner(null)}>
              <X size={14} />
            </button>
          </div>
        ) : null}
        <div className="tn-body">
          {!showForm ? (
            <button type="button" className="tn-new" onClick={() => setShowForm(true)}>
              + {t('tunnel.createNew')}
            </button>
          ) : (
            <form
              className="tn-form"
              onSubmit={(e) => {
                e.preventDefault();
                submit();
              }}
            >
              <h3>{t('tunnel.createNew')}</h3>
              <div className="tn-types">
                {TUNNEL_TYPES.map((type) => (
                  <button
                    type="button"
                    key={type}
                    className={form.type === type ? 'on' : ''}
                    aria-pressed={form.type === type}
                    onClick={() => setForm({ ...form, type })}
                  >
                    {typeIcon(type, 14)} {t(`tunnel.type.${type}`)}
                  </button>
                ))}
              </div>
              <label className="tn-field">
                <span>{t('tunnel.form.name')}</span>
                <input value={form.name} placeholder="MySQL Tunnel" onChange={(e) => setForm({ ...form, name: e.target.value })} />
              </label>
              <div className="tn-grid">
                <label className="tn-field">
                  <span>{t('tunnel.form.localHost')}</span>
                  <input value={form.localHost} placeholder="127.0.0.1" onChange={(e) => setForm({ ...form, localHost: e.target.value })} />
                </label>
                <label className="tn-field">
                  <span>{t('tunnel.form.localPort')}</span>
                  <input type="number" value={form.localPort} placeholder="8080" onChange={(e) => setForm({ ...form, localPort: e.target.value })} />
                </label>
                {usesRemote(form.type) ? (
                  <>
                    <label className="tn-field">
                      <span>{t('tunnel.form.remoteHost')}</span>
                      <input value={form.remoteHost} placeholder={remotePlaceholder} onChange={(e) => setForm({ ...form, remoteHost: e.target.value })} />
                    </label>
                    <label className="tn-field">
                      <span>{t('tunnel.form.remotePort')}</span>
                      <input type="number" value={form.remotePort} placeholder="3306" onChange={(e) => setForm({ ...form, remotePort: e.target.value })} />
                    </label>
                  </>
                ) : null}
              </div>
              <p className="tn-muted">{t(`tunnel.typeDesc.${form.type}`)}</p>
              {formError ? <div className="tn-form-error">{formError}</div> : null}
              <div className="tn-actions">
                <button type="button" onClick={() => setShowForm(false)}>
                  {t('tunnel.form.cancel')}
                </button>
                <button type="submit" className="tn-primary" disabled={creating}>
                  {creating ? t('tunnel.form.creating') : t('tunnel.form.create')}
                </button>
              </div>
            </form>
          )}

          {hostId ? (
            <>
              {saved.length > 0 ? (
                <section className="tn-section">
                  <h3>{t('tunnel.saved.title')}</h3>
                  {saved.map((record) => {
                    const [status, info] = savedStatus(record);
                    return card(`saved-${record.id}`, record, status, info, record);
                  })}
                </section>
              ) : null}
              {unsaved.length > 0 ? (
                <section className="tn-section">
                  <h3>{t('tunnel.running.title')}</h3>
                  {unsaved.map((info) => card(`run-${info.id}`, info, info.status, info))}
                </section>
              ) : null}
            </>
          ) : unsaved.length > 0 ? (
            <section className="tn-section">{unsaved.map((info) => card(`run-${info.id}`, info, info.status, info))}</section>
          ) : null}

          {nothing && !showForm ? (
            <div className="tn-empty">
              <ArrowRightLeft size={28} />
              <strong>{t('tunnel.noTunnels')}</strong>
              <span>{t('tunnel.noTunnelsDesc')}</span>
            </div>
          ) : null}

          <section className="tn-help">
            <button type="button" className="tn-collapse" aria-expanded={helpOpen} onClick={() => setHelpOpen(!helpOpen)}>
              {t('tunnel.help.title')}
            </button>
            {helpOpen ? <TunnelHelp /> : null}
          </section>
        </div>
      </div>
      {confirm ? (
        <ExposedAddressConfirm
          address={confirm.address}
          side={confirm.config.tunnel_type === 'remote' ? 'remote' : 'local'}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const config = confirm.config;
            setConfirm(null);
            void create(config);
          }}
        />
      ) : null}
    </div>
  );
}

function Flow({ parts }: { parts: string[] }) {
  return (
    <div className="tn-flow">
      {parts.map((p, i) => (
        <span key={i} className={p === '→' || p === '←' ? 'tn-flow-arrow' : 'tn-flow-node'}>
          {p}
        </span>
      ))}
    </div>
  );
}

export function TunnelHelp() {
  const { t } = useTranslation();
  const k = (key: string) => t(`tunnel.help.${key}`);
  return (
    <div className="tn-help-body">
      <div className="tn-help-block">
        <h4>{k('localTitle')}</h4>
        <p>{k('localDesc')}</p>
        <Flow parts={['localhost:8080', '→', k('sshServer'), '→', 'mysql:3306']} />
        <p className="tn-muted">
          {k('exampleLocal')}: {k('localExample1')}; {k('localExample2')}
        </p>
      </div>
      <div className="tn-help-block">
        <h4>{k('remoteTitle')}</h4>
        <p>{k('remoteDesc')}</p>
        <Flow parts={['127.0.0.1:3001', '←', k('sshTunnel'), '←', 'localhost:3000']} />
        <p className="tn-muted">
          {k('exampleRemote')}: {k('remoteExample1')}; {k('remoteExample2')}
        </p>
      </div>
      <div className="tn-help-block">
        <h4>{k('dynamicTitle')}</h4>
        <p>{k('dynamicDesc')}</p>
        <Flow parts={['SOCKS5:1080', '→', k('sshServer'), '→', k('anyTarget')]} />
        <p className="tn-muted">{k('dynamicUsage')}</p>
        <p>{k('dynamicExample1')}</p>
        <code>curl --socks5-hostname 127.0.0.1:1080 https://example.com</code>
        <p>
          {k('browser')}: {k('dynamicExample2')}
        </p>
        <code>git config --global http.proxy socks5://127.0.0.1:1080</code>
      </div>
      <div className="tn-help-block">
        <h4>{k('httpTitle')}</h4>
        <p>{k('httpDesc')}</p>
        <Flow parts={['HTTP:7890', '→', k('sshTunnel'), '→', k('sshServer'), '→', k('anyTarget')]} />
        <p className="tn-muted">{k('httpUsage')}</p>
        <p>{k('httpExample1')}</p>
        <code>curl -x http://127.0.0.1:7890 https://example.com</code>
        <p>{k('httpExample2')}</p>
      </div>
    </div>
  );
}

export default TunnelModal;
