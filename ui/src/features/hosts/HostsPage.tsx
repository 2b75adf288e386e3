// The host list: groups and tags on the left, the hosts as cards or rows on the right, with
// search, filters, selection and batch actions. Every change goes through the global store.
import {
  CheckSquare,
  Copy,
  Eye,
  EyeOff,
  LayoutGrid,
  List,
  MoreVertical,
  Pen,
  Play,
  Plus,
  Search,
  Square,
  Trash2,
  Upload,
  Zap,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog, Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import type { Credential, CredentialType, Host } from '../../models/records';
import { useGlobalStore } from '../../store/GlobalProvider';
import type { HostDraft, PageHost } from '../../store/hostNormalize';
import { TERMINAL_SETTINGS_KEY, hostFormTerminalSettings } from '../../store/preferences';
import { dispatchWindowEvent, useWindowEvent } from '../../lib/windowEvents';
import { readStorage, writeStorage } from '../../store/util';
import { CredentialsManagerDialog } from '../credentials/CredentialsManagerDialog';
import { useCredentials } from '../credentials/useCredentials';
import { HostFormDialog } from '../hostform/HostFormDialog';
import { RdpConnectDialog } from '../rdp/RdpConnectDialog';
import { launchRdpBatch } from '../rdp/rdpService';
import { terminalBridge } from '../terminal/lib/bridge';
import { ImportCards, ImportExportMenu } from '../import/ImportExportMenu';
import { CloudSyncMenu } from '../sync/CloudSyncMenu';
import type { ImportEntry } from '../import/types';
import { GroupSidebar } from './GroupSidebar';
import { GroupsTagsManager, TagChip } from './GroupsTagsManager';
import {
  applyOrder,
  batchConnectPlan,
  cloneName,
  filterHosts,
  lastConnect,
  latencyClass,
  maskAddress,
  maskUsername,
  PROTOCOL_FILTERS,
  allGroupPaths,
  normalizeGroupOrder,
  reconcileOrder,
  type ProtocolFilter,
} from './hostListLogic';
import './hosts.css';

type ViewMode = 'grid' | 'list';
const VIEW_KEY = 'hosts_view_mode';
const ORDER_KEY = 'hosts_order';
const GROUP_ORDER_KEY = 'hosts_group_order';
const SELECTED_GROUP_KEY = 'hosts_selected_group';

function parseList(text: string | null | undefined): string[] | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.map(String) : null;
  } catch {
    return null;
  }
}

function readView(): ViewMode | null {
  const v = readStorage(VIEW_KEY);
  return v === 'grid' || v === 'list' ? v : null;
}

