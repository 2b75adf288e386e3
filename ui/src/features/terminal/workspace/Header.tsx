// The workspace header: the tab strip with its context menu, the quick-connect menu, the
// snippet menu button, the split buttons and the immersive switch. Also the toolbar below
// the panes and the screen shown when no tab is open.
import {
  Circle,
  Columns2,
  FileCode2,
  History,
  Maximize2,
  Minimize2,
  Plus,
  Radio,
  RefreshCw,
  Rows2,
  Sparkles,
  SquareTerminal,
  Terminal as TerminalIcon,
  Waypoints,
  X,
  Zap,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { windowControls } from '../../shell/windowControls';
import type { BroadcastGroup } from '../broadcast/broadcast';
import { TERMINAL_ENCODINGS, type TabRecord } from './savedWorkspace';
import { isSshHost, type HostLike, type SessionRecord } from './records';

export interface TabMenuActions {
  copyIp(tabId: string): void;
  rename(tabId: string): void;
  editHost(tabId: string): void;
  clone(tabId: string): void;
  duplicate(tabId: string): void;
  splitWith(tabId: string, direction: 'horizontal' | 'vertical'): void;
  reconnect(tabId: string): void;
  close(tabId: string): void;
  closeRight(tabId: string): void;
  closeLeft(tabId: string): void;
  closeOthers(tabId: string): void;
  closeAll(): void;
}

interface HeaderProps {
  tabs: TabRecord[];
  sessions: Record<string, SessionRecord>;
  activeTabId: string;
  renamingId: string | null;
  immersive: boolean;
  hosts: HostLike[];
  onSelect(tabId: string): void;
  onRename(tabId: string, name: string | null): void;
  onMove(fromId: string, toId: string): void;
  menu: TabMenuActions;
  onNewLocal(): void;
  onOpenHost(host: HostLike): void;
  onQuickConnect(address: string, port: number, user: string): void;
  onSnippets(x: number, y: number): void;
  onSplit(direction: 'horizontal' | 'vertical'): void;
  onImmersive(): void;
}

const IPV4_PORT = /^(\d{1,3}(?:\.\d{1,3}){3})(?::(\d{1,5}))?$/;

/** The quick-connect port: empty means 22; otherwise a whole number from 1 to 65535, else null. */
export function quickConnectPort(text: string): number | null {
  const t = text.trim();
  if (t === '') return 22;
  if (!/^\d{1,5}$/.test(t)) return null;
  const port = Number(t);
  return port >= 1 && port <= 65535 ? port : null;
}

export function WorkspaceHeader(p: HeaderProps) {
  const { t } = useTranslation();
  const [tabMenu, setTabMenu] = useState<{ tabId: string; x: number; y: number } | null>(null);
  const [quick, setQuick] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const strip = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: string; x: number; moved: boolean } | null>(null);

  useEffect(() => {
    strip.current?.querySelector('.terminal-tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [p.activeTabId]);

  const kindOf = (tab: TabRecord) => (tab.activeSessionId ? p.sessions[tab.activeSessionId]?.kind : undefined);

  const onWheel = (e: React.WheelEvent) => {
    if (strip.current) strip.current.scrollLeft += e.deltaY;
  };

  const onTitleBarDown = (e: React.MouseEvent) => {
    if (!p.immersive || e.button !== 0 || e.target !== e.currentTarget) return;
    void windowControls.startDragging();
  };

  return (
    <div className="terminal-header" data-testid="terminal-header">
      <div
        className="terminal-tabs"
        ref={strip}
        onWheel={onWheel}
        onMouseDown={onTitleBarDown}
        onDoubleClick={(e) => p.immersive && e.target === e.currentTarget && void windowControls.toggleMaximize()}
      >
        {p.tabs.map((tab) => {
          const kind = kindOf(tab);
          const Icon = kind === 'LocalPty' ? SquareTerminal : TerminalIcon;
          return (
            <div
              key={tab.id}
              className={`terminal-tab${tab.id === p.activeTabId ? ' active' : ''}`}
              data-testid="terminal-tab"
              data-tab-id={tab.id}
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                drag.current = { id: tab.id, x: e.clientX, moved: false };
                p.onSelect(tab.id);
              }}
              onMouseMove={(e) => {
                if (drag.current && Math.abs(e.clientX - drag.current.x) > 5) drag.current.moved = true;
              }}
              onMouseUp={() => (drag.current = null)}
              onMouseEnter={(e) => {
                const d = drag.current;
                if (d && d.moved && d.id !== tab.id && e.buttons === 1) p.onMove(d.id, tab.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setTabMenu({ tabId: tab.id, x: Math.min(e.clientX, window.innerWidth - 230), y: Math.min(e.clientY, window.innerHeight - 440) });
              }}
              onDoubleClick={() => p.menu.rename(tab.id)}
            >
              <Icon size={12} />
              {p.renamingId === tab.id ? (
                <input
                  className="terminal-tab-rename"
                  defaultValue={tab.title}
                  autoFocus
                  onMouseDown={(e) => e.stopPropagation()}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') p.onRename(tab.id, (e.target as HTMLInputElement).value);
                    else if (e.key === 'Escape') p.onRename(tab.id, null);
                  }}
                  onBlur={(e) => p.onRename(tab.id, e.target.value)}
                />
              ) : (
                <span className="terminal-tab-title">{tab.title}</span>
              )}
              <button
                type="button"
                className="terminal-tab-close"
                aria-label={t('terminal.tab.close')}
                onMouseDown={(e) => e.stopPropagation()}
                onClick={() => p.menu.close(tab.id)}
              >
                <X size={11} />
              </button>
            </div>
          );
        })}
      </div>
      <div className="terminal-header-actions">
        <div className="menu-anchor">
          <button type="button" className="icon-btn" title={t('terminal.header.allTabs')} onClick={() => setListOpen((v) => !v)} disabled={p.tabs.length === 0}>
            ▾
          </button>
          {listOpen && (
            <>
              <div className="terminal-menu-backdrop" onMouseDown={() => setListOpen(false)} />
              <div className="context-menu menu-right">
                {p.tabs.map((tab) => (
                  <button key={tab.id} type="button" className="menu-item" onClick={() => (p.onSelect(tab.id), setListOpen(false))}>
                    {tab.title}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
        <div className="menu-anchor">
          <button type="button" className="icon-btn" title={t('terminal.header.quickConnect')} data-testid="quick-connect-button" onClick={() => setQuick((v) => !v)}>
            <Plus size={15} />
          </button>
          {quick && (
            <QuickConnect
              hosts={p.hosts}
              onClose={() => setQuick(false)}
              onLocal={() => (setQuick(false), p.onNewLocal())}
              onHost={(h) => (setQuick(false), p.onOpenHost(h))}
              onAddress={(a, port, user) => (setQuick(false), p.onQuickConnect(a, port, user))}
            />
          )}
        </div>
        <button type="button" className="icon-btn" title={t('terminal.header.snippets')} onClick={(e) => p.onSnippets(e.clientX - 200, e.clientY + 16)}>
          <FileCode2 size={15} />
        </button>
        <button type="button" className="icon-btn" title={t('terminal.header.splitVertical')} data-testid="split-vertical" onClick={() => p.onSplit('horizontal')}>
          <Columns2 size={15} />
        </button>
        <button type="button" className="icon-btn" title={t('terminal.header.splitHorizontal')} data-testid="split-horizontal" onClick={() => p.onSplit('vertical')}>
          <Rows2 size={15} />
        </button>
        <button type="button" className="icon-btn" title={p.immersive ? t('terminal.header.exitImmersive') : t('terminal.header.enterImmersive')} onClick={p.onImmersive}>
          {p.immersive ? <Minimize2 size={15} /> : <Maximize2 size={15} />}
        </button>
      </div>
      {tabMenu && (
        <TabContextMenu
          {...tabMenu}
          tab={p.tabs.find((x) => x.id === tabMenu.tabId)!}
          index={p.tabs.findIndex((x) => x.id === tabMenu.tabId)}
          count={p.tabs.length}
          session={(() => {
            const tab = p.tabs.find((x) => x.id === tabMenu.tabId);
            return tab?.activeSessionId ? p.sessions[tab.activeSessionId] : undefined;
          })()}
          actions={p.menu}
          onClose={() => setTabMenu(null)}
        />
      )}
    </div>
  );
}

function TabContextMenu({ tabId, x, y, index, count, session, actions, onClose }: { tabId: string; x: number; y: number; tab: TabRecord; index: number; count: number; session?: SessionRecord; actions: TabMenuActions; onClose(): void }) {
  const { t } = useTranslation();
  const item = (label: string, fn: () => void, disabled = false) => (
    <button type="button" className="menu-item" disabled={disabled} onClick={() => (onClose(), fn())}>
      {label}
    </button>
  );
  return (
    <>
      <div className="terminal-menu-backdrop" onMouseDown={onClose} onContextMenu={(e) => (e.preventDefault(), onClose())} />
      <div className="context-menu" style={{ left: x, top: y, position: 'fixed' }} data-testid="tab-context-menu">
        {session?.host && item(t('terminal.tab.copyIp'), () => actions.copyIp(tabId))}
        {item(t('terminal.tab.rename'), () => actions.rename(tabId))}
        {session?.hostId && item(t('terminal.tab.editHost'), () => actions.editHost(tabId))}
        {session?.kind === 'Ssh' && item(t('terminal.tab.clone'), () => actions.clone(tabId))}
        {item(t('terminal.tab.duplicate'), () => actions.duplicate(tabId))}
        <div className="menu-label">{t('terminal.tab.splitPane')}</div>
        {item(`  ${t('terminal.tab.splitRight')}`, () => actions.splitWith(tabId, 'horizontal'))}
        {item(`  ${t('terminal.tab.splitDown')}`, () => actions.splitWith(tabId, 'vertical'))}
        {(session?.kind === 'Ssh' || session?.kind === 'Vnc') && item(t('terminal.tab.reconnect'), () => actions.reconnect(tabId))}
        <div className="menu-separator" />
        {item(t('terminal.tab.close'), () => actions.close(tabId))}
        {item(t('terminal.tab.closeRight'), () => actions.closeRight(tabId), index === count - 1)}
        {item(t('terminal.tab.closeLeft'), () => actions.closeLeft(tabId), index === 0)}
        {item(t('terminal.tab.closeOthers'), () => actions.closeOthers(tabId), count < 2)}
        {item(t('terminal.tab.closeAll'), () => actions.closeAll())}
      </div>
    </>
  );
}

interface QuickProps {
  hosts: HostLike[];
  onClose(): void;
  onLocal(): void;
  onHost(host: HostLike): void;
  onAddress(address: string, port: number, user: string): void;
}

/** The quick-connect menu of the new-tab button: SSH hosts, a local shell, an address. */
export function QuickConnect({ hosts, onClose, onLocal, onHost, onAddress }: QuickProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const [form, setForm] = useState<{ address: string; port: string; user: string } | null>(null);
  const [selected, setSelected] = useState(0);
  const ssh = useMemo(() => hosts.filter(isSshHost), [hosts]);
  const q = query.trim().toLowerCase();
  const address = IPV4_PORT.exec(query.trim());
  type Entry = { key: string; label: string; detail?: string; run(): void };
  const entries: Entry[] = useMemo(() => {
    const hostEntry = (h: HostLike): Entry => ({ key: `h-${h.id}`, label: h.name ?? h.ip ?? '', detail: `${h.username ? `${h.username}@` : ''}${h.ip}`, run: () => onHost(h) });
    if (q) {
      const found = ssh
        .filter((h) => [h.name, h.ip, h.username, h.group].some((v) => typeof v === 'string' && v.toLowerCase().includes(q)))
        .slice(0, 12)
        .map(hostEntry);
      if (address) found.unshift({ key: 'quick', label: t('terminal.header.quickConnectTo', { address: query.trim() }), run: () => setForm({ address: address[1], port: address[2] ?? '22', user: 'root' }) });
      return found;
    }
    const recent = [...ssh].filter((h) => h.lastConnectTimestamp).sort((a, b) => (b.lastConnectTimestamp ?? 0) - (a.lastConnectTimestamp ?? 0)).slice(0, 5);
    const groups = [...new Set(ssh.map((h) => (h.group ?? '').split('/')[0]).filter(Boolean))].slice(0, 3);
    const ungrouped = ssh.filter((h) => !h.group).slice(0, 4);
    return [
      { key: 'local', label: t('terminal.empty.newLocal'), run: onLocal },
      ...recent.map(hostEntry),
      ...groups.flatMap((g) => ssh.filter((h) => (h.group ?? '').split('/')[0] === g).slice(0, 4).map((h) => ({ ...hostEntry(h), key: `g-${g}-${h.id}`, detail: `${g} · ${h.ip}` }))),
      ...ungrouped.map((h) => ({ ...hostEntry(h), key: `u-${h.id}` })),
    ];
  }, [q, ssh, address, query, t, onHost, onLocal]);
  useEffect(() => setSelected(0), [q]);
  return (
    <>
      <div className="terminal-menu-backdrop" onMouseDown={onClose} />
      <div className="context-menu menu-right quick-connect" data-testid="quick-connect">
        {form ? (
          <div className="quick-form">
            <input className="field" aria-label={t('terminal.quick.address')} value={form.address} onChange={(e) => setForm({ ...form, address: e.target.value })} />
            <input className="field" aria-label={t('terminal.quick.port')} value={form.port} onChange={(e) => setForm({ ...form, port: e.target.value })} />
            <input className="field" aria-label={t('terminal.quick.user')} value={form.user} onChange={(e) => setForm({ ...form, user: e.target.value })} />
            {quickConnectPort(form.port) === null && (
              <span className="quick-error" role="alert" data-testid="quick-port-error">{t('terminal.quick.invalidPort')}</span>
            )}
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={quickConnectPort(form.port) === null || form.address.trim() === ''}
              onClick={() => {
                const port = quickConnectPort(form.port);
                if (port !== null) onAddress(form.address.trim(), port, form.user.trim() || 'root');
              }}
            >
              {t('terminal.quick.connect')}
            </button>
          </div>
        ) : (
          <>
            <input
              className="field"
              autoFocus
              value={query}
              placeholder={t('terminal.header.search')}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'ArrowDown') setSelected((s) => Math.min(entries.length - 1, s + 1));
                else if (e.key === 'ArrowUp') setSelected((s) => Math.max(0, s - 1));
                else if (e.key === 'Enter') entries[selected]?.run();
                else if (e.key === 'Escape') onClose();
              }}
            />
            {entries.map((entry, i) => (
              <button key={entry.key} type="button" className={`menu-item${i === selected ? ' selected' : ''}`} onClick={entry.run}>
                <span>{entry.label}</span>
                {entry.detail && <span className="small">{entry.detail}</span>}
              </button>
            ))}
          </>
        )}
      </div>
    </>
  );
}

interface ToolbarProps {
  active: SessionRecord | undefined;
  capableCount: number;
  broadcast: boolean;
  group: BroadcastGroup;
  targets: number;
  recording: boolean;
  encodingBusy: boolean;
  historyShortcut: string;
  onBroadcast(): void;
  onBatch(): void;
  onTunnel(): void;
  onHighlight(): void;
  onReconnect(): void;
  onHistory(): void;
  onRecord(): void;
  onRecordings(): void;
  onEncoding(encoding: string): void;
}

export function WorkspaceToolbar(p: ToolbarProps) {
  const { t } = useTranslation();
  const [recMenu, setRecMenu] = useState(false);
  const has = !!p.active;
  return (
    <div className="terminal-toolbar" data-testid="terminal-toolbar">
      {p.capableCount >= 2 && (
        <button
          type="button"
          className={`toolbar-btn${p.broadcast ? ' on' : ''}`}
          data-testid="broadcast-button"
          title={p.broadcast ? t('terminal.toolbar.broadcastActive', { group: p.group, count: p.targets }) : t('terminal.toolbar.broadcastHint')}
          onClick={p.onBroadcast}
        >
          <Radio size={13} /> {t('terminal.toolbar.broadcast')}
        </button>
      )}
      <button type="button" className="toolbar-btn" onClick={p.onBatch} data-testid="batch-button">
        <Zap size={13} /> {t('terminal.toolbar.batch')}
      </button>
      <button type="button" className="toolbar-btn" disabled={!has} onClick={p.onTunnel}>
        <Waypoints size={13} /> {t('terminal.toolbar.tunnel')}
      </button>
      <button type="button" className="toolbar-btn" disabled={!has} onClick={p.onHighlight}>
        <Sparkles size={13} /> {t('terminal.toolbar.highlight')}
      </button>
      <button type="button" className="toolbar-btn" disabled={!has} onClick={p.onReconnect}>
        <RefreshCw size={13} /> {t('terminal.toolbar.reconnect')}
      </button>
      <button type="button" className="toolbar-btn" disabled={!has} title={p.historyShortcut} onClick={p.onHistory}>
        <History size={13} /> {t('terminal.toolbar.history')}
      </button>
      <div className="menu-anchor">
        <button type="button" className={`toolbar-btn${p.recording ? ' recording' : ''}`} data-testid="recording-menu" onClick={() => setRecMenu((v) => !v)}>
          <Circle size={11} fill={p.recording ? 'currentColor' : 'none'} /> {t('terminal.toolbar.recording')}
        </button>
        {recMenu && (
          <>
            <div className="terminal-menu-backdrop" onMouseDown={() => setRecMenu(false)} />
            <div className="context-menu menu-up">
              <button type="button" className="menu-item" disabled={!has} onClick={() => (setRecMenu(false), p.onRecord())}>
                {p.recording ? t('terminal.toolbar.stopRecording') : t('terminal.toolbar.record')}
              </button>
              <button type="button" className="menu-item" onClick={() => (setRecMenu(false), p.onRecordings())}>
                {t('terminal.toolbar.recordings')}
              </button>
            </div>
          </>
        )}
      </div>
      <span className="toolbar-spacer" />
      {p.active?.kind === 'Ssh' && (
        <label className="toolbar-encoding">
          {t('terminal.toolbar.encoding')}
          <select disabled={p.encodingBusy} value={p.active.encoding || 'UTF-8'} onChange={(e) => p.onEncoding(e.target.value)} data-testid="encoding-select">
            {TERMINAL_ENCODINGS.map((e) => (
              <option key={e} value={e}>
                {e}
              </option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

function ago(ts: number, t: (k: string, o?: Record<string, unknown>) => string): string {
  const minutes = Math.floor((Date.now() - ts) / 60_000);
  if (minutes < 1) return t('terminal.time.justNow');
  if (minutes < 60) return t('terminal.time.minutes', { count: minutes });
  if (minutes < 1440) return t('terminal.time.hours', { count: Math.floor(minutes / 60) });
  return t('terminal.time.days', { count: Math.floor(minutes / 1440) });
}

interface EmptyProps {
  hosts: HostLike[];
  shells: Array<{ label: string; shell: string; args?: string }>;
  onLocal(shell?: string, args?: string): void;
  onHost(host: HostLike): void;
  onPickHost(): void;
  onSerial?(): void;
}

export function EmptyWorkspace({ hosts, shells, onLocal, onHost, onPickHost, onSerial }: EmptyProps) {
  const { t } = useTranslation();
  const recent = hosts
    .filter((h) => isSshHost(h) && h.lastConnectTimestamp)
    .sort((a, b) => (b.lastConnectTimestamp ?? 0) - (a.lastConnectTimestamp ?? 0) || String(a.name ?? a.ip).localeCompare(String(b.name ?? b.ip)))
    .slice(0, 5);
  return (
    <div className="terminal-empty" data-testid="terminal-empty">
      <SquareTerminal size={40} />
      <h2>{t('terminal.empty.title')}</h2>
      <p className="small">{t('terminal.empty.subtitle')}</p>
      <div className="terminal-empty-actions">
        <button type="button" className="btn btn-primary" data-testid="new-local-terminal" onClick={() => onLocal()}>
          {t('terminal.empty.newLocal')}
        </button>
      </div>
      <div className="terminal-empty-card" data-testid="remote-serial-card">
        <h4>{t('terminal.empty.remoteSerial')}</h4>
        <p className="small">{t('terminal.empty.remoteSerialDesc')}</p>
        <div className="terminal-empty-actions">
          <button type="button" className="btn" onClick={onPickHost}>
            {t('terminal.empty.pickHost')}
          </button>
          {onSerial && (
            <button type="button" className="btn" data-testid="open-serial-dialog" onClick={onSerial}>
              {t('terminal.empty.serialPort')}
            </button>
          )}
        </div>
      </div>
      <div className="terminal-empty-columns">
        <div>
          <h4>{t('terminal.empty.shells')}</h4>
          {shells.map((s) => (
            <button key={s.label} type="button" className="menu-item" onClick={() => onLocal(s.shell, s.args)}>
              {s.label}
            </button>
          ))}
        </div>
        <div>
          <h4>{t('terminal.empty.recent')}</h4>
          {recent.length === 0 && <p className="small">{t('terminal.empty.noRecent')}</p>}
          {recent.map((h) => (
            <button key={h.id} type="button" className="menu-item" onClick={() => onHost(h)}>
              <span>{h.name}</span>
              <span className="small">{ago(h.lastConnectTimestamp!, t)}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
