// The host list's pure rules: filtering, order, the group tree, clone names, privacy masks.
import type { PageHost } from '../../store/hostNormalize';

export type ProtocolFilter = 'ALL' | 'SSH' | 'RDP' | 'VNC' | 'TELNET' | 'SERIAL';
export const PROTOCOL_FILTERS: ProtocolFilter[] = ['ALL', 'SSH', 'RDP', 'VNC', 'TELNET', 'SERIAL'];

export interface HostFilters {
  search: string;
  group: string | null;
  tag: string | null;
  protocol: ProtocolFilter;
}

export function inGroup(hostGroup: string, group: string): boolean {
  return hostGroup === group || hostGroup.startsWith(`${group}/`);
}

export function filterHosts(hosts: PageHost[], f: HostFilters): PageHost[] {
  const query = f.search.trim();
  const lower = query.toLowerCase();
  return hosts.filter((h) => {
    if (query) {
      const found =
        h.name.toLowerCase().includes(lower) || h.ip.includes(query) || h.tags.some((tag) => tag.toLowerCase().includes(lower));
      if (!found) return false;
    }
    if (f.group && !inGroup(h.group, f.group)) return false;
    if (f.tag && !h.tags.includes(f.tag)) return false;
    if (f.protocol !== 'ALL' && h.protocol !== f.protocol) return false;
    return true;
  });
}

/** The saved order's existing hosts first, then the others; hosts new since go in front. */
export function reconcileOrder(saved: string[], hosts: PageHost[]): string[] {
  const ids = new Set(hosts.map((h) => h.id));
  const kept = [...new Set(saved)].filter((id) => ids.has(id));
  const listed = new Set(kept);
  const missing = hosts.filter((h) => !listed.has(h.id)).map((h) => h.id);
  return [...missing, ...kept];
}

export function applyOrder(hosts: PageHost[], order: string[]): PageHost[] {
  const position = new Map(order.map((id, i) => [id, i]));
  return [...hosts].sort((a, b) => (position.get(a.id) ?? -1) - (position.get(b.id) ?? -1));
}

/** Takes `moved` out and puts it at the target's former position. */
export function moveInOrder(order: string[], moved: string, target: string): string[] {
  const from = order.indexOf(moved);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return order;
  const copy = [...order];
  copy.splice(from, 1);
  copy.splice(to, 0, moved);
  return copy;
}

export interface GroupNode {
  name: string;
  fullPath: string;
  children: GroupNode[];
  totalCount: number;
}

export function allGroupPaths(groups: string[], hosts: PageHost[]): string[] {
  const paths = new Set<string>();
  for (const path of [...groups, ...hosts.map((h) => h.group)]) {
    if (!path) continue;
    const parts = path.split('/');
    for (let i = 1; i <= parts.length; i++) paths.add(parts.slice(0, i).join('/'));
  }
  return [...paths];
}

/**
 * The effective group order: the saved paths that still exist, then every other existing path
 * in sorted order, each path preceded by those of its ancestors not listed yet.
 */
export function normalizeGroupOrder(saved: string[], existing: string[]): string[] {
  const present = new Set(existing);
  const out: string[] = [];
  const listed = new Set<string>();
  const add = (path: string) => {
    const parts = path.split('/');
    for (let i = 1; i <= parts.length; i++) {
      const prefix = parts.slice(0, i).join('/');
      if (!listed.has(prefix) && present.has(prefix)) {
        listed.add(prefix);
        out.push(prefix);
      }
    }
  };
  for (const path of saved) if (present.has(path)) add(path);
  for (const path of [...existing].sort()) add(path);
  return out;
}

