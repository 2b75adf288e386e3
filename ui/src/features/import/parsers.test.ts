import { zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { completeEntries, entryToCreateInput } from './completion';
import { csvTemplate, hostsToCsv, parseCsvRows, parseHostsCsv } from './csv';
import { decodeDetectingBom, decodeUtf8OrGbk, decodeUtf8OrUtf16le } from './decode';
import { dedupeByEndpoint, parseKnownHosts, parsePickedSshFolder, parseSshConfig, resolveIdentityPath } from './openssh';
import { parseFinalShell, parseMobaXterm, parsePuttyReg, parseSecureCrt, parseXterminal } from './sessions';
import { parseXts } from './xshell';

const utf8 = (s: string) => new TextEncoder().encode(s);
// GBK bytes of "生产" (sheng chan), written out so the fixture does not depend on an encoder.
const GBK_SHENGCHAN = [0xc9, 0xfa, 0xb2, 0xfa];

function utf16le(s: string, bom = true): Uint8Array {
  const out = new Uint8Array((bom ? 2 : 0) + s.length * 2);
  if (bom) out.set([0xff, 0xfe]);
  for (let i = 0; i < s.length; i += 1) {
    out[(bom ? 2 : 0) + i * 2] = s.charCodeAt(i) & 0xff;
    out[(bom ? 2 : 0) + i * 2 + 1] = s.charCodeAt(i) >> 8;
  }
  return out;
}

// A stored (uncompressed) ZIP whose names are raw bytes without the UTF-8 flag, as the
// archiver of a Chinese Windows writes them.
function rawZip(members: Array<{ name: Uint8Array; data: Uint8Array }>): Uint8Array {
  const chunks: number[] = [];
  const central: number[] = [];
  const u16 = (a: number[], v: number) => a.push(v & 0xff, v >> 8);
  const u32 = (a: number[], v: number) => a.push(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >>> 24) & 0xff);
  for (const m of members) {
    const offset = chunks.length;
    u32(chunks, 0x04034b50);
    [20, 0, 0, 0, 0].forEach((v) => u16(chunks, v));
    u32(chunks, 0);
    u32(chunks, m.data.length);
    u32(chunks, m.data.length);
    u16(chunks, m.name.length);
    u16(chunks, 0);
    chunks.push(...m.name, ...m.data);
    u32(central, 0x02014b50);
    [20, 20, 0, 0, 0, 0].forEach((v) => u16(central, v));
    u32(central, 0);
    u32(central, m.data.length);
    u32(central, m.data.length);
    [m.name.length, 0, 0, 0, 0].forEach((v) => u16(central, v));
    u32(central, 0);
    u32(central, offset);
    central.push(...m.name);
  }
  const end: number[] = [];
  u32(end, 0x06054b50);
  [0, 0, members.length, members.length].forEach((v) => u16(end, v));
  u32(end, central.length);
  u32(end, chunks.length);
  u16(end, 0);
  return new Uint8Array([...chunks, ...central, ...end]);
}

describe('text decoding', () => {
  it.each([
    ['UTF-8 with mark', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('主机')]), '主机'],
    ['UTF-16LE with mark', utf16le('Host=a'), 'Host=a'],
    ['UTF-16BE with mark', new Uint8Array([0xfe, 0xff, 0, 0x41]), 'A'],
    ['plain UTF-8', utf8('生产'), '生产'],
    ['GBK', new Uint8Array(GBK_SHENGCHAN), '生产'],
  ])('byte-order-mark detection: %s', (_, bytes, text) => {
    expect(decodeDetectingBom(bytes)).toBe(text);
  });

  it('falls back from UTF-8 to GBK, and reads registry exports written in UTF-16', () => {
    expect(decodeUtf8OrGbk(new Uint8Array(GBK_SHENGCHAN))).toBe('生产');
    expect(decodeUtf8OrGbk(utf8('生产'))).toBe('生产');
    expect(decodeUtf8OrUtf16le(utf16le('Windows Registry Editor'))).toBe('Windows Registry Editor');
    expect(decodeUtf8OrUtf16le(utf8('plain'))).toBe('plain');
  });
});

