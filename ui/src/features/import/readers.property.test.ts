// The importers against generated input: any bytes, files each program would write for
// generated hosts, and such files damaged. Every failure must be an ImportError (the dialog
// shows its message; anything else would leave the dialog stuck), and a well-formed file must
// give back the hosts it was written from.
import { fc, test } from '@fast-check/vitest';
import { zipSync } from 'fflate';
import { describe, expect } from 'vitest';
import { csvField, hostsToCsv, parseCsvRows, parseHostsCsv } from './csv';
import { parseKnownHosts, parseSshConfig } from './openssh';
import { readSource } from './readers';
import { parseFinalShell, parseMobaXterm, parsePuttyReg, parseSecureCrt, parseXterminal } from './sessions';
import { ImportError, type ImportEntry, type ImportSource } from './types';
import { parseXts } from './xshell';

const utf8 = (s: string) => new TextEncoder().encode(s);

// ---- generated values ------------------------------------------------------------------

/**
 * Text without white space at either end (the readers trim what they read). Without U+FFFD:
 * text holding it is not taken for UTF-8 by the importers' decoding (it then tries GBK).
 */
function trimmed(constraints: { minLength?: number; maxLength?: number; without?: RegExp } = {}) {
  const { minLength = 0, maxLength = 16, without } = constraints;
  return fc
    .string({ unit: 'grapheme', minLength, maxLength })
    .filter((s) => s === s.trim() && s.length >= minLength && !s.includes('\uFFFD') && !(without && without.test(s)));
}
/** A one-line value. */
const line = (minLength = 0, without?: RegExp) =>
  trimmed({ minLength, without: without ? new RegExp(`[\\r\\n]|${without.source}`) : /[\r\n]/ });
const port = fc.integer({ min: 1, max: 65535 });
const ipv4 = fc.ipV4();
const address = fc.oneof(ipv4, fc.domain());

// ---- the files of each program ---------------------------------------------------------

const xmlText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
// What XML can carry: no control characters but tab and line ends, no noncharacters.
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udfff]/;

