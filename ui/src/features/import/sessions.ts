// Session lists of other terminal programs: PuTTY registry exports, MobaXterm session
// files, SecureCRT XML exports, FinalShell connection files and Xterminal exports.
import { percentDecode } from './decode';
import { ImportError, type ImportEntry } from './types';

const PUTTY_KEY = 'HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\';
const PUTTY_PROTOCOLS = ['SSH', 'TELNET', 'SERIAL', 'RDP', 'VNC'];

function unquoteRegValue(raw: string): string | number {
  const value = raw.trim();
  if (value.startsWith('"') && value.endsWith('"') && value.length >= 2) {
    return value.slice(1, -1).replace(/\\(\\|")/g, '$1');
  }
  const dword = /^dword:([0-9a-fA-F]+)$/.exec(value);
  if (dword) return parseInt(dword[1], 16);
  return value;
}

/** A PuTTY `.reg` export; sessions without an address are skipped. */
export function parsePuttyReg(text: string): ImportEntry[] {
  const sessions: Array<{ name: string; values: Map<string, string | number> }> = [];
  let current: { name: string; values: Map<string, string | number> } | null = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('[') && line.endsWith(']')) {
      const path = line.slice(1, -1);
      if (path.startsWith(PUTTY_KEY) && path.length > PUTTY_KEY.length) {
        current = { name: percentDecode(path.slice(PUTTY_KEY.length)), values: new Map() };
        sessions.push(current);
      } else current = null;
      continue;
    }
    if (!current) continue;
    // `s`: a value may hold U+2028 or U+2029, which `.` alone does not match.
    const match = /^"((?:[^"\\]|\\.)*)"\s*=\s*(.*)$/s.exec(line);
    if (match) current.values.set(match[1], unquoteRegValue(match[2]));
  }
  const entries: ImportEntry[] = [];
  for (const { name, values } of sessions) {
    const ip = String(values.get('HostName') ?? '').trim();
    if (!ip) continue;
    const portValue = values.get('PortNumber');
    const port = typeof portValue === 'number' && portValue > 0 ? portValue : Number(portValue) > 0 ? Number(portValue) : 22;
    const protocol = String(values.get('Protocol') ?? '').toUpperCase();
    const keyFile = String(values.get('PublicKeyFile') ?? '');
    entries.push({
      name,
      ip,
      port,
      username: String(values.get('UserName') ?? ''),
      password: '',
      protocol: PUTTY_PROTOCOLS.includes(protocol) ? protocol : 'SSH',
      group: 'PuTTY Imported',
      description: `Imported from PuTTY: ${name}`,
      authMethod: keyFile ? 'KEY' : 'PASSWORD',
      privateKey: keyFile || undefined,
      tags: [],
      osType: 'linux',
    });
  }
  return entries;
}

/** A MobaXterm `.mxtsessions` file; only SSH bookmarks (type 109) are taken. */
export function parseMobaXterm(text: string): ImportEntry[] {
  const entries: ImportEntry[] = [];
  let folder = '';
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || (line.startsWith('[') && line.endsWith(']'))) continue;
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    const value = line.slice(eq + 1).trim();
    if (key === 'SubRep') {
      folder = value.replace(/\\/g, '/');
      continue;
    }
    if (key === 'ImgNum' || !value.startsWith('#')) continue;
    const bookmark = /^#(\d+)#(.*)$/s.exec(value);
    if (!bookmark || bookmark[1] !== '109') continue;
    const parts = bookmark[2].split('%');
    const ip = (parts[1] ?? '').trim();
    if (!ip) continue;
    const port = parseInt(parts[2] ?? '', 10);
    const user = parts[3] ?? '';
    entries.push({
      name: key,
      protocol: 'SSH',
      ip,
      port: Number.isFinite(port) && port > 0 ? port : 22,
      username: user === '<default>' ? '' : user,
      group: folder,
      description: '',
    });
  }
  if (entries.length === 0) throw new ImportError('未找到可导入的主机');
  return entries;
}

function childElements(node: Element, tag: string): Element[] {
  return Array.from(node.children).filter((c) => c.tagName === tag);
}

function namedChild(node: Element, tag: string, name: string): Element | undefined {
  return childElements(node, tag).find((c) => c.getAttribute('name') === name);
}

