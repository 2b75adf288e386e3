// Jump-host chains as the page hands them to the native side: the `jumpHostsJson` text of
// a session (any stored host may be a hop there) and of the form's connection test (SSH
// hosts only), and the chain text a workspace tab keeps for its reconnects. The one place
// these are built: the host form, the workspace and the panes all come here.
import type { Host, JumpHostConfig, JumpHostInfo } from '../../models/records';

/**
 * The fields of a stored host a chain reads. The page's host lists carry them more or less
 * strictly typed, and ad-hoc connections arrive as window events, so each is checked.
 */
export type HopSource = Partial<Pick<Host, 'id' | 'name' | 'protocol' | 'ip' | 'port' | 'username' | 'password' | 'privateKey' | 'passphrase' | 'certificate' | 'jumpHost'>> & {
  authMethod?: string | null;
};

const blank = (s: unknown): boolean => typeof s !== 'string' || !s.trim();
const orNull = (s: unknown): string | null => (typeof s === 'string' && s !== '' ? s : null);

/** The method a host authenticates with: a key when only a key (or certificate) is stored. */
export function effectiveAuthMethod(h: Pick<HopSource, 'authMethod' | 'password' | 'privateKey' | 'certificate'>): string {
  const hasKey = !blank(h.privateKey) || !blank(h.certificate);
  if (typeof h.authMethod === 'string' && h.authMethod !== '') return h.authMethod === 'PASSWORD' && blank(h.password) && hasKey ? 'KEY' : h.authMethod;
  return hasKey ? 'KEY' : 'PASSWORD';
}

/** One element of `jumpHostsJson`. */
export function jumpHostInfo(h: HopSource): JumpHostInfo {
  return {
    id: h.id ?? '',
    name: h.name ?? '',
    host: h.ip ?? '',
    port: typeof h.port === 'number' && h.port > 0 ? h.port : 22,
    username: h.username ?? '',
    authMethod: effectiveAuthMethod(h),
    password: orNull(h.password),
    privateKey: orNull(h.privateKey),
    passphrase: orNull(h.passphrase),
    certificate: orNull(h.certificate),
  };
}

/** The hops of a chain, in order; identifiers of missing hosts (or, with `sshOnly`, of non-SSH hosts) are skipped. */
export function chainHops(chain: JumpHostConfig | null | undefined, hosts: HopSource[], sshOnly = false): JumpHostInfo[] {
  if (!chain?.enabled || !chain.hostIds?.length) return [];
  const byId = new Map(hosts.map((h) => [h.id, h]));
  const hops: JumpHostInfo[] = [];
  for (const id of chain.hostIds) {
    const h = byId.get(id);
    if (!h || (sshOnly && (h.protocol ?? 'SSH') !== 'SSH')) continue;
    hops.push(jumpHostInfo(h));
  }
  return hops;
}

/**
 * The chain text a session of `host` is opened with, or null when it has no chain (off,
 * empty, or naming no host that still exists).
 */
export function buildJumpHostsJson(host: Pick<HopSource, 'jumpHost'>, hosts: HopSource[]): string | null {
  if (!host.jumpHost?.enabled || !host.jumpHost.hostIds?.length) return null;
  const hops = chainHops(host.jumpHost, hosts);
  if (hops.length === 0) {
    console.warn('[jump-host] none of the jump hosts of this host exists any more; connecting directly');
    return null;
  }
  return JSON.stringify(hops);
}

/** What a workspace tab remembers of its host's chain; the text is never stored with the layout. */
export interface TabChain {
  jumpHostEnabled?: boolean;
  jumpHostIds?: string[];
  jumpHostsJson?: string | null;
}

/** A reconnect sends the text the tab was opened with; a tab without one (restored) builds it again. */
export function chainTextForTab(tab: TabChain, hosts: HopSource[]): string | null {
  if (tab.jumpHostsJson) return tab.jumpHostsJson;
  return buildJumpHostsJson({ jumpHost: { enabled: !!tab.jumpHostEnabled, hostIds: tab.jumpHostIds ?? [] } }, hosts);
}

/** The X11 flags a session of `host` is opened with. */
export function x11Flags(host: Pick<Host, 'x11Forward'> | null | undefined): { x11ForwardEnabled: boolean; x11ForwardTrusted: boolean } {
  return { x11ForwardEnabled: !!host?.x11Forward?.enabled, x11ForwardTrusted: !!host?.x11Forward?.trusted };
}
