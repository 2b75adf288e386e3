// Saving a connection attempt's diagnostic capture as a JSON file, and the page's own steps
// recorded into the captures of serial, Telnet and remote-desktop attempts.
import type { TerminalBridge } from '../terminal/lib/bridge';
import { saveTextFile, type FileFilter } from '../terminal/lib/files';

export const APP_NAME = 'Marvolt';
export const REDACTED_NOTE = 'Sensitive fields are redacted; passwords, private keys and passphrases are not included.';
export const VNC_NOTE = 'Sensitive fields are redacted; VNC password is not included.';
export const JSON_FILTER: FileFilter[] = [{ name: 'JSON', extensions: ['json'] }];
export const LABEL_LIMIT = 80;

export type ExportOutcome = 'exported' | 'cancelled' | 'none';

export interface ExportDeps {
  bridge: Pick<TerminalBridge, 'invoke'>;
  save?: (text: string, name: string, filters: FileFilter[]) => Promise<boolean>;
  now?: () => Date;
}

/** The UTC time with ":" and "." made "-", to the second: 2024-06-01T08-15-30. */
export function diagnosticStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
}

/** Runs of characters a file name cannot hold (and white space) become one "_". */
export function cleanLabel(label: string): string {
  return label.replace(/[<>:"/\\|?*\s]+/g, '_');
}

export function sshDiagnosticFileName(host: string | undefined, now: Date): string {
  return `calvex_ssh_diagnostic_${cleanLabel(host?.trim() ? host : 'ssh')}_${diagnosticStamp(now)}.json`;
}

export function connectionDiagnosticFileName(protocol: string, label: string, now: Date): string {
  const kind = protocol.toLowerCase();
  const cleaned = cleanLabel(label).slice(0, LABEL_LIMIT) || kind;
  return `calvex_${kind}_diagnostic_${cleaned}_${diagnosticStamp(now)}.json`;
}

export function vncDiagnosticFileName(label: string, now: Date): string {
  return `calvex_vnc_diagnostic_${cleanLabel(label).slice(0, LABEL_LIMIT)}_${diagnosticStamp(now)}.json`;
}

/** The label of a serial, Telnet or RDP capture's file name. */
export function connectionLabel(protocol: 'serial' | 'telnet' | 'rdp', target: { id?: string; portName?: string; host?: string; port?: number }): string {
  if (protocol === 'serial') return target.portName || target.id || '';
  if (protocol === 'telnet') return `${target.host || 'telnet'}:${target.port || 23}`;
  return `${target.host ?? ''}:${target.port || 3389}`;
}

/** The file: the export's time, the program, the note, then the report exactly as it came. */
export function diagnosticFileText(report: unknown, note: string, now: Date): string {
  return JSON.stringify({ exportedAt: now.toISOString(), app: APP_NAME, note, report }, null, 2);
}

/** An id for an RDP attempt's capture: rdp-<ms>-<uuid>. */
export function rdpDiagnosticId(now: number = Date.now()): string {
  const random = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : Math.random().toString(36).slice(2);
  return `rdp-${now}-${random}`;
}

async function exportReport(command: string, id: string, note: string, name: (now: Date) => string, deps: ExportDeps): Promise<ExportOutcome> {
  const report = await deps.bridge.invoke<unknown>(command, { id });
  if (report === null || report === undefined) return 'none';
  const now = (deps.now ?? (() => new Date()))();
  const saved = await (deps.save ?? saveTextFile)(diagnosticFileText(report, note, now), name(now), JSON_FILTER);
  return saved ? 'exported' : 'cancelled';
}

export function exportSshDiagnostics(sessionId: string, host: string | undefined, deps: ExportDeps): Promise<ExportOutcome> {
  return exportReport('ssh_diagnostic_report', sessionId, REDACTED_NOTE, (now) => sshDiagnosticFileName(host, now), deps);
}

/** A serial, Telnet or RDP capture. A cancelled dialog reads as nothing exported. */
export async function exportConnectionDiagnostics(id: string, protocol: 'serial' | 'telnet' | 'rdp', label: string, deps: ExportDeps): Promise<boolean> {
  const outcome = await exportReport('connection_diagnostic_report', id, REDACTED_NOTE, (now) => connectionDiagnosticFileName(protocol, label, now), deps);
  return outcome === 'exported';
}

export async function exportVncDiagnostics(id: string, label: string, deps: ExportDeps): Promise<boolean> {
  const outcome = await exportReport('vnc_diagnostic_report', id, VNC_NOTE, (now) => vncDiagnosticFileName(label, now), deps);
  return outcome === 'exported';
}

// ---- the page's own steps (fire and forget) -------------------------------------------------

export function recordDiagnostic(bridge: Pick<TerminalBridge, 'invoke'>, id: string, level: string, phase: string, message: string, details: unknown = null): void {
  bridge.invoke('connection_diagnostic_record', { id, level, phase, message, details: details ?? null }).catch(() => {});
}

export function finishDiagnostic(bridge: Pick<TerminalBridge, 'invoke'>, id: string, outcome: string, reason: string): void {
  bridge.invoke('connection_diagnostic_finish', { id, outcome, reason }).catch(() => {});
}

/** The RDP connect command failed: its capture (opened by the command) gets the page's step. */
export function recordRdpFailure(bridge: Pick<TerminalBridge, 'invoke'>, id: string, error: string): void {
  recordDiagnostic(bridge, id, 'error', 'frontend', 'RDP connection failed', { error });
  finishDiagnostic(bridge, id, 'failed', error);
}