export function HostsPage() {
  const { t } = useTranslation();
  const { show } = useToast();
  const [rdpHost, setRdpHost] = useState<PageHost | null>(null);
  const store = useGlobalStore();
  const { hosts, tags, groups, privacyMode, togglePrivacyMode, addHost, updateHost, deleteHost, deleteHosts, importHosts } = store;
  const credentialsStore = useCredentials();

  const [view, setView] = useState<ViewMode | null>(readView);
  const [order, setOrder] = useState<string[] | null>(null);
  const [groupOrder, setGroupOrder] = useState<string[] | null>(null);
  const [search, setSearch] = useState('');
  const [group, setGroup] = useState<string | null>(() => readStorage(SELECTED_GROUP_KEY, 'session'));
  const [tag, setTag] = useState<string | null>(null);
  const [protocol, setProtocol] = useState<ProtocolFilter>('ALL');
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [importMode, setImportMode] = useState(false);
  const [testing, setTesting] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);

  const [formOpen, setFormOpen] = useState(false);
  const [formHost, setFormHost] = useState<Host | null>(null);
  const [picked, setPicked] = useState<Credential | null>(null);
  const [manager, setManager] = useState<'groups' | 'tags' | null>(null);
  const [credentials, setCredentials] = useState<{ open: boolean; select: boolean; filter: CredentialType | null }>({
    open: false,
    select: false,
    filter: null,
  });
  const [confirm, setConfirm] = useState<
    { kind: 'delete'; host: PageHost } | { kind: 'batchDelete'; ids: string[] } | { kind: 'copy'; host: PageHost } | null
  >(null);
  const [batchMove, setBatchMove] = useState<{ target: string; typing: boolean; typed: string } | null>(null);

  // View mode and the two orders come from the settings table.
  useEffect(() => {
    let gone = false;
    invoke<string | null>('get_setting', { key: VIEW_KEY })
      .then((value) => {
        if (gone) return;
        const valid = value === 'grid' || value === 'list' ? value : null;
        if (readView() === null) {
          setView(valid ?? 'grid');
          if (valid) writeStorage(VIEW_KEY, valid);
        }
      })
      .catch(() => !gone && readView() === null && setView('grid'));
    invoke<string | null>('get_setting', { key: ORDER_KEY })
      .then((value) => !gone && setOrder(parseList(value) ?? []))
      .catch(() => !gone && setOrder([]));
    invoke<string | null>('get_setting', { key: GROUP_ORDER_KEY })
      .then((value) => !gone && setGroupOrder(parseList(value) ?? []))
      .catch(() => !gone && setGroupOrder([]));
    return () => {
      gone = true;
    };
  }, []);

  // New hosts take the session-log defaults, and connection tests the algorithms, of the
  // terminal settings as they are when the form opens.
  const formTerminalSettings = useMemo(
    () => hostFormTerminalSettings(readStorage(TERMINAL_SETTINGS_KEY)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [formOpen],
  );

  // The group order lists every existing path (saved ones first); saved when that changed it.
  const groupPaths = useMemo(() => allGroupPaths(groups, hosts), [groups, hosts]);
  useEffect(() => {
    if (groupOrder === null || !store.inventoryLoaded) return;
    const next = normalizeGroupOrder(groupOrder, groupPaths);
    if (next.join('\n') !== groupOrder.join('\n')) {
      setGroupOrder(next);
      invoke('set_setting', { key: GROUP_ORDER_KEY, value: JSON.stringify(next) }).catch(() => {});
    }
  }, [groupPaths, groupOrder, store.inventoryLoaded]);

  // New hosts go in front, vanished ones leave; the order is saved when it changed.
  useEffect(() => {
    if (order === null || !store.inventoryLoaded) return;
    if (hosts.length === 0 && order.length > 0) return;
    const next = reconcileOrder(order, hosts);
    if (next.join() !== order.join()) {
      setOrder(next);
      invoke('set_setting', { key: ORDER_KEY, value: JSON.stringify(next) }).catch(() => {});
    }
  }, [hosts, order, store.inventoryLoaded]);

  useEffect(() => writeStorage(SELECTED_GROUP_KEY, group, 'session'), [group]);

  useWindowEvent('calvex:edit-host-internal', ({ hostId }) => {
    const host = hosts.find((h) => h.id === hostId);
    if (host) openForm(host as unknown as Host);
  });

  useEffect(() => {
    if (!menuFor) return;
    const close = () => setMenuFor(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menuFor]);

  const ordered = useMemo(() => (order ? applyOrder(hosts, reconcileOrder(order, hosts)) : hosts), [hosts, order]);
  const visible = useMemo(() => filterHosts(ordered, { search, group, tag, protocol }), [ordered, search, group, tag, protocol]);
  const selectedVisible = visible.filter((h) => selection.has(h.id));
  const tagColors = new Map(tags.map((x) => [x.name, x.color]));

  const chooseView = (mode: ViewMode) => {
    setView(mode);
    writeStorage(VIEW_KEY, mode);
    invoke('set_setting', { key: VIEW_KEY, value: mode }).catch(() => {});
  };

  function openForm(host: Host | null) {
    setFormHost(host);
    setPicked(null);
    setFormOpen(true);
  }

  const connect = (host: PageHost) => {
    if (host.protocol === 'RDP') setRdpHost(host);
    else dispatchWindowEvent('open-terminal-with-host', { hostId: host.id });
  };

  const clone = (host: PageHost) => {
    const copy = {
      ...host,
      id: undefined,
      createdAt: undefined,
      updatedAt: undefined,
      lastConnectTimestamp: null,
      latency: undefined,
      status: 'offline',
      name: cloneName(host.name, t('hosts.actions.cloneWord'), hosts.map((h) => h.name)),
    } as unknown as Host;
    openForm(copy);
  };

  const clickHost = (host: PageHost, event: React.MouseEvent) => {
    if (event.shiftKey && anchor) {
      const ids = visible.map((h) => h.id);
      const [a, b] = [ids.indexOf(anchor), ids.indexOf(host.id)].sort((x, y) => x - y);
      const range = a >= 0 && b >= 0 ? ids.slice(a, b + 1) : [host.id];
      setSelection((current) => new Set(event.ctrlKey || event.metaKey ? [...current, ...range] : range));
      return;
    }
    setSelection((current) => {
      const next = new Set(current);
      if (next.has(host.id)) next.delete(host.id);
      else next.add(host.id);
      return next;
    });
    setAnchor(host.id);
  };

  const selectAll = () => {
    const allOn = visible.length > 0 && visible.every((h) => selection.has(h.id));
    setSelection(allOn ? new Set() : new Set(visible.map((h) => h.id)));
  };

  const batchConnect = () => {
    const plan = batchConnectPlan(selectedVisible);
    if (plan.hosts.length === 0) {
      show(t('hosts.batch.noneToConnect'), 'error');
      return;
    }
    show(`${t('hosts.batch.connecting', { count: plan.hosts.length })} (${plan.summary})`, 'info');
    const rdp = plan.hosts.filter((h) => h.protocol === 'RDP');
    for (const host of plan.hosts) if (host.protocol !== 'RDP') connect(host);
    if (rdp.length > 0) {
      void launchRdpBatch(terminalBridge().invoke, rdp, { notAvailable: t('rdp.batchNotAvailable'), started: t('rdp.batchStarted') }, show);
    }
    setSelection(new Set());
  };

  const latencyTargets = selectedVisible.length > 0 ? selectedVisible : hosts;
  const runLatencyTest = async () => {
    setTesting(true);
    try {
      if (latencyTargets.length === hosts.length) await store.refreshAllHostPing(200);
      else {
        for (const host of latencyTargets) {
          await store.refreshHostPing(host.id);
          await new Promise((r) => setTimeout(r, 200));
        }
      }
    } finally {
      setTesting(false);
    }
  };

  const copyPassword = async (host: PageHost) => {
    try {
      try {
        await navigator.clipboard.writeText(host.password ?? '');
      } catch {
        await invoke('plugin:clipboard-manager|write_text', { text: host.password ?? '' });
      }
      show(t('hosts.actions.passwordCopied'), 'success');
    } catch {
      show(t('hosts.actions.copyFailed'), 'error');
    }
  };

  const onImport = useCallback(
    async (entries: ImportEntry[]) => {
      await importHosts(entries as unknown as HostDraft[]);
      setImportMode(false);
    },
    [importHosts],
  );

  const openCredentials = (select: boolean, filter: CredentialType | null) => {
    setCredentials({ open: true, select, filter });
    void credentialsStore.loadCredentials();
  };
  const closeCredentials = () => setCredentials({ open: false, select: false, filter: null });

  const address = (h: PageHost, withPort: boolean) => {
    const user = privacyMode ? maskUsername(h.username) : h.username;
    const ip = privacyMode ? maskAddress(h.ip) : h.ip;
    const port = withPort && h.protocol !== 'SERIAL' ? `:${privacyMode ? '**' : h.port}` : '';
    return `${user ? `${user}@` : ''}${ip}${port}`;
  };

  const latencyBadge = (h: PageHost) => (
    <button
      type="button"
      className={`latency latency-${latencyClass(h.latency)}`}
      title={t('hosts.latency.refresh')}
      onClick={(e) => {
        e.stopPropagation();
        void store.refreshHostPing(h.id);
      }}
    >
      {h.latency === undefined ? '-' : `${h.latency}ms`}
    </button>
  );

  const hostMenu = (h: PageHost, withConnect: boolean) =>
    menuFor === h.id && (
      <div className="menu menu-right" onClick={(e) => e.stopPropagation()}>
        {withConnect && (
          <button type="button" onClick={() => (setMenuFor(null), connect(h))}>
            <Play size={14} /> {t('hosts.actions.connect')}
          </button>
        )}
        <button type="button" onClick={() => (setMenuFor(null), openForm(h as unknown as Host))}>
          <Pen size={14} /> {t('hosts.actions.edit')}
        </button>
        <button
          type="button"
          onClick={() => {
            setMenuFor(null);
            if (!h.password) show(t('hosts.actions.noSavedPassword'), 'error');
            else setConfirm({ kind: 'copy', host: h });
          }}
        >
          <Copy size={14} /> {t('hosts.actions.copyPassword')}
        </button>
        <button type="button" onClick={() => (setMenuFor(null), clone(h))}>
          <Copy size={14} /> {t('hosts.actions.clone')}
        </button>
        <button type="button" className="danger" onClick={() => (setMenuFor(null), setConfirm({ kind: 'delete', host: h }))}>
          <Trash2 size={14} /> {t('hosts.actions.delete')}
        </button>
      </div>
    );

  const menuButton = (h: PageHost) => (
    <button
      type="button"
      className="icon-btn"
      aria-label={t('hosts.actions.more')}
      title={t('hosts.actions.more')}
      data-testid="host-menu"
      onClick={(e) => {
        e.stopPropagation();
        setMenuFor(menuFor === h.id ? null : h.id);
      }}
    >
      <MoreVertical size={15} />
    </button>
  );

  const grid = (
    <div className="host-grid">
      {visible.map((h) => (
        <div
          key={h.id}
          className={`host-card${selection.has(h.id) ? ' selected' : ''}`}
          data-testid="host-card"
          data-host-name={h.name}
          onClick={(e) => clickHost(h, e)}
        >
          <div className="host-card-top">
            <span className={`status-dot ${h.status}`} title={t(`hosts.status.${h.status}`)} />
            <span className="host-name">{h.name}</span>
            <span className="protocol-badge">{h.protocol}</span>
            <span className="host-card-menu">
              {menuButton(h)}
              {hostMenu(h, false)}
            </span>
          </div>
          <div className={`host-address${privacyMode ? ' masked' : ''}`} title={privacyMode ? undefined : address(h, true)}>
            {address(h, false)}
          </div>
          <div className="host-card-tags">
            {h.group && <span className="host-group">{h.group}</span>}
            {h.tags.map((name) => (
              <TagChip key={name} name={name} color={tagColors.get(name)} />
            ))}
          </div>
          <div className="host-card-bottom">
            {latencyBadge(h)}
            <button
              type="button"
              className="btn btn-sm"
              onClick={(e) => {
                e.stopPropagation();
                connect(h);
              }}
            >
              <Zap size={12} /> {t('hosts.actions.quickConnect')}
            </button>
          </div>
        </div>
      ))}
    </div>
  );

  const list = (
    <div className="host-table" role="table">
      <div className="host-row host-row-head" role="row">
        {(['status', 'hostInfo', 'system', 'latency', 'protocol', 'group', 'tags', 'description', 'lastConnect'] as const).map((c) => (
          <span key={c} className={`col col-${c}`}>
            {t(`hosts.columns.${c}`)}
          </span>
        ))}
        <span className="col col-actions" />
      </div>
      {visible.map((h) => {
        const last = lastConnect(h.lastConnectTimestamp);
        return (
          <div
            key={h.id}
            role="row"
            className={`host-row${selection.has(h.id) ? ' selected' : ''}`}
            data-testid="host-row"
            data-host-name={h.name}
            onClick={(e) => clickHost(h, e)}
            onDoubleClick={() => connect(h)}
          >
            <span className="col col-status">
              <span className={`status-dot ${h.status}`} title={t(`hosts.status.${h.status}`)} />
            </span>
            <span className="col col-hostInfo">
              <span className="host-name">{h.name}</span>
              <span className={`host-address${privacyMode ? ' masked' : ''}`}>{address(h, true)}</span>
            </span>
            <span className="col col-system">{[h.osType, h.osDistribution].filter(Boolean).join(' · ')}</span>
            <span className="col col-latency">{latencyBadge(h)}</span>
            <span className="col col-protocol">
              <span className="protocol-badge">{h.protocol}</span>
            </span>
            <span className="col col-group">{h.group || t('hosts.ungrouped')}</span>
            <span className="col col-tags">
              {h.tags.map((name) => (
                <TagChip key={name} name={name} color={tagColors.get(name)} />
              ))}
            </span>
            <span className="col col-description">{h.description}</span>
            <span className="col col-lastConnect">{t(last.key, last.values ?? {})}</span>
            <span className="col col-actions host-card-menu">
              {menuButton(h)}
              {hostMenu(h, true)}
            </span>
          </div>
        );
      })}
    </div>
  );

  const empty = hosts.length === 0 || importMode;
  const allSelected = visible.length > 0 && visible.every((h) => selection.has(h.id));

  return (
    <div className="hosts-page" data-testid="screen-HOSTS">
      <GroupSidebar
        selectedGroup={group}
        selectedTag={tag}
        groupOrder={groupOrder ?? []}
        onSelectGroup={setGroup}
        onSelectTag={setTag}
        onOpenManager={setManager}
        onOpenCredentials={() => openCredentials(false, null)}
      />
      <section className="hosts-main">
        <div className="hosts-toolbar">
          <div className="search-box">
            <Search size={14} />
            <input
              type="search"
              placeholder={t('hosts.toolbar.searchPlaceholder')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              data-testid="host-search"
            />
          </div>
          <select
            value={protocol}
            onChange={(e) => setProtocol(e.target.value as ProtocolFilter)}
            aria-label={t('hosts.columns.protocol')}
            data-testid="protocol-filter"
          >
            {PROTOCOL_FILTERS.map((p) => (
              <option key={p} value={p}>
                {p === 'ALL' ? t('hosts.toolbar.allProtocols') : p}
              </option>
            ))}
          </select>
          <div className="segmented">
            <button
              type="button"
              className={view === 'grid' ? 'active' : ''}
              title={t('hosts.toolbar.gridView')}
              aria-label={t('hosts.toolbar.gridView')}
              onClick={() => chooseView('grid')}
            >
              <LayoutGrid size={14} />
            </button>
            <button
              type="button"
              className={view === 'list' ? 'active' : ''}
              title={t('hosts.toolbar.listView')}
              aria-label={t('hosts.toolbar.listView')}
              onClick={() => chooseView('list')}
            >
              <List size={14} />
            </button>
          </div>
          <button type="button" className={`btn${privacyMode ? ' active' : ''}`} onClick={togglePrivacyMode} aria-pressed={privacyMode}>
            {privacyMode ? <EyeOff size={14} /> : <Eye size={14} />} {t('hosts.toolbar.privacy')}
          </button>
          <button
            type="button"
            className="btn"
            disabled={testing || latencyTargets.length === 0}
            onClick={() => void runLatencyTest()}
          >
            <Zap size={14} />{' '}
            {selectedVisible.length > 0 && latencyTargets.length < hosts.length
              ? t('hosts.toolbar.latencyTestSelected', { count: latencyTargets.length })
              : t('hosts.toolbar.latencyTest')}
          </button>
          <button type="button" className={`btn${importMode ? ' active' : ''}`} onClick={() => setImportMode((v) => !v)}>
            <Upload size={14} /> {importMode ? t('hosts.toolbar.back') : t('hosts.toolbar.import')}
          </button>
          <ImportExportMenu
            hosts={hosts as unknown as Host[]}
            exportHosts={(selectedVisible.length > 0 ? selectedVisible : visible) as unknown as Host[]}
            exportScope={selectedVisible.length > 0 ? 'selected' : 'visible'}
            onImport={onImport}
          />
          <CloudSyncMenu hostCount={hosts.length} />
          <div className="toolbar-spacer" />
          <button type="button" className="btn btn-primary" onClick={() => openForm(null)} data-testid="new-host">
            <Plus size={14} /> {t('hosts.toolbar.newHost')}
          </button>
        </div>
        {selection.size > 0 && (
          <div className="selection-bar" data-testid="selection-bar">
            <button type="button" className="link-btn" onClick={selectAll}>
              {allSelected ? <CheckSquare size={14} /> : <Square size={14} />} {t('hosts.selection.selectAll')}
            </button>
            <span>{t('hosts.selection.count', { count: selection.size })}</span>
            <button type="button" className="btn btn-sm" onClick={batchConnect}>
              {t('hosts.selection.connect')}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => setBatchMove({ target: '', typing: false, typed: '' })}>
              {t('hosts.selection.move')}
            </button>
            <button type="button" className="btn btn-sm btn-danger" onClick={() => setConfirm({ kind: 'batchDelete', ids: [...selection] })}>
              {t('hosts.selection.delete')}
            </button>
            <button type="button" className="link-btn" onClick={() => setSelection(new Set())}>
              {t('hosts.selection.clear')}
            </button>
          </div>
        )}
        <div className="hosts-content">
          {empty ? (
            <div className="hosts-empty" data-testid="hosts-empty">
              <h3>{t('hosts.empty.title')}</h3>
              <p>{t('hosts.empty.detail')}</p>
              <ImportCards hosts={hosts as unknown as Host[]} onImport={onImport} />
            </div>
          ) : visible.length === 0 ? (
            <div className="hosts-empty">
              <h3>{t('hosts.empty.noMatch')}</h3>
              <button
                type="button"
                className="btn"
                onClick={() => {
                  setSearch('');
                  setGroup(null);
                  setTag(null);
                  setProtocol('ALL');
                }}
              >
                {t('hosts.empty.clearFilters')}
              </button>
            </div>
          ) : view === null ? (
            <div className="spinner" />
          ) : view === 'grid' ? (
            grid
          ) : (
            list
          )}
        </div>
      </section>

      {rdpHost && <RdpConnectDialog host={rdpHost} onClose={() => setRdpHost(null)} toast={show} />}
      <HostFormDialog
        open={formOpen}
        host={formHost}
        hosts={hosts as unknown as Host[]}
        groups={groups}
        tags={tags}
        defaultGroup={group ?? undefined}
        onClose={() => setFormOpen(false)}
        // The form closes itself (through onClose) a moment after a save.
        onSaved={() => {}}
        onSave={async (record) => {
          const draft = record as unknown as HostDraft & { id?: string | null };
          const saved = draft.id ? await updateHost(draft.id, draft) : await addHost(draft);
          return saved as unknown as Host;
        }}
        terminalSettings={formTerminalSettings}
        onManageGroupsTags={() => setManager('groups')}
        onRequestCredential={(type) => openCredentials(true, type)}
        onForgetCredential={() => setPicked(null)}
        selectedCredential={picked}
      />
      <CredentialsManagerDialog
        isOpen={credentials.open}
        onClose={closeCredentials}
        credentials={credentialsStore.credentials}
        onAdd={credentialsStore.addCredential}
        onUpdate={credentialsStore.updateCredential}
        onDelete={credentialsStore.deleteCredential}
        selectMode={credentials.select}
        credentialTypeFilter={credentials.filter}
        onSelect={(credential) => {
          closeCredentials();
          setPicked(credential);
        }}
      />
      {manager && <GroupsTagsManager initialTab={manager} onClose={() => setManager(null)} />}
      {confirm?.kind === 'delete' && (
        <ConfirmDialog
          title={t('hosts.actions.deleteTitle')}
          message={t('hosts.actions.deleteMessage')}
          confirmLabel={t('common.delete')}
          cancelLabel={t('common.cancel')}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const id = confirm.host.id;
            setConfirm(null);
            void deleteHost(id)
              .then(() => setSelection((s) => new Set([...s].filter((x) => x !== id))))
              .catch(() => {});
          }}
        />
      )}
      {confirm?.kind === 'batchDelete' && (
        <ConfirmDialog
          title={t('hosts.batch.deleteTitle')}
          message={t('hosts.batch.deleteMessage', { count: confirm.ids.length })}
          confirmLabel={t('hosts.batch.confirmDelete')}
          cancelLabel={t('common.cancel')}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const ids = confirm.ids;
            setConfirm(null);
            setSelection(new Set());
            void deleteHosts(ids);
          }}
        />
      )}
      {confirm?.kind === 'copy' && (
        <ConfirmDialog
          title={t('hosts.actions.confirmCopyTitle')}
          message={t('hosts.actions.confirmCopyMessage')}
          confirmLabel={t('hosts.actions.copyPasswordConfirm')}
          cancelLabel={t('common.cancel')}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const host = confirm.host;
            setConfirm(null);
            void copyPassword(host);
          }}
        />
      )}
      {batchMove && (
        <Modal title={t('hosts.batch.moveTitle')} onClose={() => setBatchMove(null)} width={420}>
          <p className="modal-text">{t('hosts.batch.movingTo', { count: selection.size })}</p>
          {batchMove.typing ? (
            <>
              <input
                type="text"
                autoFocus
                placeholder={t('hosts.batch.newGroupPlaceholder')}
                value={batchMove.typed}
                onChange={(e) => setBatchMove({ ...batchMove, typed: e.target.value })}
              />
              <button type="button" className="link-btn" onClick={() => setBatchMove({ ...batchMove, typing: false })}>
                {t('hosts.batch.backToExisting')}
              </button>
            </>
          ) : (
            <>
              <select value={batchMove.target} onChange={(e) => setBatchMove({ ...batchMove, target: e.target.value })}>
                <option value="">{t('hosts.groupDialog.root')}</option>
                {groups.map((g) => (
                  <option key={g} value={g}>
                    {g}
                  </option>
                ))}
              </select>
              <button type="button" className="link-btn" onClick={() => setBatchMove({ ...batchMove, typing: true })}>
                {t('hosts.batch.enterNewGroup')}
              </button>
            </>
          )}
          <div className="modal-footer">
            <button type="button" className="btn" onClick={() => setBatchMove(null)}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                const target = batchMove.typing ? batchMove.typed.trim() : batchMove.target;
                for (const id of selection) void updateHost(id, { group: target }).catch(() => {});
                setSelection(new Set());
                setBatchMove(null);
              }}
            >
              {t('common.confirm')}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