const regString = (s: string) => `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
/** PuTTY's escaping of a session name in its registry key. */
function puttyName(name: string): string {
  let out = '';
  for (const byte of utf8(name)) {
    const c = String.fromCharCode(byte);
    out += byte <= 0x20 || byte > 0x7e || '\\*?%'.includes(c) ? `%${byte.toString(16).toUpperCase().padStart(2, '0')}` : c;
  }
  return out;
}

interface Written {
  bytes: Uint8Array;
  fileName: string;
  entries: ImportEntry[];
}

const csvHost = fc.record({
  name: line(1),
  protocol: fc.constantFrom('SSH', 'RDP', 'VNC', 'TELNET', 'SERIAL'),
  ip: address,
  port,
  username: trimmed({ without: /\r\n/ }),
  password: trimmed({ without: /\r\n/ }),
  authMethod: fc.constantFrom('PASSWORD', 'KEY', 'INTERACTIVE', 'KEY_MFA', 'PASSWORD_MFA', 'PASSWORD_MFA_COMBINED', 'NONE'),
  privateKey: trimmed({ maxLength: 40, without: /\r\n/ }),
  passphrase: trimmed({ without: /\r\n/ }),
  group: trimmed({ without: /\r\n/ }),
  tags: fc.array(line(1, /[,;，；]/), { maxLength: 4 }),
  description: trimmed({ maxLength: 40, without: /\r\n/ }),
  osType: fc.constantFrom('linux', 'windows', 'macos', 'network', 'other'),
});

const csvFile = fc.array(csvHost, { minLength: 1, maxLength: 5 }).map((hosts): Written => {
  const entries = hosts.map((h) => {
    const entry: ImportEntry = {
      name: h.name,
      ip: h.ip,
      port: h.port,
      username: h.username,
      protocol: h.protocol,
      authMethod: h.authMethod,
      group: h.group,
      tags: h.tags,
      osType: h.osType,
    };
    for (const key of ['password', 'privateKey', 'passphrase', 'description'] as const) if (h[key] !== '') entry[key] = h[key];
    return entry;
  });
  return { bytes: utf8(hostsToCsv(hosts, true)), fileName: 'hosts.csv', entries };
});

const puttyFile = fc
  .array(
    fc.record({
      name: fc.string({ unit: 'grapheme', minLength: 1, maxLength: 12 }),
      // Registry strings hold no NUL.
      ip: line(1, /\0/),
      port,
      user: line(0, /\0/),
      protocol: fc.constantFrom('ssh', 'telnet', 'serial', 'raw', 'rlogin'),
      keyFile: line(0, /\0/),
    }),
    { minLength: 1, maxLength: 4 },
  )
  .map((sessions): Written => {
    const lines = ['Windows Registry Editor Version 5.00', ''];
    for (const s of sessions) {
      lines.push(
        `[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\${puttyName(s.name)}]`,
        `"HostName"=${regString(s.ip)}`,
        `"PortNumber"=dword:${s.port.toString(16).padStart(8, '0')}`,
        `"UserName"=${regString(s.user)}`,
        `"Protocol"=${regString(s.protocol)}`,
        `"PublicKeyFile"=${regString(s.keyFile)}`,
        '',
      );
    }
    const entries = sessions.map((s) => ({
      name: s.name,
      ip: s.ip,
      port: s.port,
      username: s.user,
      password: '',
      protocol: ['SSH', 'TELNET', 'SERIAL'].includes(s.protocol.toUpperCase()) ? s.protocol.toUpperCase() : 'SSH',
      group: 'PuTTY Imported',
      description: `Imported from PuTTY: ${s.name}`,
      authMethod: s.keyFile ? 'KEY' : 'PASSWORD',
      privateKey: s.keyFile || undefined,
      tags: [],
      osType: 'linux',
    }));
    return { bytes: utf8(lines.join('\r\n')), fileName: 'putty.reg', entries };
  });

const mobaName = line(1, /[=%]|^\[.*\]$|^(SubRep|ImgNum)$/);
const mobaFile = fc
  .array(
    fc.record({
      folder: line(0, /[=]/),
      bookmarks: fc.array(fc.record({ name: mobaName, ip: line(1, /%/), port, user: line(0, /%|^<default>$/) }), { minLength: 1, maxLength: 3 }),
    }),
    { minLength: 1, maxLength: 3 },
  )
  .map((folders): Written => {
    const lines: string[] = [];
    const entries: ImportEntry[] = [];
    folders.forEach((f, i) => {
      lines.push(i === 0 ? '[Bookmarks]' : `[Bookmarks_${i}]`, `SubRep=${f.folder}`, 'ImgNum=42');
      for (const b of f.bookmarks) {
        lines.push(`${b.name}=#109#0%${b.ip}%${b.port}%${b.user || '<default>'}%%-1%-1%%%%%0%0%0%%%-1%0%0%0%%1080%%0%0%1#MobaFont%10%0#0# #-1`);
        entries.push({ name: b.name, protocol: 'SSH', ip: b.ip, port: b.port, username: b.user, group: f.folder.replace(/\\/g, '/'), description: '' });
      }
      lines.push('');
    });
    return { bytes: utf8(lines.join('\r\n')), fileName: 'sessions.mxtsessions', entries };
  });

