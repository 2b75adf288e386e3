import { describe, expect, it } from 'vitest';
import { scriptedBridge } from '../terminal/test/scriptedBridge';
import {
  REDACTED_NOTE,
  VNC_NOTE,
  connectionDiagnosticFileName,
  connectionLabel,
  exportConnectionDiagnostics,
  exportSshDiagnostics,
  exportVncDiagnostics,
  rdpDiagnosticId,
  sshDiagnosticFileName,
} from './diagnosticsExport';

const now = new Date(Date.UTC(2024, 5, 1, 8, 15, 30, 123));

describe('diagnostic file names', () => {
  it.each([
    ['an SSH host', sshDiagnosticFileName('10.0.0.5', now), 'calvex_ssh_diagnostic_10.0.0.5_2024-06-01T08-15-30.json'],
    ['an SSH host without a name', sshDiagnosticFileName('  ', now), 'calvex_ssh_diagnostic_ssh_2024-06-01T08-15-30.json'],
    ['an SSH host with blanks and slashes, not shortened', sshDiagnosticFileName(`a  b//c${'x'.repeat(100)}`, now), `calvex_ssh_diagnostic_a_b_c${'x'.repeat(100)}_2024-06-01T08-15-30.json`],
    ['a Telnet host without a port', connectionDiagnosticFileName('telnet', connectionLabel('telnet', { host: '10.0.0.5' }), now), 'calvex_telnet_diagnostic_10.0.0.5_23_2024-06-01T08-15-30.json'],
    ['a Telnet tab without a host', connectionDiagnosticFileName('telnet', connectionLabel('telnet', { port: 2323 }), now), 'calvex_telnet_diagnostic_telnet_2323_2024-06-01T08-15-30.json'],
    ['a serial port', connectionDiagnosticFileName('serial', connectionLabel('serial', { portName: '/dev/ttyUSB0', id: 's' }), now), 'calvex_serial_diagnostic__dev_ttyUSB0_2024-06-01T08-15-30.json'],
    ['a serial tab without a port name', connectionDiagnosticFileName('serial', connectionLabel('serial', { id: 'sess-1' }), now), 'calvex_serial_diagnostic_sess-1_2024-06-01T08-15-30.json'],
    ['an RDP host', connectionDiagnosticFileName('RDP', connectionLabel('rdp', { host: 'win' }), now), 'calvex_rdp_diagnostic_win_3389_2024-06-01T08-15-30.json'],
    ['a long label, cut to 80', connectionDiagnosticFileName('telnet', `${'h'.repeat(100)}:23`, now), `calvex_telnet_diagnostic_${'h'.repeat(80)}_2024-06-01T08-15-30.json`],
    ['an empty label', connectionDiagnosticFileName('serial', '', now), 'calvex_serial_diagnostic_serial_2024-06-01T08-15-30.json'],
  ])('%s', (_name, got, expected) => expect(got).toBe(expected));

  it('makes RDP capture ids of the kind, the time and a UUID', () => {
    expect(rdpDiagnosticId(1717229730123)).toMatch(/^rdp-1717229730123-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe('exports', () => {
  // A report as the core sends it: key order and values must survive.
  const report = { version: 1, id: 's1', startedAt: '2024-06-01T08:00:00+00:00', endedAt: null, durationMs: null, summary: { host: 'h', hasPassword: true }, events: [{ ts: 't', elapsedMs: 0, level: 'info', phase: 'lifecycle', message: 'diagnostic capture started', details: { version: 1 } }] };

  it('writes the report as it came, after the time, the program and the note', async () => {
    const core = scriptedBridge({ ssh_diagnostic_report: () => report });
    const saved: Array<[string, string]> = [];
    const outcome = await exportSshDiagnostics('s1', 'h', { bridge: core.bridge, now: () => now, save: async (text, name) => (saved.push([text, name]), true) });
    expect(outcome).toBe('exported');
    expect(saved[0][1]).toBe('calvex_ssh_diagnostic_h_2024-06-01T08-15-30.json');
    const file = JSON.parse(saved[0][0]);
    expect(Object.keys(file)).toEqual(['exportedAt', 'app', 'note', 'report']);
    expect(file).toEqual({ exportedAt: '2024-06-01T08:15:30.123Z', app: 'Marvolt', note: REDACTED_NOTE, report });
    expect(JSON.stringify(file.report)).toBe(JSON.stringify(report));
    expect(saved[0][0]).toContain('\n  "report": {\n    "version": 1,');
  });

  it.each([
    ['no capture', null, true, 'none', false],
    ['a cancelled dialog', report, false, 'cancelled', false],
    ['a written file', report, true, 'exported', true],
  ])('%s', async (_name, answer, save, sshOutcome, connectionOutcome) => {
    const core = scriptedBridge({ ssh_diagnostic_report: () => answer, connection_diagnostic_report: () => answer });
    const deps = { bridge: core.bridge, save: async () => save };
    expect(await exportSshDiagnostics('s1', 'h', deps)).toBe(sshOutcome);
    expect(await exportConnectionDiagnostics('s1', 'serial', 'COM1', deps)).toBe(connectionOutcome);
    expect(core.called('connection_diagnostic_report').map((c) => c.args)).toEqual([{ id: 's1' }]);
  });

  it('fails where the core has no remote desktop yet, and writes the VNC note once it has', async () => {
    const missing = scriptedBridge({});
    await expect(exportVncDiagnostics('v1', 'vnc host', { bridge: missing.bridge, save: async () => true })).rejects.toMatch(/vnc_diagnostic_report/);
    const saved: string[] = [];
    const core = scriptedBridge({ vnc_diagnostic_report: () => ({ id: 'v1' }) });
    expect(await exportVncDiagnostics('v1', 'vnc host', { bridge: core.bridge, save: async (text, name) => (saved.push(text, name), true) })).toBe(true);
    expect(JSON.parse(saved[0]).note).toBe(VNC_NOTE);
    expect(saved[1]).toMatch(/^calvex_vnc_diagnostic_vnc_host_\d{4}-/);
  });
});
