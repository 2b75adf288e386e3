// The touch interface's screen for the saved tunnels of the active session's host: list,
// edit, delete, start and stop them. It does not start flagged tunnels by itself.
import { ChevronLeft, Loader2, Network, Pencil, Plus, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { ExposedAddressConfirm } from './ExposedAddressConfirm';
import {
  configFromSaved,
  errorText,
  exposedAddressOf,
  loadSavedTunnels,
  removeSavedTunnel,
  savedTunnelsForHost,
  storeSavedTunnels,
  TUNNEL_TYPES,
  upsertSavedTunnel,
  usesRemote,
  type SavedTunnel,
  type TunnelInfo,
} from './model';
import { registerTunnelTexts } from './texts';
import './tunnels.css';

registerTunnelTexts();

interface Props {
  sessionId: string;
  hostId: string;
  onBack(): void;
}

const TYPE_TILES: Record<string, [string, string]> = {
  local: ['Local', '本地端口转发到远程'],
  remote: ['Remote', '远程端口转发到本地'],
  dynamic: ['Dynamic', 'SOCKS 代理'],
  http: ['HTTP', 'HTTP 代理'],
};

function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The port fields hold whole numbers; anything unparsable counts as 0. */
export function portField(value: string): number {
  const n = parseInt(value, 10);
  return Number.isFinite(n) ? n : 0;
}

/** The name saved when the user gives none. */
export function savedName(t: Pick<SavedTunnel, 'tunnel_type' | 'local_port' | 'remote_port'>): string {
  return usesRemote(t.tunnel_type) ? `${t.tunnel_type}:${t.local_port}→${t.remote_port}` : `${t.tunnel_type}:${t.local_port}`;
}

const blank = (hostId: string): SavedTunnel => ({
  id: '',
  hostId,
  name: '',
  tunnel_type: 'local',
  local_host: '127.0.0.1',
  local_port: 0,
  remote_host: '127.0.0.1',
  remote_port: 0,
  autoStartOnTerminalOpen: false,
});

export function MobileTunnelScreen({ sessionId, hostId, onBack }: Props) {
  const { t } = useTranslation();
  const { show } = useToast();
  const [records, setRecords] = useState<SavedTunnel[]>([]);
  const [runningIds, setRunningIds] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<SavedTunnel | null>(null);
  const [starting, setStarting] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState<string | null>(null);
  const [exposed, setExposed] = useState<{ record: SavedTunnel; address: string } | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [saved, running] = await Promise.all([
        loadSavedTunnels(),
        invoke<TunnelInfo[]>('tunnel_list', { sessionId }).catch(() => [] as TunnelInfo[]),
      ]);
      setRecords(savedTunnelsForHost(saved, hostId));
      setRunningIds(new Set((running ?? []).map((r) => r.id)));
    } catch {
      show(t('tunnels.loadFailed', '加载隧道失败'), 'error');
    } finally {
      setLoading(false);
    }
  }, [sessionId, hostId, show, t]);

  useEffect(() => {
    void load();
  }, [load]);

  const write = async (record: SavedTunnel) => {
    try {
      const next = upsertSavedTunnel(await loadSavedTunnels(), record);
      await storeSavedTunnels(next);
      setRecords(savedTunnelsForHost(next, hostId));
      setEditing(null);
      show(t('tunnels.saved', '隧道已保存'), 'success');
    } catch (e) {
      show(errorText(e), 'error');
    }
  };

  const save = () => {
    if (!editing) return;
    const e = editing;
    if (!(e.local_port > 0)) return void show(t('tunnels.portRequired', '请输入有效端口'), 'error');
    const remote = usesRemote(e.tunnel_type);
    if (remote && !(e.remote_port > 0)) return void show(t('tunnels.remotePortRequired', '请输入有效远程端口'), 'error');
    const record: SavedTunnel = {
      id: e.id || newUuid(),
      hostId,
      name: e.name || savedName(e),
      tunnel_type: e.tunnel_type,
      local_host: e.local_host || '127.0.0.1',
      local_port: e.local_port,
      remote_host: remote ? e.remote_host || '127.0.0.1' : '',
      remote_port: remote ? e.remote_port : 0,
      autoStartOnTerminalOpen: e.autoStartOnTerminalOpen,
    };
    const address = exposedAddressOf(record);
    if (address) setExposed({ record, address });
    else void write(record);
  };

  const start = async (record: SavedTunnel) => {
    setStarting((s) => new Set(s).add(record.id));
    try {
      await invoke('tunnel_create', { config: configFromSaved(record, sessionId, record.name || `${record.tunnel_type}:${record.local_port}`) });
      show(t('tunnels.started', '隧道已启动'), 'success');
      await load();
    } catch (e) {
      show(errorText(e) || 'Failed', 'error');
    } finally {
      setStarting((s) => {
        const next = new Set(s);
        next.delete(record.id);
        return next;
      });
    }
  };

  const stop = async (record: SavedTunnel) => {
    try {
      await invoke('tunnel_stop', { id: record.id });
      show(t('tunnels.stopped', '隧道已停止'), 'success');
      await load();
    } catch (e) {
      show(errorText(e), 'error');
    }
  };

  const remove = async (record: SavedTunnel) => {
    setDeleting(null);
    if (runningIds.has(record.id)) {
      try {
        await invoke('tunnel_stop', { id: record.id });
      } catch {
        // Ended meanwhile.
      }
    }
    try {
      const next = removeSavedTunnel(await loadSavedTunnels(), record.id);
      await storeSavedTunnels(next);
      setRecords(savedTunnelsForHost(next, hostId));
      show(t('tunnels.deleted', '隧道已删除'), 'success');
    } catch (e) {
      show(errorText(e), 'error');
    }
  };

  if (editing) {
    const e = editing;
    const set = (patch: Partial<SavedTunnel>) => setEditing({ ...e, ...patch });
    return (
      <div className="tn-mobile" data-testid="mobile-tunnel-editor">
        <header className="tn-mobile-head">
          <button type="button" className="tn-icon" aria-label={t('common.back', '返回')} onClick={() => setEditing(null)}>
            <ChevronLeft size={20} />
          </button>
          <h2>{e.id ? t('tunnels.edit', '编辑隧道') : t('tunnels.create', '新建隧道')}</h2>
          <button type="button" className="tn-primary" onClick={save}>
            {t('common.save', '保存')}
          </button>
        </header>
        <div className="tn-mobile-body">
          <label className="tn-field">
            <span>{t('tunnels.name', '名称')}</span>
            <input value={e.name} placeholder={t('tunnels.namePlaceholder', '可选，如 MySQL Tunnel')} onChange={(ev) => set({ name: ev.target.value })} />
          </label>
          <div className="tn-field">
            <span>{t('tunnels.type', '类型')}</span>
            <div className="tn-type-grid">
              {TUNNEL_TYPES.map((type) => (
                <button type="button" key={type} className={e.tunnel_type === type ? 'on' : ''} aria-pressed={e.tunnel_type === type} onClick={() => set({ tunnel_type: type })}>
                  <strong>{TYPE_TILES[type][0]}</strong>
                  <small>{TYPE_TILES[type][1]}</small>
                </button>
              ))}
            </div>
          </div>
          <div className="tn-field">
            <span>{t('tunnels.localBind', '本地绑定')}</span>
            <div className="tn-row">
              <input aria-label={t('tunnels.localBind', '本地绑定')} value={e.local_host} placeholder="127.0.0.1" onChange={(ev) => set({ local_host: ev.target.value })} />
              <input
                aria-label={`${t('tunnels.localBind', '本地绑定')} ${t('tunnels.port', '端口')}`}
                inputMode="numeric"
                value={e.local_port || ''}
                placeholder={t('tunnels.port', '端口')}
                onChange={(ev) => set({ local_port: portField(ev.target.value) })}
              />
            </div>
          </div>
          {usesRemote(e.tunnel_type) ? (
            <div className="tn-field">
              <span>{t('tunnels.remoteTarget', '远程目标')}</span>
              <div className="tn-row">
                <input aria-label={t('tunnels.remoteTarget', '远程目标')} value={e.remote_host} placeholder="127.0.0.1" onChange={(ev) => set({ remote_host: ev.target.value })} />
                <input
                  aria-label={`${t('tunnels.remoteTarget', '远程目标')} ${t('tunnels.port', '端口')}`}
                  inputMode="numeric"
                  value={e.remote_port || ''}
                  placeholder={t('tunnels.port', '端口')}
                  onChange={(ev) => set({ remote_port: portField(ev.target.value) })}
                />
              </div>
            </div>
          ) : null}
          <label className="tn-switch">
            <span>{t('tunnels.autoStart', '连接时自动启动')}</span>
            <input type="checkbox" checked={e.autoStartOnTerminalOpen} onChange={(ev) => set({ autoStartOnTerminalOpen: ev.target.checked })} />
          </label>
        </div>
        {exposed ? (
          <ExposedAddressConfirm
            address={exposed.address}
            side={exposed.record.tunnel_type === 'remote' ? 'remote' : 'local'}
            onCancel={() => setExposed(null)}
            onConfirm={() => {
              const record = exposed.record;
              setExposed(null);
              void write(record);
            }}
          />
        ) : null}
      </div>
    );
  }

  return (
    <div className="tn-mobile" data-testid="mobile-tunnel-screen">
      <header className="tn-mobile-head">
        <button type="button" className="tn-icon" aria-label={t('common.back', '返回')} onClick={onBack}>
          <ChevronLeft size={20} />
        </button>
        <h2>{t('tunnels.title', 'SSH 隧道')}</h2>
        <button type="button" className="tn-icon" aria-label={t('common.add', '添加')} onClick={() => setEditing(blank(hostId))}>
          <Plus size={20} />
        </button>
      </header>
      <div className="tn-mobile-body">
        {loading ? <Loader2 className="tn-spin" size={20} /> : null}
        {!loading && records.length === 0 ? (
          <div className="tn-empty">
            <Network size={28} />
            <strong>{t('tunnels.empty', '暂无隧道配置')}</strong>
            <span>{t('tunnels.emptyHint', '点击右上角添加端口转发')}</span>
          </div>
        ) : null}
        {records.map((r) => {
          const on = runningIds.has(r.id);
          const beingStarted = starting.has(r.id);
          return (
            <div className="tn-card" key={r.id} data-testid={`mobile-tunnel-${r.id}`}>
              <div className="tn-card-head">
                <span className={`tn-dot${on ? ' on' : ''}`} />
                <span className="tn-name">{r.name || `${r.tunnel_type}:${r.local_port}`}</span>
                <span className="tn-muted">{TYPE_TILES[r.tunnel_type]?.[0] ?? r.tunnel_type}</span>
                {r.autoStartOnTerminalOpen ? <span className="tn-auto">{t('tunnels.autoStartLabel', '自动启动')}</span> : null}
              </div>
              <div className="tn-endpoint">
                {r.local_host}:{r.local_port}
                {usesRemote(r.tunnel_type) ? ` → ${r.remote_host}:${r.remote_port}` : ''}
              </div>
              <div className="tn-mobile-actions">
                {on ? (
                  <button type="button" onClick={() => void stop(r)}>
                    {t('tunnels.stop', '停止')}
                  </button>
                ) : (
                  <button type="button" disabled={beingStarted} onClick={() => void start(r)}>
                    {beingStarted ? <Loader2 className="tn-spin" size={14} /> : null} {t('tunnels.start', '启动')}
                  </button>
                )}
                <button type="button" aria-label={t('common.edit', '编辑')} onClick={() => setEditing({ ...r })}>
                  <Pencil size={14} /> {t('common.edit', '编辑')}
                </button>
                {deleting === r.id ? (
                  <>
                    <button type="button" className="tn-danger-solid" onClick={() => void remove(r)}>
                      {t('common.confirm', '确认')}
                    </button>
                    <button type="button" onClick={() => setDeleting(null)}>
                      {t('common.cancel', '取消')}
                    </button>
                  </>
                ) : (
                  <button type="button" className="tn-danger" aria-label={t('common.delete', '删除')} onClick={() => setDeleting(r.id)}>
                    <Trash2 size={14} /> {t('common.delete', '删除')}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export default MobileTunnelScreen;