describe('CSV', () => {
  const host = {
    name: 'db, primary',
    protocol: 'SSH' as const,
    ip: '10.0.0.2',
    port: 2200,
    username: 'ops',
    authMethod: 'KEY' as const,
    password: 'p"w',
    privateKey: '-----BEGIN KEY-----\nabc\n-----END KEY-----',
    passphrase: null,
    group: 'Prod/DB',
    tags: ['生产', 'db'],
    description: 'line1\r\nline2',
    osType: 'linux' as const,
  };

  it('writes a byte-order mark, the safe titles and quotes what needs quoting', () => {
    const text = hostsToCsv([host]);
    expect(text.startsWith('\uFEFF主机名称,协议,主机地址,端口,用户名,认证方式,分组,标签,备注,系统类型\n')).toBe(true);
    expect(text).toContain('"db, primary",SSH,10.0.0.2,2200,ops,KEY,Prod/DB,"生产,db","line1\r\nline2",linux');
    expect(text).not.toContain('p""w');
  });

  it('round-trips every field through the writer and the reader, secrets included', () => {
    const [entry] = parseHostsCsv(hostsToCsv([host], true));
    expect(entry).toEqual({
      name: 'db, primary',
      ip: '10.0.0.2',
      port: 2200,
      username: 'ops',
      protocol: 'SSH',
      authMethod: 'KEY',
      group: 'Prod/DB',
      tags: ['生产', 'db'],
      osType: 'linux',
      password: 'p"w',
      privateKey: host.privateKey,
      description: 'line1\nline2',
    });
  });

  it('reads its own template back as one host', () => {
    const entries = parseHostsCsv(csvTemplate());
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ name: 'my-server', ip: '192.168.1.100', port: 22, tags: ['重要', 'Linux'] });
  });

  it('splits rows with quotes, doubled quotes, blank lines and line ends inside quotes', () => {
    expect(parseCsvRows('a,"b ""x"", c",d\r\n\r\n,,\n"multi\nline", e ')).toEqual([
      ['a', 'b "x", c', 'd'],
      ['multi\nline', 'e'],
    ]);
  });

  it.each([
    ['Chinese titles, RDP without port', '主机名称,主机地址,协议\nwin,10.0.0.9,rdp', { name: 'win', ip: '10.0.0.9', protocol: 'RDP', port: 3389 }],
    ['full-width tag separators', 'ip,tags\n10.0.0.1,"生产；测试"', { name: '10.0.0.1', tags: ['生产', '测试'] }],
    ['unknown protocol, bad port', 'host,protocol,port\nh,ftp,abc', { protocol: 'SSH', port: 22 }],
    ['VNC and Telnet defaults', 'ip,protocol,port\nv,VNC,0', { port: 5900 }],
    ['auth labels', 'ip,认证方式\nh,密码+短信验证码', { authMethod: 'PASSWORD_MFA_COMBINED' }],
    ['keyboard as interactive', 'ip,auth\nh,keyboard', { authMethod: 'INTERACTIVE' }],
    ['unknown auth', 'ip,auth\nh,token', { authMethod: 'PASSWORD' }],
    ['os names', 'ip,os\nh, Mac ', { osType: 'macos' }],
    ['unknown os', 'ip,os\nh,solaris', { osType: 'linux' }],
  ])('reads %s', (_, text, expected) => {
    expect(parseHostsCsv(text)[0]).toMatchObject(expected);
  });

  it('leaves empty secrets out, skips rows without name and address, and names rows by address', () => {
    const entries = parseHostsCsv('name,ip,password,desc\n,,x,\n,10.1.1.1,,\nweb,,,');
    expect(entries).toHaveLength(2);
    expect(entries[0]).toEqual(expect.objectContaining({ name: '10.1.1.1', ip: '10.1.1.1' }));
    expect(entries[0]).not.toHaveProperty('password');
    expect(entries[0]).not.toHaveProperty('description');
    expect(entries[1]).toMatchObject({ name: 'web', ip: '' });
  });

  it.each([
    ['', 'CSV 文件为空或格式不正确'],
    ['name,ip\n', 'CSV 文件为空或格式不正确'],
    ['port,user\n22,root', 'CSV 必须包含 name(主机名称) 或 ip(主机地址) 列'],
  ])('refuses %j', (text, message) => {
    expect(() => parseHostsCsv(text)).toThrow(message);
  });

  it('completes CSV entries and converts them to the create input', () => {
    const [entry] = completeEntries('csv', parseHostsCsv('ip\n10.0.0.3'));
    expect(entry).toMatchObject({ description: 'Imported from CSV', protocol: 'SSH', password: '' });
    expect(entryToCreateInput(entry)).toMatchObject({ password: null, description: 'Imported from CSV', osType: 'linux', encoding: 'UTF-8' });
  });
});