/** A SecureCRT XML export: keys marked "Is Session" are sessions, other keys folders. */
export function parseSecureCrt(xml: string): ImportEntry[] {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) {
    throw new ImportError("Invalid SecureCRT export file: 'Sessions' key not found.");
  }
  const root = Array.from(doc.getElementsByTagName('key')).find((k) => k.getAttribute('name') === 'Sessions');
  if (!root) throw new ImportError("Invalid SecureCRT export file: 'Sessions' key not found.");
  const entries: ImportEntry[] = [];
  const walk = (node: Element, path: string[]) => {
    for (const key of childElements(node, 'key')) {
      const name = key.getAttribute('name') ?? '';
      const isSession = namedChild(key, 'dword', 'Is Session')?.textContent?.trim() === '1';
      if (!isSession) {
        walk(key, [...path, name]);
        continue;
      }
      const ip = namedChild(key, 'string', 'Hostname')?.textContent?.trim();
      if (!ip) continue;
      const portText = namedChild(key, 'dword', '[SSH2] Port')?.textContent?.trim();
      const port = portText ? parseInt(portText, 10) : NaN;
      const group = path.join('/');
      entries.push({
        name,
        ip,
        port: Number.isFinite(port) && port > 0 ? port : 22,
        username: namedChild(key, 'string', 'Username')?.textContent ?? '',
        password: '',
        protocol: 'SSH',
        group,
        description: `Imported from SecureCRT: ${group}/${name}`,
        authMethod: 'PASSWORD',
        osType: 'linux',
      });
    }
  };
  walk(root, []);
  return entries;
}

export interface RelativeTextFile {
  /** The path as picked, with the chosen folder as its first part when a folder was chosen. */
  path: string;
  text: string;
}

/** FinalShell connection files, one JSON object per file. */
export function parseFinalShell(files: RelativeTextFile[]): ImportEntry[] {
  const entries: ImportEntry[] = [];
  for (const file of files) {
    if (!file.path.toLowerCase().endsWith('.json')) continue;
    let data: Record<string, unknown>;
    try {
      data = JSON.parse(file.text.replace(/^\uFEFF/, ''));
    } catch {
      continue;
    }
    if (!data || typeof data !== 'object' || data.host === undefined || data.host === null || data.port === undefined) {
      continue;
    }
    const parts = file.path.split(/[\\/]/).filter((p) => p !== '');
    const group = parts.length > 2 ? parts.slice(1, -1).join('/') : '';
    const host = String(data.host);
    const port = parseInt(String(data.port), 10);
    entries.push({
      name: typeof data.name === 'string' && data.name !== '' ? data.name : host,
      protocol: 'SSH',
      ip: host,
      port: Number.isFinite(port) && port > 0 ? port : 22,
      username: typeof data.user_name === 'string' ? data.user_name : '',
      description: typeof data.description === 'string' ? data.description : '',
      group,
    });
  }
  if (entries.length === 0) throw new ImportError('未找到有效的 FinalShell 配置文件 (.json)');
  return entries;
}

/** An Xterminal JSON export. */
export function parseXterminal(text: string): ImportEntry[] {
  let data: { servers?: unknown; groups?: unknown };
  try {
    data = JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch (error) {
    throw new ImportError(`Failed to parse file: ${(error as Error).message}`);
  }
  if (!data || !Array.isArray(data.servers)) {
    throw new ImportError('Invalid XTerminal export file format: missing servers array');
  }
  const groups = new Map<string, string>();
  if (Array.isArray(data.groups)) {
    for (const g of data.groups as Array<Record<string, unknown>>) {
      if (g && g._id !== undefined) groups.set(String(g._id), String(g.name ?? ''));
    }
  }
  const entries: ImportEntry[] = [];
  for (const s of data.servers as Array<Record<string, unknown>>) {
    if (!s || typeof s !== 'object' || !s.host) continue;
    const host = String(s.host);
    const port = typeof s.port === 'number' ? s.port : parseInt(String(s.port ?? ''), 10);
    entries.push({
      name: typeof s.title === 'string' && s.title !== '' ? s.title : host,
      protocol: 'SSH',
      ip: host,
      port: Number.isFinite(port) && port > 0 ? port : 22,
      username: typeof s.username === 'string' ? s.username : '',
      password: typeof s.password === 'string' ? percentDecode(s.password) : '',
      group: s.groupId !== undefined && s.groupId !== null ? (groups.get(String(s.groupId)) ?? '') : '',
      description: typeof s.description === 'string' ? s.description : '',
    });
  }
  if (entries.length === 0) throw new ImportError('No valid host configurations found');
  return entries;
}
