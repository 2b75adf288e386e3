// XShell `.xts` exports: a ZIP archive of `.xsh` session files, each INI text.
import { inflateSync } from 'fflate';
import { decodeDetectingBom } from './decode';
import { ImportError, type ImportEntry } from './types';

export interface ZipMember {
  name: string;
  directory: boolean;
  data: () => Uint8Array;
}

/**
 * Lists the members of a ZIP archive from its central directory. Names are decoded here
 * (not by the inflater) because XShell writes them in the local code page without the
 * UTF-8 flag.
 */
export function readZip(bytes: Uint8Array): ZipMember[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 0xffff); i -= 1) {
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new Error('not a ZIP archive');
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const members: ZipMember[] = [];
  for (let n = 0; n < count; n += 1) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) throw new Error('damaged ZIP directory');
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    const compressed = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const rawName = bytes.subarray(at + 46, at + 46 + nameLength);
    const name = flags & 0x800 ? new TextDecoder('utf-8').decode(rawName) : decodeDetectingBom(rawName);
    members.push({
      name,
      directory: name.endsWith('/') || name.endsWith('\\'),
      data: () => {
        if (view.getUint32(local, true) !== 0x04034b50) throw new Error(`damaged ZIP member ${name}`);
        const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
        const body = bytes.subarray(start, start + compressed);
        if (method === 0) return body;
        if (method === 8) return inflateSync(body);
        throw new Error(`unsupported compression method ${method}`);
      },
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return members;
}

type Ini = Map<string, Map<string, string>>;

export function parseIni(text: string): Ini {
  const sections: Ini = new Map();
  let current = new Map<string, string>();
  sections.set('', current);
  for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith(';') || line.startsWith('#')) continue;
    if (line.startsWith('[') && line.endsWith(']')) {
      const name = line.slice(1, -1).trim();
      current = sections.get(name) ?? new Map();
      sections.set(name, current);
      continue;
    }
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    current.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  return sections;
}

function pick(ini: Ini, sections: string[], keys: string[]): string | undefined {
  for (const s of sections) {
    const section = ini.get(s);
    if (!section) continue;
    for (const k of keys) {
      const v = section.get(k);
      if (v !== undefined && v !== '') return v;
    }
  }
  return undefined;
}

const CONNECTION = ['CONNECTION', 'Connection', 'connection'];
const AUTHENTICATION = ['CONNECTION:AUTHENTICATION', 'Connection:Authentication'];

/** One `.xsh` session; null when neither the file nor its name gives an address. */
export function parseXshSession(text: string, fileName: string, group: string): ImportEntry | null {
  const ini = parseIni(text);
  const base = fileName.replace(/\.xsh$/i, '');
  let host = pick(ini, CONNECTION, ['Host', 'host', 'HOST', 'Address', 'address']);
  if (!host) host = /\d{1,3}(?:\.\d{1,3}){3}/.exec(base)?.[0] ?? base;
  if (!host) return null;
  const portText = pick(ini, CONNECTION, ['Port', 'port', 'PORT']);
  const port = portText && /^\d+$/.test(portText) ? parseInt(portText, 10) : 22;
  const protocol = (pick(ini, CONNECTION, ['Protocol', 'protocol', 'PROTOCOL']) ?? 'SSH').toUpperCase();
  const userKeys = ['UserName', 'username', 'USERNAME', 'User', 'user'];
  const username = pick(ini, AUTHENTICATION, userKeys) ?? pick(ini, CONNECTION, userKeys) ?? 'root';
  const methods = (pick(ini, AUTHENTICATION, ['AuthMethodList', 'authMethodList']) ??
    pick(ini, CONNECTION, ['AuthMethodList', 'authMethodList']) ??
    '01')
    .split(',')
    .map((m) => m.trim());
  const description = pick(ini, CONNECTION, ['Description', 'description']);
  return {
    name: host,
    ip: host,
    port,
    protocol,
    username,
    authMethod: methods.includes('10') && !methods.includes('01') ? 'KEY' : 'PASSWORD',
    group,
    tags: ['xshell导入'],
    description: description || 'Imported from XShell session',
    osType: 'linux',
  };
}

function memberGroup(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  parts.pop();
  if (parts.length > 0 && ['sessions', 'xshell', 'session'].includes(parts[0].toLowerCase())) parts.shift();
  return parts.join('/');
}

/** Reads an `.xts` archive; unreadable members are skipped. */
export function parseXts(bytes: Uint8Array, log: (message: string) => void = () => {}): ImportEntry[] {
  try {
    const sessions = readZip(bytes).filter(
      (m) => !m.directory && !m.name.includes('__MACOSX') && m.name.toLowerCase().endsWith('.xsh'),
    );
    const entries: ImportEntry[] = [];
    for (const member of sessions) {
      try {
        const fileName = member.name.split(/[\\/]/).pop() ?? member.name;
        const entry = parseXshSession(decodeDetectingBom(member.data()), fileName, memberGroup(member.name));
        if (entry) entries.push(entry);
      } catch (error) {
        log(`skipped ${member.name}: ${(error as Error).message}`);
      }
    }
    if (entries.length === 0) {
      throw new ImportError(
        `No valid sessions parsed. Found ${sessions.length} .xsh files: ${sessions.map((m) => m.name).join(', ')}`,
      );
    }
    return entries;
  } catch (error) {
    if (error instanceof ImportError) throw error;
    throw new ImportError(`Failed to parse XShell file: ${(error as Error).message}`);
  }
}