describe('OpenSSH client configuration', () => {
  const config = [
    '# comment',
    'Host *',
    '  User everyone',
    'Host web',
    '  HostName 10.0.0.5',
    '  port 2222',
    '  USER deploy',
    '  IdentityFile "~/.ssh/id_ed25519"',
    '  ProxyJump bastion',
    '  LocalForward 8080 localhost:80',
    '  ProxyCommand nc %h %p',
    'host db?',
    '  HostName 10.0.0.6',
    'Host bare',
    '  Port notanumber',
    '  User=ignored',
  ].join('\n');

  it('imports named hosts only, reads keys through the resolver and collects forwarding notes', async () => {
    const read: string[] = [];
    const entries = await parseSshConfig(config, {
      readIdentity: async (value) => {
        read.push(resolveIdentityPath(value, '/home/u', '/home/u/.ssh'));
        return 'KEYTEXT';
      },
    });
    expect(entries.map((e) => e.name)).toEqual(['web', 'bare']);
    expect(read).toEqual(['/home/u/.ssh/id_ed25519']);
    expect(entries[0]).toMatchObject({
      ip: '10.0.0.5',
      port: 2222,
      username: 'deploy',
      authMethod: 'KEY',
      privateKey: 'KEYTEXT',
      proxyJump: 'bastion',
      group: 'SSH Config',
      description: 'Local Forward: 8080 localhost:80\nProxyCommand: nc %h %p',
    });
    expect(entries[1]).toMatchObject({ ip: 'bare', port: 22, username: '', authMethod: 'PASSWORD', description: 'Imported from ~/.ssh/config' });
  });

  it('keeps the KEY method with an empty key when the identity file cannot be read', async () => {
    const [entry] = await parseSshConfig('Host a\n IdentityFile id_x', { readIdentity: async () => null });
    expect(entry.authMethod).toBe('KEY');
    expect(entry.privateKey).toBeUndefined();
  });

  it.each([
    ['~', '/home/u'],
    ['~/k', '/home/u/k'],
    ['$HOME/k', '/home/u/k'],
    ['${HOME}\\k', '/home/u/k'],
    ['%userprofile%/.ssh/k', '/home/u/.ssh/k'],
    ['/etc/k', '/etc/k'],
    ['C:\\keys\\k', 'C:\\keys\\k'],
    ['sub/k', '/home/u/.ssh/sub/k'],
  ])('resolves the identity file %s', (value, path) => {
    expect(resolveIdentityPath(value, '/home/u', '/home/u/.ssh/')).toBe(path);
  });

  it('joins Windows paths with backslashes', () => {
    expect(resolveIdentityPath('~/.ssh/id_rsa', 'C:\\Users\\u\\', 'C:\\Users\\u\\.ssh')).toBe('C:\\Users\\u\\.ssh\\id_rsa');
  });

  it('reads a hand-picked folder, skipping key files and looking identities up by relative path', async () => {
    const file = (path: string, text: string) => ({ path, text: async () => text });
    const entries = await parsePickedSshFolder([
      file('.ssh/config', 'Host a\n HostName 1.1.1.1\n IdentityFile ~/.ssh/keys/id_a'),
      file('.ssh/keys/id_a', 'A-KEY'),
      file('.ssh/id_a.pub', 'Host pub'),
      file('.ssh/known_hosts', 'Host nope 1.2.3.4'),
      file('.ssh/extra', 'Host b\n IdentityFile /elsewhere/id_a'),
      file('.ssh/notes.txt', 'nothing here'),
    ]);
    expect(entries.map((e) => [e.name, e.privateKey])).toEqual([
      ['a', 'A-KEY'],
      ['b', 'A-KEY'],
    ]);
  });
});

describe('known_hosts', () => {
  it('reads hosts and bracketed ports, skipping hashed, local, wildcard, marker and repeated lines', () => {
    const text = [
      '# comment',
      '@cert-authority *.example ssh-ed25519 AAAA',
      '|1|abc=|def= ssh-ed25519 AAAA',
      'git.example,10.0.0.7 ssh-ed25519 AAAA',
      '[10.0.0.1]:2222 ssh-rsa AAAA',
      'localhost,127.0.0.1 ssh-rsa AAAA',
      '*.wild ssh-rsa AAAA',
      'git.example ssh-rsa BBBB',
      'lonely',
    ].join('\n');
    const entries = parseKnownHosts(text);
    expect(entries.map((e) => `${e.ip}:${e.port}`)).toEqual(['git.example:22', '10.0.0.7:22', '10.0.0.1:2222']);
    expect(entries[0]).toMatchObject({ group: 'SSH Known Hosts', description: 'Imported from known_hosts' });
    expect(completeEntries('ssh', entries)[0].group).toBe('SSH Config');
  });

  it('de-duplicates across files by address and port, first kept', () => {
    const first = { name: 'a', ip: 'h', port: 22, username: '' };
    expect(dedupeByEndpoint([first, { ...first, name: 'b' }, { ...first, port: 23 }]).map((e) => e.name)).toEqual(['a', 'a']);
  });
});

