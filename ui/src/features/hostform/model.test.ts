import { describe, expect, it } from 'vitest';
import type { Host } from '../../models/records';
import { toCreateInput, toUpdateInput } from '../../store/hostNormalize';
import {
  applyCredential,
  buildSavedRecord,
  changeProtocol,
  chooseProfile,
  groupChoices,
  jumpHostCandidates,
  numberOr,
  openForm,
  testConnectionArgs,
  hostChanges,
  validateDraft,
  visibleChain,
  type HostDraft,
  type SecretField,
} from './model';

function host(over: Partial<Host>): Host {
  const { draft } = openForm(null);
  return { ...draft, id: 'h', createdAt: 1, updatedAt: 1, ...over } as Host;
}

describe('opening the form', () => {
  it('starts a new host with the documented defaults', () => {
    const { draft, profile } = openForm(null, 'Prod');
    expect(profile).toBe('PASSWORD');
    expect(draft).toMatchObject({
      protocol: 'SSH',
      port: 22,
      username: 'root',
      osType: 'linux',
      group: 'Prod',
      keepalive: { enabled: true, intervalSecs: 30, maxCount: 3 },
      timeout: { connectTimeoutSecs: 15, authTimeoutSecs: 30 },
      encoding: 'UTF-8',
      backspaceSequence: 'DEL',
      telnetLineEnding: 'CRLF',
      sessionLog: { mode: 'disabled', autoFilename: true },
      proxy: { enabled: false, ip: '', port: 1080 },
    });
  });

  it.each([
    [{ enabled: true, mode: 'all', logDir: '/l' }, { mode: 'all', logDir: '/l', autoFilename: true }],
    [{ enabled: true, mode: 'weird' }, { mode: 'printable', logDir: null, autoFilename: true }],
    [{ enabled: false, mode: 'all' }, { mode: 'disabled' }],
  ])('takes the session log of the terminal defaults %j', (defaults, expected) => {
    expect(openForm(null, '', defaults).draft.sessionLog).toMatchObject(expected);
  });

  it('shows an RDP host stored with port 22 on 3389 as administrator', () => {
    const { draft } = openForm(host({ protocol: 'RDP', port: 22, username: 'root', rdpOptions: null }));
    expect(draft).toMatchObject({ port: 3389, username: 'administrator', authMethod: 'PASSWORD' });
    expect(draft.rdpOptions?.gatewayPort).toBe(443);
  });

  it.each([
    [{ authMethod: 'INTERACTIVE' as const, privateKey: 'KEY' }, 'KEY_MFA'],
    [{ authMethod: 'INTERACTIVE' as const, privateKey: '  ' }, 'PASSWORD_MFA'],
    [{ authMethod: 'NONE' as const }, 'NONE'],
    [{ authMethod: 'KEY' as const, protocol: 'VNC' as const }, 'PASSWORD'],
  ])('selects the profile of %j', (over, profile) => {
    expect(openForm(host(over)).profile).toBe(profile);
  });

  it('fills missing parts of a stored host with the defaults (session log disabled)', () => {
    const stored = { ...host({}), keepalive: undefined, sessionLog: undefined, jumpHost: undefined } as unknown as Host;
    const { draft } = openForm(stored, 'X', { enabled: true, mode: 'all' });
    expect(draft.keepalive).toEqual({ enabled: true, intervalSecs: 30, maxCount: 3 });
    expect(draft.sessionLog).toEqual({ mode: 'disabled', logDir: null, autoFilename: true });
    expect(draft.jumpHost).toEqual({ enabled: false, hostIds: [] });
  });
});

describe('switching protocol', () => {
  const base = openForm(null);
  it.each([
    ['RDP', { port: 3389, osType: 'windows', username: 'administrator', authMethod: 'PASSWORD' }],
    ['TELNET', { port: 23, osType: 'network', username: '' }],
    ['VNC', { port: 5900, osType: 'linux', username: 'root' }],
    ['SERIAL', { port: 0, osType: 'other', serialConfig: expect.objectContaining({ baudRate: 115200, dataBits: '8', parity: 'None' }) }],
  ] as const)('to %s', (protocol, expected) => {
    const out = changeProtocol({ ...base.draft, port: 2222, osType: 'macos' }, 'KEY', protocol);
    expect(out.draft).toMatchObject(expected);
    expect(out.profile).toBe('PASSWORD');
  });

  it('keeps one encoding for a serial host and its settings', () => {
    const out = changeProtocol({ ...base.draft, encoding: 'GBK' }, 'PASSWORD', 'SERIAL');
    expect(out.draft.encoding).toBe('GBK');
    expect((out.draft.serialConfig as unknown as { encoding: string }).encoding).toBe('GBK');
  });
});

