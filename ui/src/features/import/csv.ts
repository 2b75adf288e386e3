// The CSV host file: written by the export and the template download, read by the CSV
// importer. UTF-8 with a byte-order mark, rows separated by line feeds.
import type { Host } from '../../models/records';
import { ImportError, type ImportEntry } from './types';

export const CSV_BOM = '\uFEFF';

interface Column {
  key: keyof ImportEntry;
  title: string;
}

const SAFE_COLUMNS: Column[] = [
  { key: 'name', title: '主机名称' },
  { key: 'protocol', title: '协议' },
  { key: 'ip', title: '主机地址' },
  { key: 'port', title: '端口' },
  { key: 'username', title: '用户名' },
  { key: 'authMethod', title: '认证方式' },
  { key: 'group', title: '分组' },
  { key: 'tags', title: '标签' },
  { key: 'description', title: '备注' },
  { key: 'osType', title: '系统类型' },
];

function columns(withSecrets: boolean): Column[] {
  if (!withSecrets) return SAFE_COLUMNS;
  const out: Column[] = [];
  for (const column of SAFE_COLUMNS) {
    out.push(column);
    if (column.key === 'username') out.push({ key: 'password', title: '密码' });
    if (column.key === 'authMethod') {
      out.push({ key: 'privateKey', title: '私钥内容' }, { key: 'passphrase', title: '私钥密码' });
    }
  }
  return out;
}

