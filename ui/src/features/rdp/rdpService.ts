// The page's side of RDP launches: the client check, the host checks before a launch, the
// launch itself with its capture, and the batch launch of the host list.
import { resolveOptions, type ResolvedRdpOptions } from '../../models/rdpOptions';
import { rdpDiagnosticId, recordRdpFailure } from '../monitor/diagnosticsExport';

// As check_rdp_client answers.
export interface RdpClientInfo {
  available: boolean;
  clientName: string;
  clientPath?: string | null;
  platform: string;
}

export interface RdpHostLike {
  id?: string;
  name?: string;
  ip?: string;
  port?: number;
  username?: string | null;
  password?: string | null;
  protocol?: string;
  rdpOptions?: unknown;
}

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** The first rule a host breaks before a launch, or null. */
export function validateHost(host: RdpHostLike): string | null {
  if (!host.ip || !host.ip.trim()) return 'IP address is required';
  if (!host.username || !host.username.trim()) return 'Username is required';
  if (!host.port || host.port <= 0 || host.port > 65535) return 'Invalid port number';
  return null;
}

/** A rejection as text: an error's message, a text as it is, an object's message or JSON. */
export function rejectionText(e: unknown): string {
  if (e instanceof Error) return e.message || 'Unknown error';
  if (typeof e === 'string') return e || 'Unknown error';
  if (e && typeof e === 'object') {
    const message = (e as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(e);
    } catch {
      return 'Unknown error';
    }
  }
  return e === undefined || e === null ? 'Unknown error' : String(e);
}

export function rdpHostArgument(host: RdpHostLike, diagnosticId?: string): Record<string, unknown> {
  const out: Record<string, unknown> = { id: host.id, name: host.name, ip: host.ip ?? '', port: host.port ?? 0, username: host.username ?? '' };
  if (host.password) out.password = host.password;
  if (diagnosticId) out.diagnosticId = diagnosticId;
  return out;
}

export async function checkClient(invoke: Invoke): Promise<RdpClientInfo> {
  return invoke<RdpClientInfo>('check_rdp_client');
}

export type LaunchResult = { ok: true; sessionId: string } | { ok: false; error: string };

/** One launch with its own capture; a failure is recorded into that capture. */
export async function launchRdp(invoke: Invoke, host: RdpHostLike, options: ResolvedRdpOptions, diagnosticId = rdpDiagnosticId()): Promise<LaunchResult> {
  const invalid = validateHost(host);
  if (invalid) return { ok: false, error: invalid };
  try {
    const sessionId = await invoke<string>('connect_rdp', { host: rdpHostArgument(host, diagnosticId), options });
    if (host.id) {
      invoke('update_host', { id: host.id, updates: { lastConnectTimestamp: Date.now() } })
        .then(() => window.dispatchEvent(new Event('calvex:refresh-hosts')))
        .catch((e) => console.warn('[RDP] failed to update last connect time:', e));
    }
    return { ok: true, sessionId };
  } catch (e) {
    const error = rejectionText(e);
    recordRdpFailure({ invoke }, diagnosticId, error);
    return { ok: false, error };
  }
}

export interface BatchTexts {
  notAvailable: string;
  started: string;
}

/** The host list's batch launch: one host after the other, a toast for each. */
export async function launchRdpBatch(
  invoke: Invoke,
  hosts: RdpHostLike[],
  texts: BatchTexts,
  toast: (text: string, kind: 'success' | 'error') => void,
): Promise<void> {
  for (const host of hosts) {
    const label = `RDP: ${host.name ?? host.ip ?? ''} - `;
    try {
      const client = await checkClient(invoke);
      if (!client.available) {
        toast(label + texts.notAvailable, 'error');
        continue;
      }
    } catch (e) {
      toast(label + rejectionText(e), 'error');
      continue;
    }
    const invalid = validateHost(host);
    if (invalid) {
      toast(label + invalid, 'error');
      continue;
    }
    try {
      await invoke<string>('connect_rdp', { host: rdpHostArgument(host), options: resolveOptions(host.rdpOptions as never, 'linux') });
      toast(label + texts.started, 'success');
    } catch (e) {
      toast(label + rejectionText(e), 'error');
    }
  }
}