describe('profiles, credentials and the saved record', () => {
  const draft: HostDraft = { ...openForm(null).draft, ip: ' 10.0.0.1 ', password: 'pw', privateKey: 'K', passphrase: 'pp' };

  it('clears secrets for secretless profiles and keeps them otherwise', () => {
    expect(chooseProfile(draft, 'NONE')).toMatchObject({ password: null, privateKey: null, passphrase: null, certificate: null });
    expect(chooseProfile({ ...draft, password: null }, 'PASSWORD').password).toBe('');
    expect(chooseProfile(draft, 'KEY')).toMatchObject({ password: 'pw', privateKey: 'K' });
  });

  it('hands over only the secrets of the chosen profile and names the host by its address', () => {
    expect(buildSavedRecord(draft, 'KEY')).toMatchObject({ authMethod: 'KEY', password: null, privateKey: 'K', name: '10.0.0.1' });
    expect(buildSavedRecord(draft, 'PASSWORD_MFA_COMBINED')).toMatchObject({ password: null, privateKey: null, passphrase: null });
    const rdp = { ...draft, protocol: 'RDP' as const };
    expect(buildSavedRecord(rdp, 'KEY')).toMatchObject({ password: 'pw', privateKey: 'K' });
  });

  it.each([
    [{ serialConfig: { portName: ' /dev/ttyS0 ' } }, '/dev/ttyS0'],
    [{ serialConfig: { portName: '' }, serialPortName: 'COM3' }, 'COM3'],
    [{ serialConfig: { portName: '' } }, 'Serial'],
  ])('names a serial host without alias %#', (over, name) => {
    expect(buildSavedRecord({ ...draft, protocol: 'SERIAL', ...over } as HostDraft, 'PASSWORD').name).toBe(name);
  });

  it('takes a selected credential unless the host is Telnet or VNC', () => {
    const cred = { id: 'c', name: 'k', credentialType: 'KEY' as const, username: 'ops', privateKey: 'CK', passphrase: null };
    expect(applyCredential(draft, cred)).toMatchObject({ credentialId: 'c', username: 'ops', privateKey: 'CK', passphrase: 'pp' });
    expect(applyCredential({ ...draft, protocol: 'VNC' }, cred).credentialId).toBeNull();
  });
});

describe('validation', () => {
  const ok = { ...openForm(null).draft, ip: 'h' };
  it.each([
    [{ ip: '  ' }, 'enterIp'],
    [{ port: 0 }, 'enterPort'],
    [{ port: Number.NaN }, 'enterPort'],
    [{ protocol: 'RDP', username: ' ' }, 'enterUsername'],
    [{ protocol: 'SERIAL', serialConfig: { portName: '' }, ip: '' }, 'enterSerialPort'],
    [{ protocol: 'SERIAL', serialConfig: { portName: 'COM1' }, ip: '' }, null],
    [{ port: 70000, name: '' }, null],
  ])('%j gives %s', (over, key) => {
    expect(validateDraft({ ...ok, ...over } as HostDraft)).toBe(key);
  });

  it.each([
    ['', 30],
    ['0', 30],
    ['abc', 30],
    ['500', 500],
  ])('a number field %j stores %d', (text, value) => {
    expect(numberOr(text, 30)).toBe(value);
  });
});

