import { describe, expect, it } from 'vitest';
import type { Host } from '../../models/records';
import { buildJumpHostsJson, chainTextForTab } from './jumpHosts';
import { openForm, testConnectionArgs } from './model';

const host = (over: Partial<Host>): Host => ({ ...openForm(null).draft, id: 'x', name: 'x', ip: '10.0.0.1', port: 22, username: 'u', ...over }) as Host;

describe('jump-host chains for sessions', () => {
  const keyOnly = host({ id: 'k', name: 'key', ip: '10.0.0.2', port: 0, authMethod: 'PASSWORD', password: '', privateKey: 'PRIV' });
  const telnet = host({ id: 't', name: 'tel', ip: '10.0.0.3', protocol: 'TELNET', password: 'pw' });
  const noMethod = host({ id: 'n', name: 'n', authMethod: undefined as unknown as Host['authMethod'], certificate: 'CERT' });
  const all = [keyOnly, telnet, noMethod];

  it('maps each stored hop in chain order and skips missing ones', () => {
    const text = buildJumpHostsJson({ jumpHost: { enabled: true, hostIds: ['gone', 'k', 't', 'n'] } }, all);
    expect(JSON.parse(text!)).toEqual([
      { id: 'k', name: 'key', host: '10.0.0.2', port: 22, username: 'u', authMethod: 'KEY', password: null, privateKey: 'PRIV', passphrase: null, certificate: null },
      // Hosts of any protocol take part in a session's chain.
      expect.objectContaining({ id: 't', authMethod: 'PASSWORD', password: 'pw' }),
      expect.objectContaining({ id: 'n', authMethod: 'KEY', certificate: 'CERT' }),
    ]);
    // The connection test keeps SSH hosts only.
    const draft = { ...openForm(null).draft, jumpHost: { enabled: true, hostIds: ['k', 't'] } };
    expect(JSON.parse(testConnectionArgs(draft, 'PASSWORD', all).jumpHostsJson as string).map((h: Host) => h.id)).toEqual(['k']);
  });

  it('sends no chain when it is off, empty or names no existing host', () => {
    expect(buildJumpHostsJson({ jumpHost: { enabled: false, hostIds: ['k'] } }, all)).toBeNull();
    expect(buildJumpHostsJson({ jumpHost: { enabled: true, hostIds: [] } }, all)).toBeNull();
    expect(buildJumpHostsJson({ jumpHost: { enabled: true, hostIds: ['gone'] } }, all)).toBeNull();
  });

  it('reconnects with the text a tab was opened with, and rebuilds it for a restored tab', () => {
    const opened = buildJumpHostsJson({ jumpHost: { enabled: true, hostIds: ['k'] } }, all);
    expect(chainTextForTab({ jumpHostEnabled: true, jumpHostIds: ['t'], jumpHostsJson: opened }, all)).toBe(opened);
    const rebuilt = chainTextForTab({ jumpHostEnabled: true, jumpHostIds: ['t'] }, all);
    expect(JSON.parse(rebuilt!).map((h: Host) => h.id)).toEqual(['t']);
  });
});
