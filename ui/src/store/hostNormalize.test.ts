import { describe, expect, it } from 'vitest';
import { normalizeEncoding, normalizeHost, normalizeOsType, osTypeForInput, toCreateInput, toImportInput, toUpdateInput } from './hostNormalize';

describe('host normalisation', () => {
  it('reads snake_case twins and fills the page defaults', () => {
    const host = normalizeHost({
      id: 'h1',
      name: 'db',
      protocol: 'SSH',
      ip: '10.0.0.5',
      port: 22,
      auth_method: 'KEY',
      private_key: 'KEY-TEXT',
      group_path: 'prod/db',
      os_type: ' Darwin ',
      credential_id: 'c1',
      local_commands: { pre_connect: 'echo hi' },
      last_connect_timestamp: 1700000000000,
      encoding: ' gb_2312 ',
    });
    expect(host).toMatchObject({
      authMethod: 'KEY',
      privateKey: 'KEY-TEXT',
      group: 'prod/db',
      osType: 'macos',
      credentialId: 'c1',
      localCommands: { preConnect: 'echo hi', postConnect: null, preDisconnect: null },
      lastConnectTimestamp: 1700000000000,
      x11Forward: { enabled: false, trusted: false },
      backspaceSequence: 'DEL',
      telnetLineEnding: 'CRLF',
      tags: [],
      status: 'offline',
      disableMonitoring: false,
      encoding: 'UTF-8', // "gb-2312" is no known spelling
    });
    expect('latency' in host).toBe(false);
  });

  it('prefers the camelCase key when both are present', () => {
    expect(normalizeHost({ group: 'a', group_path: 'b', osType: 'windows', os_type: 'linux' })).toMatchObject({ group: 'a', osType: 'windows' });
  });

  it.each([
    ['utf8', 'UTF-8'], [' GBK ', 'GBK'], ['gb18030', 'GB18030'], ['Big5', 'BIG5'], ['euc_jp', 'EUC-JP'],
    ['shift_jis', 'Shift_JIS'], ['SJIS', 'Shift_JIS'], ['euc-kr', 'EUC-KR'], ['latin1', 'ISO-8859-1'],
    ['ISO_8859_1', 'ISO-8859-1'], ['koi8-r', 'UTF-8'], [undefined, 'UTF-8'],
  ])('encoding %s -> %s', (input, expected) => {
    expect(normalizeEncoding(input)).toBe(expected);
  });

  it.each([
    ['Linux', 'linux'], ['', 'linux'], [undefined, 'linux'], ['WINDOWS', 'windows'], ['mac os', 'macos'],
    ['Network Device', 'network'], ['freebsd', 'other'],
  ])('stored os type %s -> %s', (input, expected) => {
    expect(normalizeOsType(input)).toBe(expected);
  });

  it.each([
    ['macOS', 'macos'], ['Macos', 'macos'], ['MacOS', 'other'], ['Network', 'network'], ['LINUX', 'other'], [undefined, 'other'],
  ])('form os type %s -> %s', (input, expected) => {
    expect(osTypeForInput(input)).toBe(expected);
  });
});

describe('create input', () => {
  it('fills every default of a bare form', () => {
    expect(toCreateInput({ name: 'x', ip: '1.2.3.4' })).toEqual({
      name: 'x',
      protocol: 'SSH',
      ip: '1.2.3.4',
      port: 22,
      username: '',
      authMethod: 'PASSWORD',
      password: null,
      privateKey: null,
      passphrase: null,
      certificate: null,
      proxy: null,
      jumpHost: { enabled: false, hostIds: [] },
      group: '',
      tags: [],
      description: null,
      osType: 'other',
      osDistribution: null,
      keepalive: { enabled: true, intervalSecs: 30, maxCount: 3 },  // the record's own default
      timeout: { connectTimeoutSecs: 15, authTimeoutSecs: 30 },
      sessionLog: { mode: 'disabled', logDir: null, autoFilename: true },
      localCommands: { preConnect: null, postConnect: null, preDisconnect: null },
      encoding: 'UTF-8',
      backspaceSequence: 'DEL',
      telnetLineEnding: 'CRLF',
      credentialId: null,
      disableMonitoring: false,
      x11Forward: { enabled: false, trusted: false },
    });
  });

  it('converts the parts a form fills', () => {
    const input = toCreateInput({
      name: 'w',
      protocol: 'RDP',
      authMethod: 'KEY',
      osType: 'Windows' as never,
      proxy: { enabled: true, proxy_type: 'HTTP', ip: 'proxy', port: 3128, username: '', password: '' },
      sessionLog: { mode: 'all' },
      localCommands: { preConnect: '  ls  ', postConnect: '   ' },
      rdpOptions: { fullscreen: true } as never,
    });
    expect(input.authMethod).toBe('PASSWORD'); // RDP hosts always sign in with a password
    expect(input.osType).toBe('windows');
    expect(input.proxy).toEqual({ enabled: true, proxy_type: 'HTTP', ip: 'proxy', port: 3128, username: null, password: null });
    expect(input.sessionLog).toEqual({ mode: 'all', logDir: null, autoFilename: true });
    expect(input.localCommands).toEqual({ preConnect: 'ls', postConnect: null, preDisconnect: null });
    expect(input.rdpOptions).toEqual({ fullscreen: true });
    expect('serialConfig' in input).toBe(false);
  });

  it('passes only the import fields and leaves the rest to the native defaults', () => {
    const input = toImportInput({ name: 'i', ip: 'h', osType: 'Darwin' as never, telnetLineEnding: 'LF', keepalive: { enabled: false, intervalSecs: 1, maxCount: 1 } });
    expect(input.osType).toBe('macos');
    expect(input.telnetLineEnding).toBe('LF');
    expect('keepalive' in input).toBe(false);
    expect(input.encoding).toBe('UTF-8');
  });
});

describe('update input', () => {
  it('sends only the fields present, under their snake_case keys', () => {
    expect(toUpdateInput({ name: 'n', authMethod: 'KEY', osType: 'linux', group: null as never, tags: null as never })).toEqual({
      name: 'n',
      auth_method: 'KEY',
      os_type: 'linux',
      group: '',
      tags: [],
    });
  });

  it('sends the secrets the changes hold (an empty one clears) and keeps those they leave out', () => {
    const out = toUpdateInput({ password: '', privateKey: 'K', passphrase: undefined, certificate: null });
    expect(out).toEqual({ password: null, private_key: 'K', certificate: null });
    expect(toUpdateInput({ name: 'n' })).toEqual({ name: 'n' });
  });

  it('unlinks a credential, removes a proxy and sends local commands only when given', () => {
    expect(toUpdateInput({ credentialId: null, proxy: null })).toEqual({
      credential_id: '',
      proxy: { enabled: false, ip: null, port: null, username: null, password: null },
    });
    expect(toUpdateInput({ credentialId: 'c9' })).toEqual({ credential_id: 'c9' });
    expect(toUpdateInput({ localCommands: {} })).toEqual({});
    expect(toUpdateInput({ localCommands: { postConnect: ' uptime ' } }).local_commands).toEqual({
      preConnect: null,
      postConnect: 'uptime',
      preDisconnect: null,
    });
    expect(toUpdateInput({ x11Forward: null as never, backspaceSequence: null as never, disableMonitoring: 1 as never })).toEqual({
      x11_forward: { enabled: false, trusted: false },
      backspace_sequence: 'DEL',
      disable_monitoring: true,
    });
  });
});
