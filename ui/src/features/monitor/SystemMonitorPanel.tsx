// The system monitor panel of the terminal's tools area: the active SSH session's host with
// its CPU, GPU, memory, disks and network, their short histories, and the one-shot tools.
// Compact, it is one row of four figures (while the file manager below is expanded).
import { Activity, Check, ChevronDown, ChevronUp, Copy, Cpu, EyeOff, Fan, HardDrive, Loader2, MemoryStick, Network, TriangleAlert } from 'lucide-react';
import { createContext, lazy, memo, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState, type ComponentProps, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { warn } from '../../lib/logger';
import { useBriefMark } from '../../components/useBriefMark';
import { writeClipboard } from '../hostform/fileAccess';
import { terminalBridge, type TerminalBridge } from '../terminal/lib/bridge';
import { LargeFiles } from './LargeFiles';
import type { Series } from './MonitorCharts';
import { useMonitorContext } from './MonitorContext';
import {
  DEFAULT_PANEL_SETTINGS,
  filterDisks,
  filterInterfaces,
  formatGb,
  formatRate,
  formatRateShort,
  formatUptime,
  loadPanelSettings,
  mainDisk,
  normalizeFailure,
  percentOf,
  type HistoryPoint,
  type PanelSettings,
} from './monitorFormat';
import type { MonitorView } from './monitorParser';
import { localizeNative } from './nativeText';
import { ProcessList } from './ProcessList';
import './monitor.css';
import './texts';

// The chart library loads when the panel first draws a chart, not with the page.
const charts = () => import('./MonitorCharts');
const LazyHistoryChart = lazy(() => charts().then((m) => ({ default: m.HistoryChart })));
const LazyRingChart = lazy(() => charts().then((m) => ({ default: m.RingChart })));
function HistoryChart(props: Omit<ComponentProps<typeof LazyHistoryChart>, 'width'>) {
  const width = useContext(ChartWidth);
  return (
    <Suspense fallback={<div style={{ height: props.height ?? 110 }} data-testid={props.testId} />}>
      <LazyHistoryChart {...props} width={width} />
    </Suspense>
  );
}
function RingChart(props: ComponentProps<typeof LazyRingChart>) {
  return (
    <Suspense fallback={<div style={{ width: props.size ?? 130, height: props.size ?? 130 }}>{props.children}</div>}>
      <LazyRingChart {...props} />
    </Suspense>
  );
}

// The width of the body's content, which every chart spans: measured when the body is laid out
// and again only when it is resized, never per chart or per draw.
const ChartWidth = createContext(0);
function useBodyWidth(): [number, (el: HTMLDivElement | null) => void] {
  const [width, setWidth] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    const style = getComputedStyle(el);
    setWidth(Math.max(0, Math.floor(el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0'))));
    observer.current = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (box) setWidth(Math.max(0, Math.floor(box.width)));
    });
    observer.current.observe(el);
  }, []);
  return [width, ref];
}

export const MONITOR_TABS = ['ALL', 'CPU', 'GPU', 'MEM', 'DISK', 'NET'] as const;
export type MonitorTab = (typeof MONITOR_TABS)[number];
const RANGES = [1, 5, 15] as const;
// The charts' series, the same objects from draw to draw.
const CPU_TREND: Series[] = [{ key: 'cpuTotal', color: '#22d3ee', name: 'CPU' }];
const CPU_SHARES: Series[] = [
  { key: 'cpuSys', color: '#f472b6', name: 'Sys' },
  { key: 'cpuUser', color: '#22d3ee', name: 'User' },
];
const TRAFFIC: Series[] = [
  { key: 'netRx', color: '#4ade80', name: '↓ KB/s' },
  { key: 'netTx', color: '#60a5fa', name: '↑ KB/s' },
];

// The figures' icons, the same elements from draw to draw (React leaves them as they are).
const CPU_ICON = <Cpu size={12} />;
const MEM_ICON = <MemoryStick size={12} />;
const DISK_ICON = <HardDrive size={12} />;
const NET_ICON = <Network size={12} />;

