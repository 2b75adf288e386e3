// OpenSSH client configuration and known_hosts, read into import entries.
import type { ImportEntry } from './types';

export const SSH_CONFIG_GROUP = 'SSH Config';
export const SSH_CONFIG_DESCRIPTION = 'Imported from ~/.ssh/config';

/** Where an IdentityFile points, given the home folder and the configuration's folder. */
export function resolveIdentityPath(value: string, home: string, configDir: string): string {
  if (value === '~') return home;
  const homePrefix = /^(~|\$HOME|\$\{HOME\}|%USERPROFILE%)[\\/]/i.exec(value);
  if (homePrefix) return joinPath(home, value.slice(homePrefix[0].length));
  if (value.startsWith('/') || value.startsWith('\\\\') || /^[A-Za-z]:[\\/]/.test(value)) return value;
  return joinPath(configDir, value);
}

export function joinPath(base: string, rest: string): string {
  const sep = base.includes('\\') || /^[A-Za-z]:/.test(base) ? '\\' : '/';
  const head = base.replace(/[\\/]+$/, '');
  const tail = rest.replace(/^[\\/]+/, '').replace(/[\\/]+/g, sep);
  return `${head}${sep}${tail}`;
}

export interface SshConfigOptions {
  /** Turns an IdentityFile value into the text of the key, or null when it cannot be read. */
  readIdentity?: (value: string) => Promise<string | null>;
}

interface Draft {
  name: string;
  ip: string;
  port: number;
  username: string;
  identityFile?: string;
  proxyJump?: string;
  notes: string[];
}

function stripQuotes(text: string): string {
  return text.replace(/^"(.*)"$/s, '$1');
}

/** Parses a client configuration; Host lines with wildcard patterns start no entry. */
export async function parseSshConfig(text: string, options: SshConfigOptions = {}): Promise<ImportEntry[]> {
  const drafts: Draft[] = [];
  let current: Draft | null = null;
  for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const match = /^(\S+)\s+(.*)$/s.exec(line);
    if (!match) continue;
    const keyword = match[1].toLowerCase();
    const value = match[2].trim();
    if (keyword === 'host') {
      current = /[*?]/.test(value) ? null : { name: value, ip: '', port: 22, username: '', notes: [] };
      if (current) drafts.push(current);
      continue;
    }
    if (!current) continue;
    switch (keyword) {
      case 'hostname':
        current.ip = value;
        break;
      case 'port': {
        const port = /^\d+$/.test(value) ? parseInt(value, 10) : NaN;
        current.port = Number.isFinite(port) ? port : 22;
        break;
      }
      case 'user':
        current.username = value;
        break;
      case 'identityfile':
        current.identityFile = stripQuotes(value);
        break;
      case 'proxyjump':
        current.proxyJump = value;
        break;
      case 'proxycommand':
        current.notes.push(`ProxyCommand: ${value}`);
        break;
      case 'localforward':
        current.notes.push(`Local Forward: ${value}`);
        break;
      case 'remoteforward':
        current.notes.push(`Remote Forward: ${value}`);
        break;
      default:
        break;
    }
  }
  const entries: ImportEntry[] = [];
  for (const draft of drafts) {
    if (!draft.ip && !draft.name) continue;
    let privateKey = '';
    if (draft.identityFile && options.readIdentity) {
      privateKey = (await options.readIdentity(draft.identityFile)) ?? '';
    }
    entries.push({
      name: draft.name,
      ip: draft.ip || draft.name,
      port: draft.port,
      username: draft.username,
      password: '',
      authMethod: draft.identityFile ? 'KEY' : 'PASSWORD',
      privateKey: privateKey || undefined,
      protocol: 'SSH',
      group: SSH_CONFIG_GROUP,
      tags: [],
      description: draft.notes.length > 0 ? draft.notes.join('\n') : SSH_CONFIG_DESCRIPTION,
      osType: 'linux',
      identityFile: draft.identityFile,
      proxyJump: draft.proxyJump,
    });
  }
  return entries;
}

/** Parses known_hosts; hashed, local and wildcard names are skipped, as are repeats. */
export function parseKnownHosts(text: string): ImportEntry[] {
  const seen = new Set<string>();
  const entries: ImportEntry[] = [];
  for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#') || line.startsWith('@')) continue;
    const fields = line.split(/\s+/);
    if (fields.length < 2) continue;
    for (const item of fields[0].split(',')) {
      let host = item;
      let port = 22;
      const bracket = /^\[([^\]]+)\]:(\d+)$/.exec(item);
      if (bracket) {
        host = bracket[1];
        port = parseInt(bracket[2], 10);
      }
      if (host === '' || host.startsWith('|') || host === 'localhost' || host === '127.0.0.1' || host.includes('*')) {
        continue;
      }
      const key = `${host}:${port}`;
      if (seen.has(key)) continue;
      seen.add(key);
      entries.push({
        name: host,
        ip: host,
        port,
        username: '',
        password: '',
        authMethod: 'PASSWORD',
        protocol: 'SSH',
        group: 'SSH Known Hosts',
        tags: [],
        description: 'Imported from known_hosts',
        osType: 'linux',
      });
    }
  }
  return entries;
}

/** Drops entries whose address and port were seen before (first kept). */
export function dedupeByEndpoint(entries: ImportEntry[]): ImportEntry[] {
  const seen = new Set<string>();
  return entries.filter((entry) => {
    const key = `${entry.ip}:${entry.port}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** A file of a hand-picked folder, by its path relative to that folder. */
export interface PickedFile {
  path: string;
  text: () => Promise<string>;
}

function normalisePicked(path: string): string {
  return path.toLowerCase().replace(/\\/g, '/').replace(/^\.ssh\//, '');
}

/**
 * A folder the user picked: every file that looks like a client configuration is parsed;
 * identity files are looked up among the picked files by relative path or by name.
 */
export async function parsePickedSshFolder(files: PickedFile[]): Promise<ImportEntry[]> {
  const byPath = new Map<string, PickedFile>();
  const byName = new Map<string, PickedFile>();
  for (const file of files) {
    byPath.set(normalisePicked(file.path), file);
    const base = file.path.split(/[\\/]/).pop() ?? file.path;
    if (!byName.has(base.toLowerCase())) byName.set(base.toLowerCase(), file);
  }
  const lookup = async (value: string): Promise<string | null> => {
    const rel = normalisePicked(value.replace(/^(~|\$HOME|\$\{HOME\}|%USERPROFILE%)[\\/]/i, ''));
    const base = (value.split(/[\\/]/).pop() ?? value).toLowerCase();
    const file = byPath.get(rel) ?? byName.get(base);
    if (!file) return null;
    try {
      return await file.text();
    } catch {
      return null;
    }
  };
  const entries: ImportEntry[] = [];
  for (const file of files) {
    const base = (file.path.split(/[\\/]/).pop() ?? '').toLowerCase();
    if (/\.(pub|pem|key)$/.test(base) || base === 'known_hosts' || base === 'authorized_keys') continue;
    let text: string;
    try {
      text = await file.text();
    } catch {
      continue;
    }
    if (!text.includes('Host ') && !text.includes('host ')) continue;
    entries.push(...(await parseSshConfig(text, { readIdentity: lookup })));
  }
  return entries;
}
