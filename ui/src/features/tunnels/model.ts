// Tunnels as the page keeps them: the records of the native side, the saved list of all
// hosts in the setting `tunnels_saved_v1`, the automatic start when an SSH terminal opens,
// and the rules the tunnel screens share (names, endpoints, sizes, exposed addresses).
import { invoke } from '../../lib/bridge';
import type { TunnelConfig as RecordTunnelConfig, TunnelInfo, TunnelType } from '../../models/records';

export type { TunnelInfo, TunnelStatus, TunnelType } from '../../models/records';
export const TUNNEL_TYPES: TunnelType[] = ['local', 'remote', 'dynamic', 'http'];

/** The `config` of `tunnel_create`, as the page builds it (a saved type is sent as stored). */
export type TunnelConfig = Omit<RecordTunnelConfig, 'tunnel_type'> & { tunnel_type: string };

export interface SavedTunnel {
  id: string;
  hostId: string;
  name: string;
  tunnel_type: string;
  local_host: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  autoStartOnTerminalOpen: boolean;
}

export const SAVED_TUNNELS_KEY = 'tunnels_saved_v1';

const text = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The stored list, normalised; anything unreadable is an empty list. Never fails. */
export async function loadSavedTunnels(): Promise<SavedTunnel[]> {
  let raw: unknown = null;
  try {
    raw = await invoke<string | null>('get_setting', { key: SAVED_TUNNELS_KEY });
  } catch {
    return [];
  }
  if (typeof raw !== 'string') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: SavedTunnel[] = [];
  for (const item of parsed) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== 'string' || !r.id || typeof r.hostId !== 'string' || !r.hostId) continue;
    out.push({
      id: r.id,
      hostId: r.hostId,
      name: text(r.name, ''),
      tunnel_type: r.tunnel_type as string,
      local_host: text(r.local_host, '127.0.0.1'),
      local_port: num(r.local_port),
      remote_host: text(r.remote_host, ''),
      remote_port: num(r.remote_port),
      autoStartOnTerminalOpen: r.autoStartOnTerminalOpen === true,
    });
  }
  return out;
}

export async function storeSavedTunnels(list: SavedTunnel[]): Promise<void> {
  await invoke('set_setting', { key: SAVED_TUNNELS_KEY, value: JSON.stringify(list) });
}

export function savedTunnelsForHost(list: SavedTunnel[], hostId: string): SavedTunnel[] {
  return list.filter((t) => t.hostId === hostId);
}

export function upsertSavedTunnel(list: SavedTunnel[], record: SavedTunnel): SavedTunnel[] {
  const at = list.findIndex((t) => t.id === record.id);
  if (at < 0) return [...list, record];
  const next = [...list];
  next[at] = record;
  return next;
}

export function removeSavedTunnel(list: SavedTunnel[], id: string): SavedTunnel[] {
  return list.filter((t) => t.id !== id);
}

/** The list with one host's records replaced: the other hosts' records first. */
export function replaceHostTunnels(list: SavedTunnel[], hostId: string, records: SavedTunnel[]): SavedTunnel[] {
  return [...list.filter((t) => t.hostId !== hostId), ...records];
}

/**
 * Starts the host's flagged tunnels on a session that has just been created (first open
 * or reconnect). Failures are ignored: a tunnel already running elsewhere stays there.
 */
export async function autoStartSavedTunnels(hostId: string, sessionId: string): Promise<void> {
  const flagged = savedTunnelsForHost(await loadSavedTunnels(), hostId).filter((t) => t.autoStartOnTerminalOpen);
  if (flagged.length === 0) return;
  let running: TunnelInfo[] = [];
  try {
    running = await invoke<TunnelInfo[]>('tunnel_list', { sessionId });
  } catch {
    running = [];
  }
  const ids = new Set((running ?? []).map((t) => t.id));
  for (const t of flagged) {
    if (ids.has(t.id)) continue;
    try {
      await invoke('tunnel_create', { config: configFromSaved(t, sessionId) });
    } catch {
      // Refused (for example already running under another session): left as it is.
    }
  }
}

// ---- shared rules ----

/** "tunnel-", the time in milliseconds, "-" and four base-36 characters. */
export function newDesktopTunnelId(now: number = Date.now(), random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 4; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `tunnel-${now}-${suffix}`;
}

export const TYPE_LETTER: Record<TunnelType, string> = { local: 'L', remote: 'R', http: 'H', dynamic: 'D' };

export function isTunnelType(t: unknown): t is TunnelType {
  return typeof t === 'string' && (TUNNEL_TYPES as string[]).includes(t);
}

export function usesRemote(t: string): boolean {
  return t === 'local' || t === 'remote';
}

function hostPort(host: string, port: number): string {
  return `${host}:${port}`;
}

/** The endpoint line of a card. */
export function endpointLine(t: Pick<TunnelConfig, 'tunnel_type' | 'local_host' | 'local_port' | 'remote_host' | 'remote_port'>): string {
  const local = hostPort(t.local_host, t.local_port);
  const remote = hostPort(t.remote_host, t.remote_port);
  switch (t.tunnel_type) {
    case 'remote':
      return `${remote} → ${local}`;
    case 'dynamic':
      return `SOCKS5 @ ${local}`;
    case 'http':
      return `HTTP @ ${local}`;
    default:
      return `${local} → ${remote}`;
  }
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(1)} GB`;
}

/** A whole decimal number in 1..65535, or null. */
export function parsePort(value: string | number): number | null {
  const s = String(value).trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}

/**
 * Whether an address takes connections from other machines: anything but a loopback
 * address or "localhost". An empty local address binds 127.0.0.1; an empty remote one
 * means every address of the server.
 */
export function isExposedAddress(host: string, side: 'local' | 'remote'): boolean {
  let h = host.trim().toLowerCase();
  if (h === '') return side === 'remote';
  if (h.startsWith('[') && h.endsWith(']')) h = h.slice(1, -1);
  if (h === 'localhost' || h === '::1') return false;
  if (/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h)) return false;
  if (/^::ffff:127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h)) return false;
  return true;
}

/** The address a configuration exposes to other machines (the one that needs confirming), or null. */
export function exposedAddressOf(c: Pick<TunnelConfig, 'tunnel_type' | 'local_host' | 'local_port' | 'remote_host' | 'remote_port'>): string | null {
  if (c.tunnel_type === 'remote') return isExposedAddress(c.remote_host, 'remote') ? hostPort(c.remote_host || '*', c.remote_port) : null;
  return isExposedAddress(c.local_host, 'local') ? hostPort(c.local_host, c.local_port) : null;
}

/** The record shape `tunnel_create` takes from a saved record, on a session. */
export function configFromSaved(t: SavedTunnel, sessionId: string, name: string = t.name): TunnelConfig {
  return {
    id: t.id,
    session_id: sessionId,
    tunnel_type: t.tunnel_type,
    local_host: t.local_host,
    local_port: t.local_port,
    remote_host: t.remote_host,
    remote_port: t.remote_port,
    name,
  };
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