// The tabs with a history chart show it in the same place of the body, between their cards and
// the rest: going from one of them to another redraws that chart with the new tab's series
// instead of building a new chart.
interface HistoryOfTab {
  title: string;
  series: Series[];
  /** Follows the range buttons (else the whole 15 minutes). */
  ranged?: boolean;
  stacked?: boolean;
  percent?: boolean;
  testId: string;
}
const HISTORY_OF: Partial<Record<MonitorTab, HistoryOfTab>> = {
  ALL: { title: 'monitor.cpuTrend', series: CPU_TREND, ranged: true, percent: true, testId: 'chart-cpu-trend' },
  CPU: { title: 'monitor.cpu.history', series: CPU_SHARES, ranged: true, stacked: true, percent: true, testId: 'chart-cpu-history' },
  NET: { title: 'monitor.net.traffic', series: TRAFFIC, testId: 'chart-traffic' },
};

function HistorySection({ title, series, ranged, stacked, percent, testId, history, range, setRange }: HistoryOfTab & { history: HistoryPoint[]; range: number; setRange(v: number): void }) {
  const { t } = useTranslation();
  return (
    <div className="mon-section">
      <div className="mon-section-head">
        <span>{t(title)}</span>
        {ranged && <RangeButtons value={range} onChange={setRange} />}
      </div>
      <HistoryChart history={history} range={range} series={series} stacked={stacked} percent={percent} testId={testId} />
    </div>
  );
}

// Read once for the page, when the panel is first shown.
let settingsOnce: Promise<PanelSettings> | null = null;
function panelSettings(bridge: TerminalBridge): Promise<PanelSettings> {
  settingsOnce ??= loadPanelSettings((key) => bridge.invoke('get_setting', { key })).catch(() => DEFAULT_PANEL_SETTINGS);
  return settingsOnce;
}
/** Tests read the settings again. */
export function forgetPanelSettings(): void {
  settingsOnce = null;
}

export interface HostLabel {
  name?: string;
  ip?: string;
  username?: string;
}

interface PanelProps {
  compact: boolean;
  /** Whether the workspace has an active SSH session at all. */
  hasSshSession: boolean;
  host?: HostLabel;
  onHide(): void;
  onToggleCompact?(): void;
  bridge?: TerminalBridge;
}

const pct1 = (n: number) => `${n.toFixed(1)}%`;
const diskColor = (p: number) => (p > 90 ? 'mon-red' : p > 75 ? 'mon-yellow' : 'mon-green');

function Bar({ value, className }: { value: number; className?: string }) {
  return (
    <div className="mon-bar">
      <div className={`mon-bar-fill ${className ?? ''}`} style={{ width: `${Math.max(0, Math.min(100, value))}%` }} />
    </div>
  );
}

function Card({ title, icon, children, onClick, testId }: { title: string; icon?: ReactNode; children: ReactNode; onClick?(): void; testId?: string }) {
  return (
    <div className={`mon-card${onClick ? ' clickable' : ''}`} onClick={onClick} role={onClick ? 'button' : undefined} data-testid={testId}>
      <div className="mon-card-title">
        {icon}
        {title}
      </div>
      {children}
    </div>
  );
}

const RangeButtons = memo(function RangeButtons({ value, onChange }: { value: number; onChange(v: number): void }) {
  const { t } = useTranslation();
  return (
    <span className="mon-ranges">
      {RANGES.map((r) => (
        <button key={r} type="button" className={r === value ? 'active' : undefined} onClick={() => onChange(r)}>
          {t('monitor.range', { count: r })}
        </button>
      ))}
    </span>
  );
});

// The head's buttons and the tab bar change with the user's clicks, not with the samples.
const PanelHead = memo(function PanelHead({ compact, onHide, onToggleCompact }: { compact: boolean; onHide(): void; onToggleCompact?(): void }) {
  const { t } = useTranslation();
  return (
    <div className="mon-head-actions">
      {onToggleCompact && (
        <button type="button" className="icon-btn" title={compact ? t('monitor.expand') : t('monitor.collapse')} aria-label={compact ? t('monitor.expand') : t('monitor.collapse')} onClick={onToggleCompact} data-testid="monitor-toggle">
          {compact ? <ChevronDown size={13} /> : <ChevronUp size={13} />}
        </button>
      )}
      <button type="button" className="icon-btn" title={t('monitor.hide')} aria-label={t('monitor.hide')} onClick={onHide} data-testid="monitor-hide">
        <EyeOff size={13} />
      </button>
    </div>
  );
});

const TabBar = memo(function TabBar({ tab, onTab }: { tab: MonitorTab; onTab(tab: MonitorTab): void }) {
  const { t } = useTranslation();
  return (
    <div className="mon-tab-list" role="tablist">
      {MONITOR_TABS.map((id) => (
        <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'active' : undefined} onClick={() => onTab(id)} data-testid={`monitor-tab-${id}`}>
          {t(`monitor.tabs.${id}`)}
        </button>
      ))}
    </div>
  );
});