export function buildGroupTree(groups: string[], hosts: PageHost[], order: string[] = []): GroupNode[] {
  const nodes = new Map<string, GroupNode>();
  for (const path of allGroupPaths(groups, hosts).sort()) {
    nodes.set(path, { name: path.split('/').pop() ?? path, fullPath: path, children: [], totalCount: 0 });
  }
  const roots: GroupNode[] = [];
  for (const node of nodes.values()) {
    const parent = node.fullPath.includes('/') ? node.fullPath.slice(0, node.fullPath.lastIndexOf('/')) : null;
    if (parent && nodes.has(parent)) nodes.get(parent)!.children.push(node);
    else roots.push(node);
  }
  for (const node of nodes.values()) node.totalCount = hosts.filter((h) => h.group && inGroup(h.group, node.fullPath)).length;
  const position = new Map(order.map((p, i) => [p, i]));
  const sort = (list: GroupNode[]) => {
    list.sort((a, b) => {
      const pa = position.get(a.fullPath);
      const pb = position.get(b.fullPath);
      if (pa !== undefined && pb !== undefined) return pa - pb;
      if (pa !== undefined) return -1;
      if (pb !== undefined) return 1;
      return a.name.localeCompare(b.name);
    });
    list.forEach((n) => sort(n.children));
  };
  sort(roots);
  return roots;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** "web" -> "web (Copy)"; "web (Copy)" -> "web (Copy 2)"; skips names already taken. */
export function cloneName(name: string, word: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  const pattern = new RegExp(`^(.*) \\(${escapeRegExp(word)}(?: (\\d+))?\\)$`);
  const match = pattern.exec(name);
  let base = name;
  let next: number | null = null;
  if (match) {
    base = match[1];
    next = match[2] ? Number(match[2]) + 1 : 2;
  }
  if (next === null) {
    const first = `${base} (${word})`;
    if (!names.has(first)) return first;
    next = 2;
  }
  while (names.has(`${base} (${word} ${next})`)) next += 1;
  return `${base} (${word} ${next})`;
}

export function maskAddress(address: string): string {
  const dotted = address.split('.');
  if (dotted.length === 4) return `${dotted[0]}.***.***.**`;
  if (address.includes(':')) return `${address.split(':')[0]}:****:****:****`;
  if (address.includes('.')) return `****.${dotted.slice(-2).join('.')}`;
  return '****';
}

export function maskUsername(name: string): string {
  if (name.length <= 2) return '*'.repeat(name.length);
  return `${name[0]}${'*'.repeat(name.length - 2)}${name[name.length - 1]}`;
}

export function latencyClass(latency: number | undefined): 'none' | 'good' | 'fair' | 'poor' | 'down' {
  if (latency === undefined) return 'none';
  if (latency < 0) return 'down';
  if (latency > 150) return 'poor';
  if (latency > 50) return 'fair';
  return 'good';
}

export type LastConnect = { key: string; values?: Record<string, number> };

export function lastConnect(timestamp: number | null | undefined, now = Date.now()): LastConnect {
  if (!timestamp) return { key: 'hosts.lastConnect.never' };
  const minutes = Math.floor((now - timestamp) / 60_000);
  if (minutes < 1) return { key: 'hosts.lastConnect.justNow' };
  if (minutes < 60) return { key: 'hosts.lastConnect.minutes', values: { minutes } };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'hosts.lastConnect.hours', values: { hours } };
  return { key: 'hosts.lastConnect.days', values: { days: Math.floor(hours / 24) } };
}

/** Hosts a batch connect opens, and the count per kind ("SSH: 2, RDP: 1"). */
export function batchConnectPlan(hosts: PageHost[]): { hosts: PageHost[]; summary: string } {
  const kinds: Array<[string, (h: PageHost) => boolean]> = [
    ['SSH', (h) => !h.protocol || h.protocol === 'SSH'],
    ['RDP', (h) => h.protocol === 'RDP'],
    ['VNC', (h) => h.protocol === 'VNC'],
    ['Serial', (h) => h.protocol === 'SERIAL'],
  ];
  const chosen = hosts.filter((h) => kinds.some(([, test]) => test(h)));
  const summary = kinds
    .map(([label, test]) => [label, chosen.filter(test).length] as const)
    .filter(([, n]) => n > 0)
    .map(([label, n]) => `${label}: ${n}`)
    .join(', ');
  return { hosts: chosen, summary };
}

/** Every path below `path` (not itself), shortest first, then alphabetically. */
export function descendants(path: string, paths: string[]): string[] {
  return paths
    .filter((p) => p.startsWith(`${path}/`))
    .sort((a, b) => a.split('/').length - b.split('/').length || a.localeCompare(b));
}

export function replacePrefix(path: string, from: string, to: string): string {
  return path === from ? to : `${to}${path.slice(from.length)}`;
}

export const TAG_PALETTE: Record<string, string> = {
  red: '#ef4444',
  amber: '#f59e0b',
  green: '#22c55e',
  teal: '#14b8a6',
  blue: '#3b82f6',
  purple: '#a855f7',
  pink: '#ec4899',
  zinc: '#71717a',
};

export function tagColor(color: string | undefined): string {
  if (!color) return TAG_PALETTE.zinc;
  return color.startsWith('#') ? color : (TAG_PALETTE[color] ?? TAG_PALETTE.zinc);
}

const FIXED_TAG_ORDER = ['生产', '开发', '测试'];

export function sortTagsForManager<T extends { name: string }>(tags: T[]): T[] {
  return [...tags].sort((a, b) => {
    const ia = FIXED_TAG_ORDER.indexOf(a.name);
    const ib = FIXED_TAG_ORDER.indexOf(b.name);
    if (ia >= 0 || ib >= 0) return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib);
    return a.name.localeCompare(b.name);
  });
}