const xmlValue = (min = 0) => trimmed({ minLength: min, without: new RegExp(`[\\t\\r\\n]|${NOT_XML.source}`) });
interface CrtFolder {
  name: string;
  sessions: Array<{ name: string; ip: string; port: number; user: string }>;
  folders: CrtFolder[];
}
const crtSession = fc.record({ name: xmlValue(), ip: xmlValue(1), port, user: xmlValue() });
const crtTree: fc.Arbitrary<CrtFolder> = fc.letrec<{ folder: CrtFolder }>((tie) => ({
  folder: fc.record({
    name: xmlValue(),
    sessions: fc.array(crtSession, { maxLength: 3 }),
    folders: fc.oneof({ depthSize: 'small' }, fc.constant<CrtFolder[]>([]), fc.array(tie('folder'), { maxLength: 2 })),
  }),
})).folder;
const secureCrtFile = crtTree.map((root): Written => {
  const entries: ImportEntry[] = [];
  const xml = (folder: CrtFolder, path: string[]): string => {
    const sessions = folder.sessions.map((s) => {
      const group = path.join('/');
      entries.push({
        name: s.name,
        ip: s.ip,
        port: s.port,
        username: s.user,
        password: '',
        protocol: 'SSH',
        group,
        description: `Imported from SecureCRT: ${group}/${s.name}`,
        authMethod: 'PASSWORD',
        osType: 'linux',
      });
      return `<key name="${xmlText(s.name)}"><dword name="Is Session">1</dword><string name="Hostname">${xmlText(s.ip)}</string><dword name="[SSH2] Port">${s.port}</dword><string name="Username">${xmlText(s.user)}</string></key>`;
    });
    const folders = folder.folders.map((f) => `<key name="${xmlText(f.name)}">${xml(f, [...path, f.name])}</key>`);
    return [...sessions, ...folders].join('\n');
  };
  const body = xml(root, []);
  return { bytes: utf8(`<?xml version="1.0" encoding="UTF-8"?>\n<VanDyke version="3.0"><key name="Sessions">${body}</key></VanDyke>`), fileName: 'export.xml', entries };
});

const finalShellFiles = fc.array(
  fc.record({
    folders: fc.array(line(1, /[\\/]/), { maxLength: 2 }),
    name: fc.string({ maxLength: 10 }),
    host: address,
    port,
    user: fc.string({ maxLength: 10 }),
    description: fc.string({ maxLength: 20 }),
  }),
  { minLength: 1, maxLength: 4 },
);

const xterminalFile = fc
  .record({
    groups: fc.uniqueArray(fc.record({ id: fc.string({ minLength: 1, maxLength: 6 }), name: fc.string({ maxLength: 8 }) }), { selector: (g) => g.id, maxLength: 3 }),
    servers: fc.array(
      fc.record({ title: fc.string({ maxLength: 10 }), host: address, port, username: fc.string({ maxLength: 8 }), password: fc.string({ maxLength: 12 }), description: fc.string({ maxLength: 12 }), group: fc.nat(3) }),
      { minLength: 1, maxLength: 4 },
    ),
  })
  .map(({ groups, servers }): Written => {
    const groupOf = (n: number) => (n < groups.length ? groups[n] : undefined);
    const data = {
      groups: groups.map((g) => ({ _id: g.id, name: g.name })),
      servers: servers.map((s) => ({ ...s, password: encodeURIComponent(s.password), groupId: groupOf(s.group)?.id ?? null, group: undefined })),
    };
    const entries = servers.map((s) => ({
      name: s.title || s.host,
      protocol: 'SSH',
      ip: s.host,
      port: s.port,
      username: s.username,
      password: s.password,
      group: groupOf(s.group)?.name ?? '',
      description: s.description,
    }));
    return { bytes: utf8(JSON.stringify(data)), fileName: 'xterminal.json', entries };
  });