export function SystemMonitorPanel({ compact, hasSshSession, host, onHide, onToggleCompact, bridge = terminalBridge() }: PanelProps) {
  const { t } = useTranslation();
  const m = useMonitorContext();
  const [tab, setTab] = useState<MonitorTab>('ALL');
  const [range, setRange] = useState(15);
  const [settings, setSettings] = useState<PanelSettings>(DEFAULT_PANEL_SETTINGS);
  const [chartWidth, bodyRef] = useBodyWidth();
  useEffect(() => {
    let live = true;
    void panelSettings(bridge).then((s) => live && setSettings(s));
    return () => void (live = false);
  }, [bridge]);

  const view = m.data;
  const disks = useMemo(() => (view ? filterDisks(view.disks, settings) : []), [view, settings]);
  const nics = useMemo(() => (view ? filterInterfaces(view.network, settings) : []), [view, settings]);
  const main = mainDisk(disks);
  const down = nics.reduce((s, n) => s + n.rx, 0);
  const up = nics.reduce((s, n) => s + n.tx, 0);
  const memPct = view ? percentOf(view.memory.used, view.memory.total) : 0;

  const head = <PanelHead compact={compact} onHide={onHide} onToggleCompact={onToggleCompact} />;
  const shell = (body: ReactNode, state: string) => (
    <div className={`mon-panel${compact ? ' compact' : ''}`} data-testid="system-monitor" data-state={state} data-tab={tab} data-history={m.history.length} data-samples={m.samples}>
      {body}
    </div>
  );

  if (m.status === 'disconnected' && !view) {
    if (!hasSshSession) return null;
    const notice = m.notice ? localizeNative(m.notice) : null;
    if (compact) return shell(<div className="mon-compact-row"><span className="mon-muted">{t('monitor.noData')}</span>{head}</div>, 'no-data');
    return shell(
      <div className="mon-center">
        {head}
        <Activity size={28} className="mon-muted" />
        <div>{t('monitor.noData')}</div>
        <div className="mon-muted small">{notice ?? t('monitor.noDataHint')}</div>
        <button type="button" className="btn btn-sm" onClick={onHide}>
          {t('monitor.hidePanel')}
        </button>
      </div>,
      'no-data',
    );
  }
  if (m.status === 'connecting' || !view) {
    const text = m.status === 'connecting' ? (compact ? t('monitor.connecting') : t('monitor.connectingMonitor')) : compact ? t('monitor.loading') : t('monitor.waiting');
    return shell(
      <div className={compact ? 'mon-compact-row' : 'mon-center'}>
        {!compact && head}
        <span className="mon-wait">
          <Loader2 size={14} className="spin" /> {text}
        </span>
        {compact && head}
      </div>,
      m.status === 'connecting' ? 'connecting' : 'waiting',
    );
  }
  if (m.status === 'error' && m.error) {
    const message = t('monitor.startFailed', { detail: localizeNative(m.error) });
    return shell(
      <div className={compact ? 'mon-compact-row' : 'mon-center'}>
        {!compact && head}
        <span className="mon-red">
          <TriangleAlert size={14} /> {compact ? t('monitor.error') : message}
        </span>
        {compact && head}
      </div>,
      'error',
    );
  }

  if (compact) {
    return shell(
      <div className="mon-compact-row" data-testid="monitor-compact" onDoubleClick={onToggleCompact}>
        <span className="mon-cyan" title="CPU">
          {CPU_ICON} {pct1(view.cpu.total)}
        </span>
        <span className="mon-magenta" title="MEM">
          {MEM_ICON} {memPct.toFixed(0)}%
        </span>
        <span className={main && main.percent > 85 ? 'mon-red' : 'mon-yellow'} title="DISK">
          {DISK_ICON} {main ? main.percent : 0}%
        </span>
        <span className="mon-muted" title="NET">
          ↓{formatRateShort(down)} ↑{formatRateShort(up)}
        </span>
        {head}
      </div>,
      'data',
    );
  }

  const notice = m.notice ? localizeNative(m.notice) : null;
  const history = HISTORY_OF[tab];
  return shell(
    <>
      <div className="mon-tabs">
        <TabBar tab={tab} onTab={setTab} />
        {head}
      </div>
      {notice && (
        <div className="mon-notice" data-testid="monitor-notice">
          {notice}
        </div>
      )}
      <div className="mon-body" data-testid={`monitor-body-${tab}`} ref={bodyRef}>
        <ChartWidth.Provider value={chartWidth}>
          {tab === 'ALL' && <OverviewTop view={view} nics={nics} main={main} host={host} onOpen={setTab} />}
          {tab === 'CPU' && <CpuCards view={view} />}
          {tab === 'GPU' && <GpuTab view={view} />}
          {tab === 'MEM' && <MemTab view={view} sessionId={m.sessionId} bridge={bridge} />}
          {tab === 'DISK' && <DiskTab disks={disks} sessionId={m.sessionId} bridge={bridge} />}
          {tab === 'NET' && <NetCards history={m.history} sessionId={m.sessionId} bridge={bridge} />}
          {history && <HistorySection {...history} history={m.history} range={history.ranged ? range : 15} setRange={setRange} />}
          {tab === 'ALL' && <OverviewRest disks={disks} nics={nics} />}
          {tab === 'CPU' && <CpuRest view={view} sessionId={m.sessionId} bridge={bridge} />}
          {tab === 'NET' && <NetRest view={view} nics={nics} sessionId={m.sessionId} bridge={bridge} />}
        </ChartWidth.Provider>
      </div>
    </>,
    'data',
  );
}

