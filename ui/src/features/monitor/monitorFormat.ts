// What the panel does with a view before drawing it: the panel settings and the disk and
// interface filters, the main disk, the history's retention and thinning, the written forms
// of rates, sizes and uptimes, and the shapes of command failures.
import type { MonitorView } from './monitorParser';

// ---- panel settings ----------------------------------------------------------------------

export interface PanelSettings {
  hideSpecialDisks: boolean;
  hideDockerDisks: boolean;
  diskOnlyMounts: string[];
  hideDockerNics: boolean;
  netOnlyIfaces: string[];
}

export const DEFAULT_PANEL_SETTINGS: PanelSettings = { hideSpecialDisks: true, hideDockerDisks: true, diskOnlyMounts: [], hideDockerNics: true, netOnlyIfaces: [] };

/** Absent or empty: the default; "false" or "0": false; anything else: true. */
export function readFlag(value: unknown, fallback: boolean): boolean {
  if (typeof value !== 'string' || value.trim() === '') return fallback;
  return value !== 'false' && value !== '0';
}

/** A list split on blanks, commas, semicolons and line breaks. */
export function readList(value: unknown): string[] {
  if (typeof value !== 'string') return [];
  return value.split(/[\s,;]+/).filter(Boolean);
}

/** The five settings, read with `getSetting`; a failed read counts as absent. */
export async function loadPanelSettings(getSetting: (key: string) => Promise<unknown>): Promise<PanelSettings> {
  const read = (key: string) => getSetting(key).catch(() => null);
  const [special, docker, mounts, nics, ifaces] = await Promise.all([
    read('monitor_hide_special_disks'),
    read('monitor_hide_docker_disks'),
    read('monitor_disk_only_mounts'),
    read('monitor_hide_docker_nics'),
    read('monitor_net_only_ifaces'),
  ]);
  return {
    hideSpecialDisks: readFlag(special, true),
    hideDockerDisks: readFlag(docker, true),
    diskOnlyMounts: readList(mounts),
    hideDockerNics: readFlag(nics, true),
    netOnlyIfaces: readList(ifaces),
  };
}

// ---- filters -------------------------------------------------------------------------------

type Disk = MonitorView['disks'][number];
type Iface = MonitorView['network'][number];

function isSpecialMount(mount: string): boolean {
  if (mount === '/boot/efi' || mount === '/efi' || mount.startsWith('/sys/firmware/efi')) return true;
  if (/^\/(proc|sys|run|dev)/.test(mount)) return true;
  if (mount === '/tmp' || mount === '/var/tmp' || mount.startsWith('/tmp/') || mount.startsWith('/var/tmp/')) return true;
  return mount.toLowerCase().startsWith('/swap');
}

const isContainerMount = (mount: string) => mount.includes('/var/lib/docker') || mount.includes('/docker/') || mount.includes('/containers/');

export function filterDisks(disks: Disk[], s: PanelSettings): Disk[] {
  if (s.diskOnlyMounts.length > 0) {
    const chosen = disks.filter((d) => s.diskOnlyMounts.includes(d.mount));
    return chosen.length > 0 ? chosen : disks;
  }
  return disks.filter((d) => d.total > 0 && !(s.hideSpecialDisks && isSpecialMount(d.mount)) && !(s.hideDockerDisks && isContainerMount(d.mount)));
}

const CONTAINER_NIC = /^(docker\d|br-|veth|cni|flannel|kube|virbr|podman|nerdctl)/i;

export function filterInterfaces(list: Iface[], s: PanelSettings): Iface[] {
  if (s.netOnlyIfaces.length > 0) {
    const chosen = list.filter((n) => s.netOnlyIfaces.includes(n.name));
    return chosen.length > 0 ? chosen : list;
  }
  return list.filter((n) => n.name && !(s.hideDockerNics && CONTAINER_NIC.test(n.name)));
}

/** Among disks with a size, the one mounted at "/", else the largest. */
export function mainDisk(disks: Disk[]): Disk | undefined {
  const sized = disks.filter((d) => d.total > 0);
  return sized.find((d) => d.mount === '/') ?? sized.reduce<Disk | undefined>((best, d) => (!best || d.total > best.total ? d : best), undefined);
}

// ---- history -----------------------------------------------------------------------------

export interface HistoryPoint {
  time: string;
  collectedAt: number;
  cpuTotal: number;
  cpuUser: number;
  cpuSys: number;
  netRx: number;
  netTx: number;
}

export const HISTORY_WINDOW_MS = 15 * 60 * 1000;
export const HISTORY_LIMIT = 1000;
export const SHOWN_POINTS = 300;

export function historyPoint(view: MonitorView, collectedAt: number): HistoryPoint {
  return {
    time: view.timestamp,
    collectedAt,
    cpuTotal: view.cpu.total,
    cpuUser: view.cpu.user,
    cpuSys: view.cpu.system,
    netRx: view.network.reduce((sum, n) => sum + n.rx, 0),
    netTx: view.network.reduce((sum, n) => sum + n.tx, 0),
  };
}

