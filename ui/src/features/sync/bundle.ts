// The backup bundle the page makes from the local store: every list projected to the keys a
// backup carries (absent values left out), and the host order.
import { invoke } from '../../lib/bridge';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Item = Record<string, unknown>;

export interface SyncData {
  hosts: Item[];
  hostOrder: string[];
  tags: Item[];
  groups: Item[];
  snippets: Item[];
  snippetGroups: Item[];
  notes: Item[];
  noteGroups: Item[];
  credentials: Item[];
}

export const HOSTS_ORDER_KEY = 'hosts_order';

/** The named keys of `source` whose values are present (undefined ones are left out). */
function pick(source: Item, keys: readonly string[], defaults: Item = {}): Item {
  const out: Item = {};
  for (const key of keys) {
    const value = source[key] !== undefined ? source[key] : defaults[key];
    if (value !== undefined) out[key] = value;
  }
  return out;
}

const HOST_KEYS = [
  'id', 'name', 'protocol', 'ip', 'port', 'username', 'authMethod', 'password', 'privateKey', 'passphrase', 'certificate',
  'proxy', 'group', 'tags', 'description', 'osType', 'osDistribution', 'keepalive', 'timeout', 'sessionLog', 'localCommands',
  'x11Forward', 'rdpOptions', 'serialConfig', 'encoding', 'credentialId', 'createdAt', 'updatedAt',
] as const;

export function projectHost(host: Item): Item {
  const out = pick(host, HOST_KEYS, { group: '', tags: [], osType: 'linux', encoding: 'UTF-8' });
  const local = (host.localCommands ?? {}) as Item;
  out.localCommands = {
    preConnect: local.preConnect ?? null,
    postConnect: local.postConnect ?? null,
    preDisconnect: local.preDisconnect ?? null,
  };
  return out;
}

export function projectGroup(group: Item): Item {
  const out: Item = {};
  if (group.path !== undefined) out.path = group.path;
  const parent = group.parentPath !== undefined ? group.parentPath : group.parent_path;
  if (parent !== undefined) out.parentPath = parent;
  return out;
}

export function projectSnippet(s: Item): Item {
  return pick(s, ['id', 'name', 'content', 'description', 'groupId', 'tags', 'params', 'createdAt', 'updatedAt'], { tags: [], params: [] });
}

export function projectSnippetGroup(g: Item): Item {
  return pick(g, ['id', 'name', 'createdAt', 'updatedAt']);
}

export function projectNote(n: Item): Item {
  return pick(n, ['id', 'title', 'content', 'plainText', 'groupId', 'type', 'tags', 'createdAt', 'updatedAt'], { tags: [] });
}

export function projectNoteGroup(g: Item): Item {
  return pick(g, ['id', 'name', 'parentId', 'createdAt', 'updatedAt'], { parentId: null });
}

export function projectCredential(c: Item): Item {
  return pick(c, ['id', 'name', 'username', 'credentialType', 'privateKey', 'passphrase', 'certificate', 'password', 'description', 'createdAt', 'updatedAt']);
}

/** The saved identifiers as texts, or none: a value that is not a JSON array counts as none. */
export function savedOrder(stored: unknown): string[] {
  if (typeof stored !== 'string') return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? value.map((x) => String(x)) : [];
  } catch {
    return [];
  }
}

/** The saved identifiers that name a current host, each once, then every other host in list order. */
export function hostOrder(saved: readonly string[], hostIds: readonly string[]): string[] {
  const current = new Set(hostIds);
  const out: string[] = [];
  const seen = new Set<string>();
  for (const id of saved) {
    if (current.has(id) && !seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  }
  for (const id of hostIds) {
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

export interface Collected {
  data: SyncData;
  appVersion: string;
}

/** Everything a backup holds, read from the local store at once. */
export async function collectBundle(): Promise<Collected> {
  const [hosts, groups, notes, noteGroups, snippets, snippetGroups, credentials, order, appVersion] = await Promise.all([
    invoke<Item[]>('list_hosts'),
    invoke<Item[]>('list_groups'),
    invoke<Item[]>('list_notes'),
    invoke<Item[]>('list_note_groups'),
    invoke<Item[]>('list_snippets'),
    invoke<Item[]>('list_snippet_groups'),
    invoke<Item[]>('list_syncable_credentials'),
    invoke<string | null>('get_setting', { key: HOSTS_ORDER_KEY }).catch(() => null),
    invoke<string>('plugin:app|version'),
  ]);
  const projected = hosts.map(projectHost);
  return {
    appVersion: String(appVersion ?? ''),
    data: {
      hosts: projected,
      hostOrder: hostOrder(savedOrder(order), projected.map((h) => String(h.id))),
      tags: [],
      groups: groups.map(projectGroup),
      snippets: snippets.map(projectSnippet),
      snippetGroups: snippetGroups.map(projectSnippetGroup),
      notes: notes.map(projectNote),
      noteGroups: noteGroups.map(projectNoteGroup),
      credentials: credentials.map(projectCredential),
    },
  };
}