type Disks = MonitorView['disks'];
type Nics = MonitorView['network'];

// Parts of the overview that most samples leave as they were (the host, the disk card, the
// disk rows) are drawn again only when what they show changed.

const HostBlock = memo(function HostBlock({ name, ip, username, system, systemTitle, uptime }: { name: string; ip: string; username?: string; system: string; systemTitle?: string; uptime: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useBriefMark(1200);
  return (
    <div className="mon-host" data-testid="monitor-host">
      <div className="mon-host-name">{name}</div>
      <div className="mon-host-line">
        {username && (
          <span>
            {t('monitor.host.user')}: {username}
          </span>
        )}
        {ip && (
          <button type="button" className="mon-link" title={copied ? t('monitor.host.copied') : t('monitor.host.copyIp')} onClick={() => void writeClipboard(ip).then(() => setCopied(true), () => {})}>
            {ip} {copied ? <Check size={10} /> : <Copy size={10} />}
          </button>
        )}
      </div>
      <div className="mon-host-line mon-muted" title={systemTitle}>
        {system}
      </div>
      <div className="mon-host-line">
        {t('monitor.host.uptime')}: <span data-testid="monitor-uptime">{uptime}</span>
      </div>
    </div>
  );
});

const DiskCard = memo(function DiskCard({ percent, onOpen }: { percent: number | null; onOpen(tab: MonitorTab): void }) {
  return (
    <Card title="DISK" icon={DISK_ICON} onClick={() => onOpen('DISK')} testId="card-disk">
      <div className="mon-big">{percent ?? 0}%</div>
      <Bar value={percent ?? 0} className={percent !== null && percent > 85 ? 'red' : 'yellow'} />
    </Card>
  );
});

function OverviewTop({ view, nics, main, host, onOpen }: { view: MonitorView; nics: Nics; main?: Disks[number]; host?: HostLabel; onOpen(tab: MonitorTab): void }) {
  const { t } = useTranslation();
  const info = view.hostInfo;
  const ip = info?.ip || host?.ip || '';
  const name = host?.name || info?.hostname || ip || t('monitor.host.unknown');
  const down = nics.reduce((s, n) => s + n.rx, 0);
  const up = nics.reduce((s, n) => s + n.tx, 0);
  const memPct = percentOf(view.memory.used, view.memory.total);
  return (
    <>
      <HostBlock name={name} ip={ip} username={host?.username} system={info?.uname || info?.kernel || ''} systemTitle={info?.uname} uptime={formatUptime(info?.uptimeSeconds)} />
      <div className="mon-cards">
        <Card title="CPU" icon={CPU_ICON} onClick={() => onOpen('CPU')} testId="card-cpu">
          <div className="mon-big mon-cyan" data-testid="cpu-total">
            {pct1(view.cpu.total)}
          </div>
          <Bar value={view.cpu.total} className="cyan" />
          <div className="mon-small">
            {t('monitor.card.userShare')}
            {pct1(view.cpu.user)} {t('monitor.card.sysShare')}
            {pct1(view.cpu.system)}
          </div>
        </Card>
        <Card title="MEM" icon={MEM_ICON} onClick={() => onOpen('MEM')} testId="card-mem">
          <div className="mon-big mon-magenta" data-testid="mem-percent">
            {memPct.toFixed(1)}%
          </div>
          <div className="mon-small">
            {view.memory.used.toFixed(1)} / {view.memory.total.toFixed(1)} GB
          </div>
        </Card>
        <DiskCard percent={main ? main.percent : null} onOpen={onOpen} />
        <Card title="NET" icon={NET_ICON} onClick={() => onOpen('NET')} testId="card-net">
          <div className="mon-small">↓ {formatRate(down)}</div>
          <div className="mon-small">↑ {formatRate(up)}</div>
          <div className="mon-small mon-muted">
            {t('monitor.card.gateway')}: {info?.gatewayIp || '-'}
          </div>
        </Card>
      </div>
    </>
  );
}

/** Whether two disk lists show the same on their first `n` rows. */
function sameDisks(a: Disks, b: Disks, n: number): boolean {
  if (Math.min(a.length, n) !== Math.min(b.length, n)) return false;
  for (let i = 0; i < Math.min(a.length, n); i++) {
    const x = a[i];
    const y = b[i];
    if (x.device !== y.device || x.mount !== y.mount || x.percent !== y.percent || x.used !== y.used || x.total !== y.total) return false;
  }
  return true;
}

const OverviewDisks = memo(
  function OverviewDisks({ disks }: { disks: Disks }) {
    return (
      <>
        {disks.slice(0, 3).map((d) => (
          <div key={`${d.device}|${d.mount}`} className="mon-row">
            <span className="mon-ellipsis">{d.mount}</span>
            <span className={d.percent > 85 ? 'mon-red' : undefined}>{d.percent}%</span>
          </div>
        ))}
      </>
    );
  },
  (a, b) => sameDisks(a.disks, b.disks, 3),
);

function OverviewRest({ disks, nics }: { disks: Disks; nics: Nics }) {
  const { t } = useTranslation();
  return (
    <>
      <div className="mon-section">
        <div className="mon-section-head">
          <span>{t('monitor.diskPartitions')}</span>
        </div>
        <OverviewDisks disks={disks} />
      </div>
      <div className="mon-section">
        <div className="mon-section-head">
          <span>{t('monitor.interfaces')}</span>
        </div>
        {nics.map((n) => (
          <div key={n.name} className="mon-row" data-testid="overview-nic">
            <span className="mon-ellipsis">
              {n.name} <span className="mon-muted">{n.ip || t('monitor.noIp')}</span>
            </span>
            <span className="mon-small">
              ↓{formatRate(n.rx)} ↑{formatRate(n.tx)}
            </span>
          </div>
        ))}
      </div>
    </>
  );
}

function CpuCards({ view }: { view: MonitorView }) {
  const { t } = useTranslation();
  const cores = view.cpu.cores.length;
  const [l1, l5, l15] = view.cpu.loadAvg;
  const temp = view.cpu.temp;
  const tempState = temp <= 0 ? null : temp > 80 ? ['mon-red', t('monitor.cpu.overheat')] : temp > 60 ? ['mon-yellow', t('monitor.cpu.high')] : ['mon-green', t('monitor.cpu.normal')];
  return (
    <>
      <div className="mon-cards">
        <Card title={t('monitor.cpu.total')} testId="cpu-card-total">
          <div className="mon-big mon-cyan" title={t('monitor.cpu.totalTooltip')}>
            {pct1(view.cpu.total)}
          </div>
          <div className="mon-small">{t('monitor.cpu.cores', { count: cores })}</div>
        </Card>
        <Card title={t('monitor.cpu.load')}>
          <div className={`mon-big ${l1 > cores ? 'mon-red' : 'mon-green'}`}>{l1.toFixed(2)}</div>
          <div className="mon-small">
            {t('monitor.cpu.load5', { value: l5.toFixed(2) })} {t('monitor.cpu.load15', { value: l15.toFixed(2) })}
          </div>
        </Card>
        <Card title={t('monitor.cpu.temp')}>
          <div className={`mon-big ${tempState?.[0] ?? ''}`}>{tempState ? `${temp}°C` : t('monitor.na')}</div>
          {tempState && <div className={`mon-small ${tempState[0]}`}>{tempState[1]}</div>}
        </Card>
        <Card title={t('monitor.cpu.userMode')}>
          <div className="mon-big">{pct1(view.cpu.user)}</div>
        </Card>
        <Card title={t('monitor.cpu.kernelMode')}>
          <div className="mon-big">{pct1(view.cpu.system)}</div>
        </Card>
        <Card title={t('monitor.cpu.iowait')}>
          <div className="mon-big">{pct1(view.cpu.iowait)}</div>
        </Card>
      </div>
    </>
  );
}

function CpuRest({ view, sessionId, bridge }: { view: MonitorView; sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  return (
    <>
      <div className="mon-section">
        <div className="mon-section-head">
          <span>{t('monitor.cpu.coreDetails')}</span>
        </div>
        <div className="mon-cores" data-testid="cpu-cores">
          {view.cpu.cores.map((c) => (
            <div key={c.id} className="mon-core" title={c.freq}>
              <span className="mon-muted">#{c.id}</span>
              <span className={c.usage > 80 ? 'mon-red bold' : undefined}>{c.usage}%</span>
              <Bar value={c.usage} className={c.usage > 80 ? 'red' : 'cyan'} />
            </div>
          ))}
        </div>
      </div>
      <ProcessList sessionId={sessionId} order="cpu" title={t('monitor.cpu.topProcesses')} bridge={bridge} />
    </>
  );
}

const NVIDIA_INSTALL: Array<[string, string]> = [
  ['Ubuntu', 'sudo apt update && sudo apt install -y nvidia-driver-535'],
  ['CentOS', 'sudo dnf install -y nvidia-driver'],
  ['Arch', 'sudo pacman -S nvidia'],
];

function GpuTab({ view }: { view: MonitorView }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useBriefMark<string>(2000);
  if (view.gpu.length === 0) {
    return (
      <div className="mon-section mon-gpu-none" data-testid="gpu-none">
        <div className="mon-center-text">{t('monitor.gpu.none')}</div>
        <div className="mon-muted small">{t('monitor.gpu.noneHint')}</div>
        <div className="mon-muted small">{t('monitor.gpu.integrated')}</div>
        <div className="mon-section-head">
          <span>{t('monitor.gpu.install')}</span>
        </div>
        {NVIDIA_INSTALL.map(([distro, command]) => (
          <div key={distro} className="mon-row">
            <span>{distro}</span>
            <code className="mon-ellipsis">{command}</code>
            <button type="button" className="icon-btn" aria-label={command} onClick={() => void writeClipboard(command).then(() => setCopied(command), () => {})}>
              {copied === command ? '✓' : <Copy size={11} />}
            </button>
          </div>
        ))}
        <div className="mon-muted small">
          {t('monitor.gpu.tipBefore')} <code>nvidia-smi</code> {t('monitor.gpu.tipAfter')}
        </div>
      </div>
    );
  }
  const na = t('monitor.na');
  return (
    <>
      {view.gpu.map((g) => {
        const ok = g.metricsAvailable;
        const vram = percentOf(g.memoryUsed, g.memoryTotal);
        return (
          <div key={g.id} className="mon-section" data-testid="gpu-card">
            <div className="mon-section-head">
              <span className="mon-ellipsis">{g.name}</span>
              <span className="mon-muted">{t('monitor.gpu.index', { index: g.id.replace(/^gpu/, '') })}</span>
              <span className="mon-big-inline">{ok ? `${g.usage}%` : na}</span>
            </div>
            <div className="mon-cards">
              <Card title={t('monitor.gpu.temp')}>
                <div className={`mon-big ${ok && g.temp > 75 ? 'mon-red' : ''}`}>{ok ? `${g.temp.toFixed(1)}°C` : na}</div>
              </Card>
              <Card title={t('monitor.gpu.fan')} icon={<Fan size={12} className={ok && g.fanSpeed > 0 ? 'spin' : undefined} />}>
                <div className="mon-big">{ok ? `${g.fanSpeed}%` : na}</div>
              </Card>
              <Card title={t('monitor.gpu.power')}>
                <div className="mon-big">{ok ? `${g.powerDraw} W` : na}</div>
              </Card>
              <Card title={t('monitor.gpu.vram')}>
                <div className="mon-big">{ok ? `${vram.toFixed(0)}%` : na}</div>
                <div className="mon-small">{ok ? `${g.memoryUsed.toFixed(1)} / ${g.memoryTotal.toFixed(1)} GB` : na}</div>
              </Card>
            </div>
          </div>
        );
      })}
    </>
  );
}

function MemTab({ view, sessionId, bridge }: { view: MonitorView; sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  const mem = view.memory;
  const app = Math.max(0, mem.used - mem.buffers - mem.cached);
  const usedPct = percentOf(mem.used, mem.total);
  const part = (v: number) => percentOf(v, mem.total);
  const swapPct = percentOf(mem.swapUsed, mem.swapTotal);
  return (
    <>
      <div className="mon-mem-top">
        <RingChart
          parts={[
            { name: t('monitor.mem.app'), value: app, color: '#e879f9' },
            { name: t('monitor.mem.buffers'), value: mem.buffers, color: '#60a5fa' },
            { name: t('monitor.mem.cached'), value: mem.cached, color: '#facc15' },
            { name: t('monitor.mem.free'), value: mem.free, color: 'var(--theme-border)' },
          ]}
        >
          <div className="mon-big">{usedPct.toFixed(1)}%</div>
          <div className="mon-small">
            {mem.used.toFixed(1)} / {mem.total.toFixed(1)} GB
          </div>
        </RingChart>
        <div className="mon-cards single">
          <Card title={t('monitor.mem.available')}>
            <div className="mon-big mon-green">{(mem.available || mem.free).toFixed(2)} GB</div>
            <div className="mon-small">{t('monitor.mem.readyForApps')}</div>
          </Card>
          <Card title={t('monitor.mem.used')}>
            <div className="mon-big mon-red">{mem.used.toFixed(2)} GB</div>
            <div className="mon-small">{t('monitor.mem.usedHint')}</div>
          </Card>
        </div>
      </div>
      <div className="mon-section">
        {(
          [
            ['monitor.mem.pageCache', mem.cached, 'yellow'],
            ['monitor.mem.buffers', mem.buffers, 'blue'],
            ['monitor.mem.freeMemory', mem.free, 'green'],
          ] as const
        ).map(([key, value, color]) => (
          <div key={key} className="mon-meter">
            <div className="mon-row">
              <span>{t(key)}</span>
              <span>
                {value.toFixed(2)} GB ({part(value).toFixed(1)}%)
              </span>
            </div>
            <Bar value={part(value)} className={color} />
          </div>
        ))}
        <div className="mon-meter" data-testid="mem-swap">
          <div className="mon-row">
            <span>{t('monitor.mem.swap')}</span>
            <span>
              {mem.swapUsed.toFixed(1)} / {mem.swapTotal.toFixed(1)} GB
            </span>
          </div>
          {mem.swapTotal > 0 && <Bar value={swapPct} className={swapPct > 80 ? 'red' : 'magenta'} />}
        </div>
      </div>
      <ProcessList sessionId={sessionId} order="memory" title={t('monitor.mem.topProcesses')} bridge={bridge} />
    </>
  );
}

// Drawn again when a disk's figures change, not with every sample.
const DiskTab = memo(
  function DiskTab({ disks, sessionId, bridge }: { disks: Disks; sessionId: string | null; bridge: TerminalBridge }) {
    const { t } = useTranslation();
    return (
      <>
        {disks.map((d) => (
          <div key={`${d.device}|${d.mount}`} className="mon-disk" data-testid="disk-card">
            <div className="mon-row">
              <span className="mon-ellipsis" title={d.device}>
                {DISK_ICON} {d.mount}
              </span>
              <span className={diskColor(d.percent)}>{d.percent}%</span>
            </div>
            <Bar value={d.percent} className={d.percent > 90 ? 'red' : d.percent > 75 ? 'yellow' : 'green'} />
            <div className="mon-row mon-small">
              <span>
                {t('monitor.disk.used')} {formatGb(d.used)}
              </span>
              <span>
                {t('monitor.disk.free')} {formatGb(Math.max(0, d.total - d.used))}
              </span>
              <span>
                {t('monitor.disk.total')} {formatGb(d.total)}
              </span>
            </div>
          </div>
        ))}
        <LargeFiles sessionId={sessionId} bridge={bridge} />
      </>
    );
  },
  (a, b) => a.sessionId === b.sessionId && a.bridge === b.bridge && sameDisks(a.disks, b.disks, Infinity),
);

interface Port {
  port: number;
  protocol: string;
  process: string;
  pid: number | null;
  address: string;
}
interface Stats {
  totalConnections: number;
}
interface Limits {
  currentUsed: number;
  systemMax: number;
  usagePercent: number;
}

function NetCards({ history, sessionId, bridge }: { history: HistoryPoint[]; sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  const [stats, setStats] = useState<Stats | null>(null);
  const [limits, setLimits] = useState<Limits | null>(null);
  const latest = history[history.length - 1];
  useEffect(() => {
    if (!sessionId) return;
    let live = true;
    bridge.invoke<Stats>('get_network_stats', { sessionId }).then((s) => live && setStats(s), (e) => warn('[monitor] get_network_stats failed', normalizeFailure(e)));
    bridge.invoke<Limits>('get_file_handle_limits', { sessionId }).then((l) => live && setLimits(l), (e) => warn('[monitor] get_file_handle_limits failed', normalizeFailure(e)));
    return () => void (live = false);
  }, [sessionId, bridge]);

  const handlePct = limits?.usagePercent ?? 0;
  return (
    <div className="mon-cards">
      <Card title={t('monitor.net.down')}>
        <div className="mon-big mon-green">{formatRate(latest?.netRx ?? 0)}</div>
      </Card>
      <Card title={t('monitor.net.up')}>
        <div className="mon-big mon-blue">{formatRate(latest?.netTx ?? 0)}</div>
      </Card>
      <Card title={t('monitor.net.connections')} testId="net-connections">
        <div className="mon-big">{stats ? stats.totalConnections : '-'}</div>
      </Card>
      <Card title={t('monitor.net.handles')} testId="net-handles">
        {limits ? (
          <>
            <div className="mon-small">
              {limits.currentUsed.toLocaleString('en-US')} / {limits.systemMax > 0 ? `${(limits.systemMax / 1000).toFixed(0)}K` : '-'}
            </div>
            <Bar value={handlePct} className={handlePct > 80 ? 'red' : 'green'} />
            <div className="mon-small">{handlePct.toFixed(1)}%</div>
          </>
        ) : (
          <div className="mon-big">-</div>
        )}
      </Card>
    </div>
  );
}

// The listening ports change when they are asked for again, not with the samples.
const ListeningPorts = memo(function ListeningPorts({ sessionId, bridge }: { sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  const [ports, setPorts] = useState<Port[]>([]);

  const loadPorts = useMemo(
    () => async (id: string) => {
      try {
        const list = await bridge.invoke<Port[]>('get_listening_ports', { sessionId: id });
        setPorts(Array.isArray(list) ? list : []);
      } catch (e) {
        warn('[monitor] get_listening_ports failed', normalizeFailure(e));
      }
    },
    [bridge],
  );
  useEffect(() => {
    if (sessionId) void loadPorts(sessionId);
  }, [sessionId, loadPorts]);

  return (
    <div className="mon-section" data-testid="listening-ports">
      <div className="mon-section-head">
        <span>{t('monitor.net.ports')}</span>
        <button type="button" className="btn btn-sm" disabled={!sessionId} onClick={() => sessionId && void loadPorts(sessionId)} data-testid="ports-refresh">
          {t('monitor.proc.refresh')}
        </button>
      </div>
      {ports.map((p) => (
        <div key={`${p.protocol}|${p.address}|${p.port}`} className="mon-row" data-testid="listening-port" data-port={p.port}>
          <span>
            :{p.port} <span className="mon-muted">{p.protocol}</span>
          </span>
          <span className="mon-ellipsis">{p.process && p.process !== 'unknown' ? p.process : t('monitor.net.unknownProcess')}</span>
        </div>
      ))}
    </div>
  );
});

function NetRest({ view, nics, sessionId, bridge }: { view: MonitorView; nics: Nics; sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  return (
    <>
      <ListeningPorts sessionId={sessionId} bridge={bridge} />
      <div className="mon-section">
        <div className="mon-section-head">
          <span>{t('monitor.interfaces')}</span>
        </div>
        {nics.map((n) => (
          <div key={n.name} className="mon-row">
            <span className="mon-ellipsis">
              {n.name} <span className="mon-muted">{n.ip || t('monitor.noIp')}</span>
            </span>
            <span className="mon-small">
              ↓{formatRate(n.rx)} ↑{formatRate(n.tx)}
            </span>
          </div>
        ))}
        <div className="mon-row">
          <span>{t('monitor.net.gateway')}</span>
          <span>{view.hostInfo?.gatewayIp || '-'}</span>
        </div>
      </div>
    </>
  );
}