/** The points from `since` on; the list itself when none is older (the usual case). */
function pointsSince(history: HistoryPoint[], since: number): HistoryPoint[] {
  for (const p of history) if (p.collectedAt < since) return history.filter((q) => q.collectedAt >= since);
  return history;
}

/** The points of the last 15 minutes (by `now`), at most the newest 1,000. */
export function retain(history: HistoryPoint[], now: number): HistoryPoint[] {
  const recent = pointsSince(history, now - HISTORY_WINDOW_MS);
  return recent.length > HISTORY_LIMIT ? recent.slice(recent.length - HISTORY_LIMIT) : recent;
}

/** The points within `minutes` of the newest one, thinned to at most 300 (first and last kept). */
export function shownHistory(history: HistoryPoint[], minutes: number, limit = SHOWN_POINTS): HistoryPoint[] {
  if (history.length === 0) return history;
  const newest = history[history.length - 1].collectedAt;
  const inRange = pointsSince(history, newest - minutes * 60_000);
  if (inRange.length <= limit) return inRange;
  const out: HistoryPoint[] = [];
  for (let i = 0; i < limit; i++) out.push(inRange[Math.round((i * (inRange.length - 1)) / (limit - 1))]);
  return out;
}

// ---- written forms -------------------------------------------------------------------------

/** KiB/s as KB/s, MB/s or GB/s. */
export function formatRate(kib: number): string {
  if (kib >= 1024 * 1024) return `${(kib / 1024 / 1024).toFixed(1)} GB/s`;
  if (kib >= 1024) return `${(kib / 1024).toFixed(1)} MB/s`;
  return `${Math.round(kib)} KB/s`;
}

/** KiB/s as whole K, M or G (the compact row). */
export function formatRateShort(kib: number): string {
  if (kib >= 1024 * 1024) return `${Math.round(kib / 1024 / 1024)}G`;
  if (kib >= 1024) return `${Math.round(kib / 1024)}M`;
  return `${Math.round(kib)}K`;
}

/** GB with one decimal, or TB from 1024 GB. */
export function formatGb(gb: number): string {
  return gb >= 1024 ? `${(gb / 1024).toFixed(1)} TB` : `${gb.toFixed(1)} GB`;
}

export function formatUptime(seconds: number | undefined | null): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '-';
  const s = Math.floor(seconds);
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days >= 1) return `${days}d ${hours}h`;
  if (hours >= 1) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

export const percentOf = (part: number, whole: number) => (whole > 0 ? (part / whole) * 100 : 0);

// ---- protected files (the clean-up's warnings) ----------------------------------------------

export type ProtectedKind = 'swap' | 'boot' | 'kernel' | 'binary' | 'library' | 'config';

export function protectedKind(path: string): ProtectedKind | null {
  if (path.toLowerCase().startsWith('/swap')) return 'swap';
  if (path.startsWith('/boot/')) return 'boot';
  if (path.startsWith('/vmlinuz') || path.startsWith('/initrd')) return 'kernel';
  if (['/bin/', '/sbin/', '/usr/bin/', '/usr/sbin/'].some((p) => path.startsWith(p))) return 'binary';
  if (['/lib/', '/lib64/', '/usr/lib/', '/usr/lib64/'].some((p) => path.startsWith(p))) return 'library';
  if (['/etc/passwd', '/etc/shadow', '/etc/group', '/etc/fstab', '/etc/hostname', '/etc/hosts', '/etc/sudoers'].some((p) => path.startsWith(p))) return 'config';
  return null;
}

// ---- failures ------------------------------------------------------------------------------

export interface CommandFailure {
  code?: string;
  message: string;
}

function fromObject(o: Record<string, unknown>): CommandFailure | null {
  const code = typeof o.code === 'string' ? o.code : undefined;
  const message = typeof o.message === 'string' ? o.message : undefined;
  if (code !== undefined || message !== undefined) return { code, message: message ?? '' };
  if (o.error && typeof o.error === 'object') return fromObject(o.error as Record<string, unknown>);
  return null;
}

/** A rejected command as {code, message}, whatever shape the rejection took. */
export function normalizeFailure(error: unknown, readCodeColon = false): CommandFailure {
  if (typeof error === 'string') {
    const trimmed = error.trim();
    if (trimmed.startsWith('{')) {
      try {
        const parsed = JSON.parse(trimmed) as Record<string, unknown>;
        if (parsed && typeof parsed === 'object') {
          const code = typeof parsed.code === 'string' ? parsed.code : undefined;
          return { code, message: typeof parsed.message === 'string' ? parsed.message : error };
        }
      } catch {
        // not JSON: the text itself
      }
    }
    if (readCodeColon) {
      const m = /^([A-Z0-9_]+):\s*([\s\S]*)$/.exec(error);
      if (m) return { code: m[1], message: m[2] };
    }
    return { message: error };
  }
  if (error instanceof Error) return normalizeFailure(error.message, readCodeColon);
  if (error && typeof error === 'object') {
    const found = fromObject(error as Record<string, unknown>);
    if (found) return found;
  }
  return { message: String(error) };
}

/** "CODE: message", or the message alone. */
export const failureText = (f: CommandFailure) => (f.code ? `${f.code}: ${f.message}` : f.message);