export function csvField(value: unknown): string {
  if (value === null || value === undefined) return '';
  const text = Array.isArray(value) ? value.join(',') : String(value);
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

type CsvHost = Pick<Host, 'name' | 'protocol' | 'ip' | 'port' | 'username' | 'authMethod' | 'group' | 'tags'> &
  Partial<Pick<Host, 'password' | 'privateKey' | 'passphrase' | 'description' | 'osType'>>;

/** The CSV text of the hosts, byte-order mark included. */
export function hostsToCsv(hosts: CsvHost[], withSecrets = false): string {
  const cols = columns(withSecrets);
  const rows = [cols.map((c) => c.title).join(',')];
  for (const host of hosts) {
    rows.push(cols.map((c) => csvField((host as Record<string, unknown>)[c.key])).join(','));
  }
  return CSV_BOM + rows.join('\n');
}

export function csvTemplate(): string {
  const example = ['my-server', 'SSH', '192.168.1.100', '22', 'root', 'PASSWORD', '生产环境', '重要,Linux', '主服务器', 'linux'];
  return CSV_BOM + [SAFE_COLUMNS.map((c) => c.title).join(','), example.map(csvField).join(',')].join('\n');
}

/** Splits CSV text into rows of trimmed fields; quoted fields may span lines. */
export function parseCsvRows(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  const endRow = () => {
    row.push(field.trim());
    field = '';
    if (row.some((f) => f !== '')) rows.push(row);
    row = [];
  };
  for (let li = 0; li < lines.length; li += 1) {
    const line = lines[li];
    for (let i = 0; i < line.length; i += 1) {
      const ch = line[i];
      if (quoted) {
        if (ch === '"') {
          if (line[i + 1] === '"') {
            field += '"';
            i += 1;
          } else quoted = false;
        } else field += ch;
      } else if (ch === '"') quoted = true;
      else if (ch === ',') {
        row.push(field.trim());
        field = '';
      } else field += ch;
    }
    if (quoted && li < lines.length - 1) field += '\n';
    else endRow();
  }
  return rows;
}

const HEADER_ALIASES: Array<[keyof ImportEntry, string[]]> = [
  ['name', ['name', '主机名称', '名称', 'hostname']],
  ['protocol', ['protocol', '协议']],
  ['ip', ['ip', '主机地址', '地址', 'host', 'address']],
  ['port', ['port', '端口']],
  ['username', ['username', '用户名', 'user']],
  ['password', ['password', '密码']],
  ['authMethod', ['authmethod', '认证方式', 'auth']],
  ['privateKey', ['privatekey', '私钥内容', '私钥', 'key']],
  ['passphrase', ['passphrase', '私钥密码']],
  ['group', ['group', '分组', '组']],
  ['tags', ['tags', '标签']],
  ['description', ['description', '备注', '描述', 'desc', 'note']],
  ['osType', ['ostype', '系统类型', 'os']],
];

const PROTOCOLS = ['SSH', 'RDP', 'VNC', 'TELNET', 'SERIAL'];
const AUTH_METHODS = ['PASSWORD', 'KEY', 'INTERACTIVE', 'KEY_MFA', 'PASSWORD_MFA', 'PASSWORD_MFA_COMBINED', 'NONE'];
const AUTH_LABELS: Record<string, string> = {
  密码: 'PASSWORD',
  密钥: 'KEY',
  键盘交互: 'INTERACTIVE',
  '密钥+MFA': 'KEY_MFA',
  '密码+MFA': 'PASSWORD_MFA',
  '密码+短信验证码': 'PASSWORD_MFA_COMBINED',
  组合凭据: 'PASSWORD_MFA_COMBINED',
};
const DEFAULT_PORTS: Record<string, number> = { RDP: 3389, VNC: 5900, TELNET: 23 };

export function splitTags(text: string): string[] {
  return text
    .split(/[,;，；]/)
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

function csvAuth(value: string): string {
  const upper = value.trim().toUpperCase();
  if (upper === 'KEYBOARD') return 'INTERACTIVE';
  if (AUTH_METHODS.includes(upper)) return upper;
  return AUTH_LABELS[value.trim()] ?? 'PASSWORD';
}

function csvOs(value: string): string {
  const v = value.trim().toLowerCase();
  if (v === 'mac') return 'macos';
  return ['linux', 'windows', 'macos', 'network', 'other'].includes(v) ? v : 'linux';
}

/** Reads a CSV host file into import entries (fields exactly as the file gives them). */
export function parseHostsCsv(text: string): ImportEntry[] {
  const rows = parseCsvRows(text);
  if (rows.length < 2) throw new ImportError('CSV 文件为空或格式不正确');
  const header = rows[0].map((h) => h.trim().toLowerCase());
  const index = new Map<keyof ImportEntry, number>();
  for (const [key, aliases] of HEADER_ALIASES) {
    for (const alias of aliases) {
      const at = header.indexOf(alias);
      if (at >= 0) {
        index.set(key, at);
        break;
      }
    }
  }
  if (!index.has('name') && !index.has('ip')) throw new ImportError('CSV 必须包含 name(主机名称) 或 ip(主机地址) 列');
  const cell = (row: string[], key: keyof ImportEntry) => {
    const at = index.get(key);
    return at === undefined ? '' : (row[at] ?? '');
  };
  const entries: ImportEntry[] = [];
  for (const row of rows.slice(1)) {
    const ip = cell(row, 'ip');
    const name = cell(row, 'name') || ip;
    if (!ip && !name) continue;
    const protocolText = cell(row, 'protocol').trim().toUpperCase();
    const protocol = PROTOCOLS.includes(protocolText) ? protocolText : 'SSH';
    const portText = cell(row, 'port');
    const parsedPort = /^\s*[+-]?\d+/.test(portText) ? parseInt(portText, 10) : NaN;
    const port = Number.isFinite(parsedPort) && parsedPort > 0 ? parsedPort : (DEFAULT_PORTS[protocol] ?? 22);
    const entry: ImportEntry = {
      name,
      ip,
      port,
      username: cell(row, 'username'),
      protocol,
      authMethod: csvAuth(cell(row, 'authMethod')),
      group: cell(row, 'group'),
      tags: splitTags(cell(row, 'tags')),
      osType: csvOs(cell(row, 'osType')),
    };
    for (const key of ['password', 'privateKey', 'passphrase', 'description'] as const) {
      const value = cell(row, key);
      if (value !== '') entry[key] = value;
    }
    entries.push(entry);
  }
  return entries;
}
