// Decides whether the active session is monitored, drives the monitor hook for it, and shows
// the panel in the terminal's tools area.
import { useTranslation } from 'react-i18next';
import { Activity } from 'lucide-react';
import { isMonitoringExcluded } from '../terminal/pane/osDetect';
import type { HostLike, SessionRecord } from '../terminal/workspace/records';
import { SystemMonitorPanel } from './SystemMonitorPanel';
import { useRemoteMonitor } from './useRemoteMonitor';

export const MONITOR_INTERVAL_SECS = 3;

/** Monitored: the terminal view shown, an SSH session of a saved host that is not excluded. */
export function shouldMonitor(visible: boolean, enabled: boolean, session: Pick<SessionRecord, 'kind' | 'hostId'> | null | undefined, hosts: HostLike[]): boolean {
  if (!visible || !enabled || !session || session.kind !== 'Ssh' || !session.hostId) return false;
  const host = hosts.find((h) => h.id === session.hostId);
  return !!host && !isMonitoringExcluded(host as Parameters<typeof isMonitoringExcluded>[0]);
}

interface BindingProps {
  visible: boolean;
  enabled: boolean;
  session: SessionRecord | null;
  hosts: HostLike[];
}

/** Drives the monitor of the active session; stays mounted whatever the session is. */
export function RemoteMonitorBinding({ visible, enabled, session, hosts }: BindingProps) {
  const monitored = shouldMonitor(visible, enabled, session, hosts);
  useRemoteMonitor(monitored && session ? session.id : null, MONITOR_INTERVAL_SECS, monitored, monitored);
  return null;
}

interface PanelProps {
  session: SessionRecord | null;
  hosts: HostLike[];
  compact: boolean;
  hidden: boolean;
  onHide(): void;
  onShow(): void;
  onToggleCompact(): void;
}

/** The panel in the tools area of an SSH tab (or, hidden, the button that shows it again). */
export function MonitorToolsPanel({ session, hosts, compact, hidden, onHide, onShow, onToggleCompact }: PanelProps) {
  const { t } = useTranslation();
  const hasSsh = session?.kind === 'Ssh';
  if (!hasSsh) return null;
  if (hidden) {
    return (
      <button type="button" className="icon-btn mon-restore" title={t('monitor.show')} aria-label={t('monitor.show')} onClick={onShow} data-testid="monitor-show">
        <Activity size={13} />
      </button>
    );
  }
  const host = session?.hostId ? hosts.find((h) => h.id === session.hostId) : undefined;
  return (
    <SystemMonitorPanel
      compact={compact}
      hasSshSession={hasSsh}
      host={{ name: host?.name ?? session?.displayName, ip: host?.ip ?? session?.host, username: host?.username ?? session?.username }}
      onHide={onHide}
      onToggleCompact={onToggleCompact}
    />
  );
}