const sshWord = (without = /[\s#"]/) => fc.string({ unit: 'grapheme', minLength: 1, maxLength: 12 }).filter((s) => !without.test(s));
const sshConfigHosts = fc.array(
  fc.record({
    name: sshWord(/[\s#"*?]/),
    hostName: fc.option(address, { nil: undefined }),
    port: fc.option(port, { nil: undefined }),
    user: fc.option(sshWord(), { nil: undefined }),
    identity: fc.option(sshWord(), { nil: undefined }),
    jump: fc.option(sshWord(), { nil: undefined }),
  }),
  { minLength: 1, maxLength: 4 },
);

const xshellFile = fc
  .array(
    fc.record({
      folders: fc.array(line(1, /[\\/]|^(sessions|xshell|session)$|__MACOSX/i), { maxLength: 2 }),
      file: fc.string({ unit: 'grapheme-ascii', minLength: 1, maxLength: 8 }).filter((s) => !/[\\/]/.test(s)),
      host: address,
      port,
      user: line(),
      key: fc.boolean(),
      description: line(),
    }),
    { minLength: 1, maxLength: 4 },
  )
  .map((sessions): Written => {
    const files: Record<string, Uint8Array> = {};
    const entries: ImportEntry[] = [];
    sessions.forEach((s, i) => {
      const path = ['Sessions', ...s.folders, `${i}-${s.file}.xsh`].join('/');
      const ini = [
        '[CONNECTION]',
        `Host=${s.host}`,
        `Port=${s.port}`,
        'Protocol=SSH',
        `Description=${s.description}`,
        '[CONNECTION:AUTHENTICATION]',
        `UserName=${s.user}`,
        `AuthMethodList=${s.key ? '10' : '01'}`,
      ].join('\r\n');
      files[path] = utf8(ini);
      entries.push({
        name: s.host,
        ip: s.host,
        port: s.port,
        protocol: 'SSH',
        username: s.user || 'root',
        authMethod: s.key ? 'KEY' : 'PASSWORD',
        group: s.folders.join('/'),
        tags: ['xshell导入'],
        description: s.description || 'Imported from XShell session',
        osType: 'linux',
      });
    });
    return { bytes: zipSync(files), fileName: 'export.xts', entries };
  });

// ---- failures ----------------------------------------------------------------------------

/** Runs a reader; a failure other than ImportError fails the property. */
async function importErrorOrResult<T>(read: () => T | Promise<T>): Promise<T | ImportError> {
  try {
    return await read();
  } catch (error) {
    if (error instanceof ImportError) return error;
    throw new Error(`not an ImportError: ${(error as Error)?.stack ?? String(error)}`);
  }
}

// A picked file as the browsers give it (jsdom's File can read neither as text nor as bytes).
const fileOf = (bytes: Uint8Array, name: string) =>
  ({
    name,
    text: async () => new TextDecoder().decode(bytes),
    arrayBuffer: async () => bytes.slice().buffer,
  }) as unknown as File;

/** A few bytes of a file overwritten, inserted or cut off. */
function damaged(file: fc.Arbitrary<Written>) {
  return fc
    .tuple(file, fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 }), fc.constantFrom('set', 'insert', 'cut')), { minLength: 1, maxLength: 6 }))
    .map(([written, edits]) => {
      let bytes = Array.from(written.bytes);
      for (const [at, byte, kind] of edits) {
        const i = bytes.length === 0 ? 0 : at % bytes.length;
        if (kind === 'set') bytes[i] = byte;
        else if (kind === 'insert') bytes.splice(i, 0, byte);
        else bytes = bytes.slice(0, i);
      }
      return { ...written, bytes: new Uint8Array(bytes) };
    });
}

const SOURCES: Array<[ImportSource, string]> = [
  ['xshell', 'export.xts'],
  ['finalshell', 'conn.json'],
  ['securecrt', 'export.xml'],
  ['mobaxterm', 'sessions.mxtsessions'],
  ['xterminal', 'xterminal.json'],
  ['putty', 'putty.reg'],
  ['ssh', 'config'],
  ['csv', 'hosts.csv'],
];

const WELL_FORMED: Array<[ImportSource, fc.Arbitrary<Written>]> = [
  ['csv', csvFile],
  ['putty', puttyFile],
  ['mobaxterm', mobaFile],
  ['securecrt', secureCrtFile],
  ['xterminal', xterminalFile],
  ['xshell', xshellFile],
];

describe('every importer', () => {
  test.prop([fc.constantFrom(...SOURCES), fc.uint8Array({ maxLength: 512 })], { numRuns: 400 })(
    'fails on any bytes only with an ImportError',
    async ([source, name], bytes) => {
      await importErrorOrResult(() => readSource(source, [fileOf(bytes, name)]));
    },
  );

  test.prop([fc.oneof(...WELL_FORMED.map(([source, file]) => damaged(file).map((w) => [source, w] as const)))], { numRuns: 400 })(
    'fails on a damaged file only with an ImportError',
    async ([source, written]) => {
      await importErrorOrResult(() => readSource(source, [fileOf(written.bytes, written.fileName)]));
    },
  );

  test.prop([fc.oneof(...WELL_FORMED.map(([source, file]) => file.map((w) => [source, w] as const)))], { numRuns: 300 })(
    'reads a well-formed file back into the hosts it was written from',
    async ([source, written]) => {
      expect(await readSource(source, [fileOf(written.bytes, written.fileName)])).toEqual(written.entries);
    },
  );
});