describe('PuTTY', () => {
  const reg = [
    'Windows Registry Editor Version 5.00',
    '',
    '[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Default%20Settings]',
    '"HostName"=""',
    '',
    '[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\prod%20web]',
    '"HostName"="10.0.0.8"',
    '"PortNumber"=dword:00000016',
    '"UserName"="admin"',
    '"Protocol"="telnet"',
    '"PublicKeyFile"="C:\\\\keys\\\\id.ppk"',
    '[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\raw]',
    '"HostName"="h2"',
    '"Protocol"="raw"',
    '"PortNumber"=dword:00000BB8',
  ].join('\r\n');

  it('reads sessions with decoded names, dword ports, unescaped values and known protocols', () => {
    const entries = parsePuttyReg(decodeUtf8OrUtf16le(utf16le(reg)));
    expect(entries).toEqual([
      expect.objectContaining({
        name: 'prod web',
        ip: '10.0.0.8',
        port: 22,
        username: 'admin',
        protocol: 'TELNET',
        authMethod: 'KEY',
        privateKey: 'C:\\keys\\id.ppk',
        group: 'PuTTY Imported',
        description: 'Imported from PuTTY: prod web',
      }),
      expect.objectContaining({ name: 'raw', protocol: 'SSH', port: 3000, authMethod: 'PASSWORD' }),
    ]);
  });

  it('finds no host in an export of the default settings alone', () => {
    expect(parsePuttyReg(reg.split('\r\n').slice(0, 4).join('\n'))).toEqual([]);
  });
});

describe('MobaXterm', () => {
  it('reads SSH bookmarks with their folders and skips other types', () => {
    const text = [
      '[Bookmarks]',
      'SubRep=',
      'ImgNum=42',
      'top=#109#0%10.0.0.1%22%<default>%%-1',
      '[Bookmarks_1]',
      'SubRep=Prod\\Web',
      'web1=#109#0%10.0.0.2%2022%deploy%',
      'rdp=#91#4%10.0.0.3%3389%',
      'note=plain value',
    ].join('\r\n');
    expect(parseMobaXterm(text)).toEqual([
      { name: 'top', protocol: 'SSH', ip: '10.0.0.1', port: 22, username: '', group: '', description: '' },
      { name: 'web1', protocol: 'SSH', ip: '10.0.0.2', port: 2022, username: 'deploy', group: 'Prod/Web', description: '' },
    ]);
  });

  it('reports a file without SSH bookmarks', () => {
    expect(() => parseMobaXterm('[Bookmarks]\nSubRep=\n')).toThrow('未找到可导入的主机');
  });
});

describe('SecureCRT', () => {
  it('walks folders and reads sessions with their defaults', () => {
    const xml = `<?xml version="1.0"?>
      <VanDyke><key name="Sessions">
        <key name="Prod"><key name="DB">
          <key name="db1"><dword name="Is Session">1</dword><string name="Hostname">10.0.1.1</string>
            <string name="Username">dba</string><dword name="[SSH2] Port">2222</dword></key>
        </key></key>
        <key name="solo"><dword name="Is Session">1</dword><string name="Hostname">h</string></key>
        <key name="broken"><dword name="Is Session">1</dword></key>
      </key></VanDyke>`;
    expect(parseSecureCrt(xml)).toEqual([
      expect.objectContaining({ name: 'db1', ip: '10.0.1.1', port: 2222, username: 'dba', group: 'Prod/DB', description: 'Imported from SecureCRT: Prod/DB/db1' }),
      expect.objectContaining({ name: 'solo', port: 22, username: '', group: '', description: 'Imported from SecureCRT: /solo' }),
    ]);
  });

  it.each(['<VanDyke><key name="Other"/></VanDyke>', 'not xml <'])('refuses %j', (xml) => {
    expect(() => parseSecureCrt(xml)).toThrow("Invalid SecureCRT export file: 'Sessions' key not found.");
  });
});