describe('what a save sends', () => {
  const stored = host({ id: 'h1', password: 'old', privateKey: 'K', description: 'd', tags: ['a'] });
  const updates = (draft: ReturnType<typeof openForm>['draft'], profile: Parameters<typeof buildSavedRecord>[1], touched: SecretField[]) =>
    toUpdateInput(hostChanges(buildSavedRecord(draft, profile), new Set(touched), profile) as never);

  it.each<[string, (d: HostDraft) => HostDraft, Parameters<typeof buildSavedRecord>[1], SecretField[], Record<string, unknown>, string[]]>([
    ['nothing touched: no secret is sent', (d) => d, 'PASSWORD', [], {}, ['password', 'private_key', 'passphrase', 'certificate']],
    ['a typed password replaces the stored one', (d) => ({ ...d, password: 'new' }), 'PASSWORD', ['password'], { password: 'new' }, ['private_key']],
    ['an emptied password is cleared', (d) => ({ ...d, password: '' }), 'PASSWORD', ['password'], { password: null }, ['private_key']],
    // One character typed into the password, then key authentication with a pasted key: the
    // stored password stays, the key is sent.
    ['a password typed before switching to a key is not sent', (d) => ({ ...chooseProfile({ ...d, password: 'o' }, 'KEY'), privateKey: 'PASTED' }),
      'KEY', ['password', 'privateKey'], { private_key: 'PASTED' }, ['password']],
    ['an emptied key is cleared', (d) => ({ ...d, privateKey: '' }), 'KEY', ['privateKey'], { private_key: null }, ['password']],
  ])('%s', (_name, edit, profile, touched, sent, absent) => {
    const out = updates(edit(openForm(stored).draft), profile, touched);
    expect(out).toMatchObject(sent);
    for (const key of absent) expect(out).not.toHaveProperty(key);
  });

  it('writes the snake_case keys, unlinks a cleared credential and trims local commands', () => {
    const saved = buildSavedRecord(openForm(stored).draft, 'PASSWORD');
    const out = toUpdateInput(
      hostChanges({ ...saved, credentialId: null, localCommands: { preConnect: '  ls ', postConnect: ' ', preDisconnect: null } }, new Set(), 'PASSWORD') as never,
    );
    expect(out).toMatchObject({
      auth_method: 'PASSWORD',
      credential_id: '',
      os_type: 'linux',
      backspace_sequence: 'DEL',
      local_commands: { preConnect: 'ls', postConnect: null, preDisconnect: null },
      jump_host: { enabled: false, hostIds: [] },
    });
  });

  it('turns blank texts of the create input into null and keeps RDP on password', () => {
    const saved = buildSavedRecord(openForm(stored).draft, 'PASSWORD');
    const input = toCreateInput({ ...saved, protocol: 'RDP', authMethod: 'KEY', osDistribution: '', proxy: { enabled: true, ip: '', port: 1080, username: '' } } as never);
    expect(input).toMatchObject({ authMethod: 'PASSWORD', osDistribution: null, proxy: { enabled: true, ip: null, username: null, password: null } });
  });
});

describe('jump hosts', () => {
  const a = host({ id: 'a', name: 'a', ip: '1.1.1.1', password: '', privateKey: 'KA', authMethod: 'PASSWORD' });
  const b = host({ id: 'b', name: 'b', jumpHost: { enabled: true, hostIds: ['c'] } });
  const c = host({ id: 'c', name: 'c', jumpHost: { enabled: true, hostIds: ['self'] } });
  const rdp = host({ id: 'r', protocol: 'RDP' });
  const self = host({ id: 'self' });

  it('does not offer hosts whose chain leads back to the edited host, through two levels', () => {
    const draft = { ...openForm(self).draft, jumpHost: { enabled: true, hostIds: ['a'] } };
    expect(jumpHostCandidates(draft, [a, b, c, rdp, self]).map((h) => h.id)).toEqual([]);
    const ids = jumpHostCandidates({ ...draft, jumpHost: { enabled: false, hostIds: [] } }, [a, b, rdp, self]).map((h) => h.id);
    expect(ids).toEqual(['a', 'b']);
  });

  it('tests with the SSH hops of the chain in order, a key-only password host counting as KEY', () => {
    const draft = { ...openForm(null).draft, ip: 't', password: 'pw', jumpHost: { enabled: true, hostIds: ['gone', 'r', 'a'] } };
    const args = testConnectionArgs(draft, 'KEY', [a, rdp]);
    expect(JSON.parse(args.jumpHostsJson as string)).toEqual([
      expect.objectContaining({ id: 'a', host: '1.1.1.1', authMethod: 'KEY', password: null, privateKey: 'KA' }),
    ]);
    expect(args).toMatchObject({ password: null, authMethod: 'KEY', auth_method: 'KEY', timeoutMs: 8000, sshAlgorithmsJson: null });
    expect(visibleChain(draft, [a, rdp])).toEqual(['a']);
    expect(testConnectionArgs({ ...draft, jumpHost: { enabled: true, hostIds: [] } }, 'PASSWORD', []).jumpHostsJson).toBeNull();
  });

  it('lists every group path with its prefixes', () => {
    expect(groupChoices(['a/b/c', 'x', 'a/d'])).toEqual(['a', 'a/b', 'a/b/c', 'x', 'a/d']);
  });
});