describe('the readers on their own', () => {
  test.prop([fc.array(fc.array(trimmed({ without: /\r\n/ }), { minLength: 1, maxLength: 5 }).filter((r) => r.some((f) => f !== '')), { maxLength: 5 })])(
    'CSV rows written field by field read back as the same rows',
    (rows) => {
      expect(parseCsvRows(rows.map((r) => r.map(csvField).join(',')).join('\n'))).toEqual(rows);
    },
  );

  test.prop([finalShellFiles])('FinalShell connection files give their hosts, grouped by folder', (files) => {
    const texts = files.map((f, i) => ({
      path: ['connections', ...f.folders, `${i}.json`].join('/'),
      text: JSON.stringify({ name: f.name, host: f.host, port: f.port, user_name: f.user, description: f.description }),
    }));
    expect(parseFinalShell(texts)).toEqual(
      files.map((f) => ({ name: f.name || f.host, protocol: 'SSH', ip: f.host, port: f.port, username: f.user, description: f.description, group: f.folders.join('/') })),
    );
  });

  test.prop([sshConfigHosts])('an OpenSSH client configuration gives its named hosts with their keys', async (hosts) => {
    const text = hosts
      .map((h) =>
        [
          `Host ${h.name}`,
          h.hostName && `  HostName ${h.hostName}`,
          h.port && `  Port ${h.port}`,
          h.user && `  User ${h.user}`,
          h.identity && `  IdentityFile "${h.identity}"`,
          h.jump && `  ProxyJump ${h.jump}`,
        ]
          .filter(Boolean)
          .join('\n'),
      )
      .join('\n\n');
    const entries = await parseSshConfig(text, { readIdentity: async (value) => `key of ${value}` });
    expect(entries).toEqual(
      hosts.map((h) => ({
        name: h.name,
        ip: h.hostName ?? h.name,
        port: h.port ?? 22,
        username: h.user ?? '',
        password: '',
        authMethod: h.identity ? 'KEY' : 'PASSWORD',
        privateKey: h.identity ? `key of ${h.identity}` : undefined,
        protocol: 'SSH',
        group: 'SSH Config',
        tags: [],
        description: 'Imported from ~/.ssh/config',
        osType: 'linux',
        identityFile: h.identity,
        proxyJump: h.jump,
      })),
    );
  });

  test.prop([fc.uniqueArray(fc.tuple(fc.domain(), fc.option(port, { nil: undefined })), { selector: ([h, p]) => `${h}:${p ?? 22}`, minLength: 1, maxLength: 5 })])(
    'known_hosts gives every named host once, with bracketed ports',
    (hosts) => {
      const kept = hosts.filter(([h]) => h !== 'localhost');
      const text = hosts.map(([h, p]) => `${p === undefined ? h : `[${h}]:${p}`} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl`).join('\n');
      expect(parseKnownHosts(text).map((e) => [e.ip, e.port])).toEqual(kept.map(([h, p]) => [h, p ?? 22]));
    },
  );

  test.prop([fc.string({ maxLength: 300 })], { numRuns: 300 })('the text readers fail on any text only with an ImportError', async (text) => {
    const readers: Array<() => unknown> = [
      () => parseHostsCsv(text),
      () => parsePuttyReg(text),
      () => parseMobaXterm(text),
      () => parseSecureCrt(text),
      () => parseXterminal(text),
      () => parseFinalShell([{ path: 'c/a.json', text }]),
      () => parseSshConfig(text),
      () => parseKnownHosts(text),
      () => parseXts(utf8(text)),
    ];
    for (const read of readers) await importErrorOrResult(read);
  });
});