describe('FinalShell', () => {
  it('takes valid connection files with groups from their folders', () => {
    const entries = parseFinalShell([
      { path: 'conn/a.json', text: '{"host":"10.0.0.1","port":22,"name":"a","user_name":"root"}' },
      { path: 'conn/Prod/Web/b.json', text: '\uFEFF{"host":"10.0.0.2","port":"2022"}' },
      { path: 'conn/c.json', text: '{"host":"x"}' },
      { path: 'conn/d.json', text: '{broken' },
      { path: 'conn/e.txt', text: '{"host":"y","port":22}' },
    ]);
    expect(entries).toEqual([
      expect.objectContaining({ name: 'a', ip: '10.0.0.1', username: 'root', group: '' }),
      expect.objectContaining({ name: '10.0.0.2', port: 2022, username: '', group: 'Prod/Web' }),
    ]);
  });

  it('reports when no file holds a connection', () => {
    expect(() => parseFinalShell([{ path: 'x.json', text: '{}' }])).toThrow('未找到有效的 FinalShell 配置文件 (.json)');
  });
});

describe('Xterminal', () => {
  it('maps groups and percent-decodes passwords', () => {
    const text = JSON.stringify({
      groups: [{ _id: 'g1', name: 'Prod' }],
      servers: [
        { title: 'web', host: '10.0.0.1', port: 2200, username: 'u', password: 'p%40ss', groupId: 'g1' },
        { host: '10.0.0.2', password: '100%', groupId: 'gone' },
      ],
    });
    expect(parseXterminal(text)).toEqual([
      expect.objectContaining({ name: 'web', port: 2200, password: 'p@ss', group: 'Prod' }),
      expect.objectContaining({ name: '10.0.0.2', port: 22, password: '100%', group: '' }),
    ]);
  });

  it.each([
    ['{"servers":1}', 'Invalid XTerminal export file format: missing servers array'],
    ['{"servers":[]}', 'No valid host configurations found'],
    ['{oops', 'Failed to parse file: '],
  ])('refuses %s', (text, message) => {
    expect(() => parseXterminal(text)).toThrow(message);
  });
});

describe('XShell', () => {
  it('reads sessions from a compressed archive, grouping by folder without the top sessions folder', () => {
    const xsh = (body: string) => utf16le(body);
    const archive = zipSync({
      'Sessions/Prod/web.xsh': xsh('[CONNECTION]\r\nHost=10.0.0.1\r\nPort=2222\r\nProtocol=ssh\r\n[CONNECTION:AUTHENTICATION]\r\nUserName=deploy\r\nAuthMethodList=10,20\r\n'),
      'Sessions/10.0.0.5.xsh': utf8('[Connection]\nPort=abc\nDescription=by name\n'),
      '__MACOSX/Sessions/._web.xsh': utf8('junk'),
      'readme.txt': utf8('x'),
    });
    const entries = parseXts(archive);
    expect(entries).toEqual([
      expect.objectContaining({ name: '10.0.0.1', port: 2222, protocol: 'SSH', username: 'deploy', authMethod: 'KEY', group: 'Prod', tags: ['xshell导入'] }),
      expect.objectContaining({ ip: '10.0.0.5', port: 22, username: 'root', authMethod: 'PASSWORD', group: '', description: 'by name' }),
    ]);
  });

  it('decodes member names written in GBK', () => {
    const name = new Uint8Array([...GBK_SHENGCHAN, ...utf8('/a.xsh')]);
    const [entry] = parseXts(rawZip([{ name, data: utf8('[CONNECTION]\nHost=h\n') }]));
    expect(entry.group).toBe('生产');
  });

  it('names the session files it found when none is valid, and wraps other failures', () => {
    expect(() => parseXts(zipSync({ 'a.xsh': new Uint8Array() }))).not.toThrow();
    expect(() => parseXts(zipSync({ 'x.txt': utf8('') }))).toThrow('No valid sessions parsed. Found 0 .xsh files: ');
    expect(() => parseXts(utf8('not a zip'))).toThrow(/^Failed to parse XShell file: /);
  });
});

// Inputs the property tests (readers.property.test.ts) found mishandled, kept as cases.
describe('hostile inputs', () => {
  const LS = '\u2028';
  it.each([
    [
      'a PuTTY value holding a line separator',
      () => parsePuttyReg(`[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\s]\n"HostName"="h"\n"UserName"="a${LS}b"`),
      { username: `a${LS}b` },
    ],
    [
      'a MobaXterm bookmark holding a line separator',
      () => parseMobaXterm(`[Bookmarks]\nSubRep=\nweb=#109#0%h%22%a${LS}b%`),
      { username: `a${LS}b` },
    ],
    [
      'an OpenSSH identity path holding a line separator',
      () => parseSshConfig(`Host web\n  IdentityFile "~/k${LS}1"`),
      { identityFile: `~/k${LS}1` },
    ],
  ])('reads %s', async (_, read, expected) => {
    expect(await read()).toEqual([expect.objectContaining(expected)]);
  });
});
