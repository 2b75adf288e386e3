// Restoring a decrypted backup into the local store, item by item, in merge or replace mode.
//
// What it never does: clear what the backup does not carry. In replace mode an item known here
// is updated with only the fields the backup item has (by its key or an older spelling of it);
// every other field keeps its local value. Nothing local is deleted, and the host order keeps
// every local host. The bundle is checked whole before anything is written: an element that is
// not an object, or whose identity fields (a host's name and address, a group's path or name,
// the id of the kinds matched by id) are not texts, is never sent, stays out of the preview and
// counts as failed.
import { invoke } from '../../lib/bridge';
import { errorText } from '../../store/util';
import { HOSTS_ORDER_KEY, type Item, type SyncData } from './bundle';
import { nowText } from './timeText';
import type { LegacySyncData, SyncDownloadResult } from './webdavSyncProvider';

export type RestoreMode = 'merge' | 'replace';
export const CATEGORIES = ['groups', 'snippetGroups', 'noteGroups', 'credentials', 'hosts', 'snippets', 'notes'] as const;
export type Category = (typeof CATEGORIES)[number];
export interface CategoryPreview {
  toAdd: number;
  toUpdate: number;
  unchanged: number;
}
export type RestorePreview = Record<Category, CategoryPreview>;
export interface CategoryResult {
  added: number;
  updated: number;
  skipped: number;
  failed: number;
}
export type RestoreResult = Record<Category, CategoryResult> & { errors: string[] };
export type RestoreStage = 'preparing' | 'groups' | 'snippetGroups' | 'noteGroups' | 'credentials' | 'hosts' | 'snippets' | 'notes' | 'done' | 'error';

const INVALID_ITEM = '备份中的条目无效';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const isObject = (x: unknown): x is Item => typeof x === 'object' && x !== null && !Array.isArray(x);
const isText = (x: unknown): x is string => typeof x === 'string';
const has = (item: Item, key: string) => Object.prototype.hasOwnProperty.call(item, key) && item[key] !== undefined;
const list = (x: unknown): unknown[] => (Array.isArray(x) ? x : []);

// ---- unifying --------------------------------------------------------------------------------

export function convertLegacyData(legacy: LegacySyncData): SyncData {
  return {
    hosts: list(legacy.hosts) as Item[],
    hostOrder: [],
    tags: [],
    groups: list(legacy.groups) as Item[],
    snippets: list(legacy.commands) as Item[],
    snippetGroups: list(legacy.commandGroups) as Item[],
    notes: list(legacy.notes) as Item[],
    noteGroups: list(legacy.noteGroups) as Item[],
    credentials: [],
  };
}

/** One restore shape for a current or an older backup. */
export function getUnifiedData(result: SyncDownloadResult | null | undefined): SyncData {
  const r = result as Record<string, unknown> | null | undefined;
  if (r && r.isLegacy === true && isObject(r.legacyData)) return convertLegacyData(r.legacyData as unknown as LegacySyncData);
  if (r && isObject(r.snapshot)) {
    const data = isObject((r.snapshot as Item).data) ? ((r.snapshot as Item).data as Item) : {};
    return {
      hosts: list(data.hosts) as Item[],
      hostOrder: list(data.hostOrder).filter(isText),
      tags: [],
      groups: list(has(data, 'hostGroups') ? data.hostGroups : data.groups) as Item[],
      snippets: list(data.snippets) as Item[],
      snippetGroups: list(data.snippetGroups) as Item[],
      notes: list(data.notes) as Item[],
      noteGroups: list(data.noteGroups) as Item[],
      credentials: list(data.credentials) as Item[],
    };
  }
  throw new Error('无效的解密结果');
}

// ---- validity and keys -----------------------------------------------------------------------

const optionalText = (x: unknown) => x === undefined || x === null || isText(x);
const idText = (x: unknown) => isText(x) && x.trim() !== '';

export const VALID: Record<Category, (x: unknown) => x is Item> = {
  hosts: (x): x is Item => isObject(x) && isText(x.name) && optionalText(x.ip) && optionalText(x.ipAddress),
  groups: (x): x is Item => isObject(x) && (isText(x.path) || ((x.path === undefined || x.path === null) && isText(x.name))),
  snippetGroups: (x): x is Item => isObject(x) && idText(x.id),
  noteGroups: (x): x is Item => isObject(x) && idText(x.id),
  snippets: (x): x is Item => isObject(x) && idText(x.id),
  notes: (x): x is Item => isObject(x) && idText(x.id),
  credentials: (x): x is Item => isObject(x) && optionalText(x.id),
};

function valid(kind: Category, items: unknown[]): Item[] {
  return items.filter(VALID[kind]);
}

const addressOf = (h: Item) => String(isText(h.ip) ? h.ip : isText(h.ipAddress) ? h.ipAddress : '');
const hostKey = (h: Item) => `${String(h.name ?? '')}|${addressOf(h)}`;
const groupPath = (g: Item) => String(isText(g.path) ? g.path : g.name);

export function credentialType(c: Item): 'PASSWORD' | 'KEY' {
  const t = c.credentialType !== undefined ? c.credentialType : c.credential_type;
  return String(t ?? '').toUpperCase() === 'PASSWORD' ? 'PASSWORD' : 'KEY';
}

/** The text that tells two credentials apart when they carry no common id; '' without a name. */
export function credentialFingerprint(c: Item): string {
  if (!isText(c.name) || c.name.trim() === '') return '';
  const textOr = (x: unknown) => (isText(x) ? x : '');
  return JSON.stringify([
    c.name.trim().toLowerCase(),
    credentialType(c),
    isText(c.username) ? c.username.trim().toLowerCase() : '',
    textOr(c.privateKey !== undefined ? c.privateKey : c.private_key),
    textOr(c.passphrase),
    textOr(c.certificate),
    textOr(c.password),
  ]);
}

// ---- converting ------------------------------------------------------------------------------

interface FieldSpec {
  key: string;
  from: string[];
  fallback: () => unknown;
  map?: (value: unknown, item: Item) => unknown;
}

const field = (key: string, from: string[], fallback: () => unknown, map?: FieldSpec['map']): FieldSpec => ({ key, from, fallback, map });

/**
 * The record for `item`: whole (`full`, defaults where it lacks a field) for a create, or only
 * the fields it carries (`carried`) for an update over the local record.
 */
function convert(item: Item, specs: FieldSpec[], mode: 'full' | 'carried'): Item {
  const out: Item = {};
  for (const spec of specs) {
    const source = spec.from.find((k) => has(item, k));
    if (source === undefined && mode === 'carried') continue;
    const value = source === undefined ? spec.fallback() : item[source];
    out[spec.key] = spec.map ? spec.map(value, item) : value;
  }
  return out;
}

const snippetGroupSpecs = (): FieldSpec[] => [
  field('id', ['id'], () => ''),
  field('name', ['name'], () => ''),
  field('syncStatus', ['syncStatus'], () => 0),
  field('version', ['version'], () => 1),
  field('createdAt', ['createdAt', 'createTime'], nowText),
  field('updatedAt', ['updatedAt', 'updateTime'], nowText),
];

const noteGroupSpecs = (): FieldSpec[] => [
  field('id', ['id'], () => ''),
  field('name', ['name'], () => ''),
  field('parentId', ['parentId', 'parent_id'], () => null),
  field('createdAt', ['createdAt', 'createTime', 'created_at'], nowText),
  field('updatedAt', ['updatedAt', 'updateTime', 'updated_at'], nowText),
  field('version', ['version'], () => 1),
];

function snippetSpecs(groups: Set<string>): FieldSpec[] {
  return [
    field('id', ['id'], () => ''),
    field('name', ['name'], () => ''),
    field('content', ['content', 'code'], () => ''),
    field('description', ['description'], () => ''),
    field('groupId', ['groupId'], () => '0', (v) => (isText(v) && groups.has(v) ? v : '0')),
    field('tags', ['tags'], () => []),
    field('params', ['params', 'codeParams'], () => []),
    field('syncStatus', ['syncStatus'], () => 0),
    field('version', ['version'], () => 1),
    field('createdAt', ['createdAt', 'createTime'], nowText),
    field('updatedAt', ['updatedAt', 'updateTime'], nowText),
  ];
}

/** A title from the plain text's first line: one leading "#" and the blanks after it go, 50 units. */
export function titleFromText(plain: unknown): string {
  const first = (isText(plain) ? plain : '').split(/\r?\n/)[0] ?? '';
  const title = first.replace(/^#\s*/, '').trim().slice(0, 50);
  return title === '' ? '未命名笔记' : title;
}

function noteSpecs(groups: Set<string>): FieldSpec[] {
  return [
    field('id', ['id'], () => ''),
    field('title', ['title'], () => null, (v, item) => (isText(v) && v !== '' ? v : titleFromText(item.plainText ?? item.plain_text))),
    field('content', ['content'], () => ''),
    field('plainText', ['plainText', 'plain_text'], () => ''),
    field('groupId', ['groupId', 'group_id'], () => '', (v) => {
      const id = isText(v) ? v : '';
      return id !== '' && !groups.has(id) ? 'default' : id;
    }),
    field('type', ['type'], () => 0),
    field('tags', ['tags'], () => []),
    field('createdAt', ['createdAt', 'createTime', 'created_at'], nowText),
    field('updatedAt', ['updatedAt', 'updateTime', 'updated_at'], nowText),
    field('version', ['version'], () => 1),
  ];
}

// Host fields: the create key, the update key, where they come from, the default.
const HOST_FIELDS: Array<[string, string, string[], () => unknown]> = [
  ['name', 'name', ['name'], () => ''],
  ['protocol', 'protocol', ['protocol'], () => 'SSH'],
  ['ip', 'ip', ['ip', 'ipAddress'], () => ''],
  ['port', 'port', ['port'], () => 22],
  ['username', 'username', ['username'], () => ''],
  ['password', 'password', ['password'], () => null],
  ['privateKey', 'private_key', ['privateKey', 'private_key'], () => null],
  ['passphrase', 'passphrase', ['passphrase'], () => null],
  ['certificate', 'certificate', ['certificate'], () => null],
  ['proxy', 'proxy', ['proxy'], () => null],
  ['tags', 'tags', ['tags'], () => []],
  ['description', 'description', ['description', 'remark'], () => null],
  ['osType', 'os_type', ['osType', 'os_type'], () => 'linux'],
  ['osDistribution', 'os_distribution', ['osDistribution', 'os_distribution'], () => null],
  ['serialConfig', 'serial_config', ['serialConfig', 'serial_config'], () => null],
  ['rdpOptions', 'rdp_options', ['rdpOptions', 'rdp_options'], () => null],
  ['encoding', 'encoding', ['encoding'], () => 'UTF-8'],
  ['keepalive', 'keepalive', ['keepalive'], () => ({ enabled: false, intervalSecs: 60, maxCount: 3 })],
  ['timeout', 'timeout', ['timeout'], () => ({ connectTimeoutSecs: 30, authTimeoutSecs: 30 })],
  ['sessionLog', 'session_log', ['sessionLog', 'session_log'], () => ({ mode: 'disabled', logDir: null, autoFilename: true })],
  ['localCommands', 'local_commands', ['localCommands', 'local_commands'], () => ({ preConnect: null, postConnect: null, preDisconnect: null })],
  ['x11Forward', 'x11_forward', ['x11Forward', 'x11_forward'], () => ({ enabled: false, trusted: false })],
];

interface HostContext {
  groupNames: Map<string, string>;
  credentials: Map<string, string>;
}

/** The host as create_host takes it (`full`), or the update_host fields it carries. */
export function convertHost(host: Item, ctx: HostContext, mode: 'full' | 'carried'): Item {
  const out: Item = {};
  const put = (createKey: string, updateKey: string, value: unknown) => {
    out[mode === 'full' ? createKey : updateKey] = value;
  };
  if (mode === 'full') out.id = host.id;
  for (const [createKey, updateKey, from, fallback] of HOST_FIELDS) {
    const source = from.find((k) => has(host, k));
    if (source === undefined && mode === 'carried') continue;
    put(createKey, updateKey, source === undefined ? fallback() : host[source]);
  }
  // The group: its own text, else the path its group id named, else "default" for an empty or
  // generated id, else the id itself.
  if (has(host, 'group') || has(host, 'groupId') || mode === 'full') {
    let group: string;
    if (isText(host.group)) group = host.group;
    else {
      const id = isText(host.groupId) ? host.groupId : '';
      const named = ctx.groupNames.get(id);
      group = named !== undefined ? named : id === '' || UUID.test(id) ? 'default' : id;
    }
    put('group', 'group', group);
  }
  if (has(host, 'authMethod') || has(host, 'connectionType') || mode === 'full') {
    const method = host.connectionType === 1 ? 'KEY' : isText(host.authMethod) ? host.authMethod : 'PASSWORD';
    put('authMethod', 'auth_method', method);
  }
  if (has(host, 'credentialId') || has(host, 'credential_id') || mode === 'full') {
    const raw = has(host, 'credentialId') ? host.credentialId : host.credential_id;
    const id = isText(raw) ? raw : null;
    put('credentialId', 'credential_id', id === null ? null : (ctx.credentials.get(id) ?? id));
  }
  return out;
}

// ---- local lists -----------------------------------------------------------------------------

interface LocalLists {
  hosts: Item[];
  groups: Item[];
  snippets: Item[];
  snippetGroups: Item[];
  notes: Item[];
  noteGroups: Item[];
  credentials: Item[];
}

async function fetchLocal(): Promise<LocalLists> {
  const [hosts, groups, snippets, snippetGroups, notes, noteGroups, credentials] = await Promise.all([
    invoke<Item[]>('list_hosts'),
    invoke<Item[]>('list_groups'),
    invoke<Item[]>('list_snippets'),
    invoke<Item[]>('list_snippet_groups'),
    invoke<Item[]>('list_notes'),
    invoke<Item[]>('list_note_groups'),
    invoke<Item[]>('list_credentials'),
  ]);
  return { hosts, groups, snippets, snippetGroups, notes, noteGroups, credentials };
}

const ids = (items: Item[]) => new Set(items.map((x) => String(x.id)));

// ---- preview ---------------------------------------------------------------------------------

export async function compareData(data: SyncData, mode: RestoreMode): Promise<RestorePreview> {
  const local = await fetchLocal();
  const hostIds = ids(local.hosts);
  const hostKeys = new Set(local.hosts.map(hostKey));
  const groupPaths = new Set(local.groups.map((g) => String(g.path)));
  const credIds = ids(local.credentials);
  const fingerprints = new Set(local.credentials.map(credentialFingerprint).filter((f) => f !== ''));
  const known: Record<Category, (x: Item) => boolean> = {
    hosts: (h) => hostIds.has(String(h.id)) || hostKeys.has(hostKey(h)),
    groups: (g) => groupPaths.has(groupPath(g)),
    snippets: (s) => ids(local.snippets).has(String(s.id)),
    snippetGroups: (g) => ids(local.snippetGroups).has(String(g.id)),
    notes: (n) => ids(local.notes).has(String(n.id)),
    noteGroups: (g) => ids(local.noteGroups).has(String(g.id)),
    credentials: (c) => (isText(c.id) && credIds.has(c.id.trim())) || (credentialFingerprint(c) !== '' && fingerprints.has(credentialFingerprint(c))),
  };
  const preview = {} as RestorePreview;
  for (const kind of CATEGORIES) {
    const p: CategoryPreview = { toAdd: 0, toUpdate: 0, unchanged: 0 };
    for (const item of valid(kind, data[kind])) {
      if (!known[kind](item)) p.toAdd += 1;
      else if (mode === 'replace') p.toUpdate += 1;
      else p.unchanged += 1;
    }
    preview[kind] = p;
  }
  return preview;
}

// ---- restore ---------------------------------------------------------------------------------

function emptyResult(): RestoreResult {
  const r = { errors: [] as string[] } as RestoreResult;
  for (const kind of CATEGORIES) r[kind] = { added: 0, updated: 0, skipped: 0, failed: 0 };
  return r;
}

const quoted = (x: unknown) => `"${isText(x) ? x : x === undefined || x === null ? '未知' : String(x)}"`;
const ITEM_TEXT: Record<Category, (x: unknown) => string> = {
  groups: (x) => `分组 ${quoted(isObject(x) ? (x.path ?? x.name) : undefined)} 恢复失败: `,
  hosts: (x) => `主机 ${quoted(isObject(x) ? x.name : undefined)} 恢复失败: `,
  snippetGroups: (x) => `代码片段分组 ${quoted(isObject(x) ? x.name : undefined)} 恢复失败: `,
  snippets: (x) => `代码片段 ${quoted(isObject(x) ? x.name : undefined)} 恢复失败: `,
  noteGroups: (x) => `笔记分组 ${quoted(isObject(x) ? x.name : undefined)} 恢复失败: `,
  notes: () => '笔记恢复失败: ',
  credentials: () => '凭证恢复失败: ',
};

class Restorer {
  result = emptyResult();
  constructor(private readonly data: SyncData, private readonly mode: RestoreMode) {}

  /** The valid elements of a kind; the others count failed and are never sent. */
  items(kind: Category): Item[] {
    const all = this.data[kind];
    for (const x of all) {
      if (!VALID[kind](x)) this.fail(kind, x, INVALID_ITEM);
    }
    return valid(kind, all);
  }

  fail(kind: Category, item: unknown, error: unknown) {
    this.result[kind].failed += 1;
    this.result.errors.push(ITEM_TEXT[kind](item) + errorText(error));
  }

  /** Runs one item's write, counting it. */
  async one(kind: Category, item: Item, outcome: 'added' | 'updated', write: () => Promise<unknown>) {
    try {
      await write();
      this.result[kind][outcome] += 1;
    } catch (error) {
      this.fail(kind, item, error);
    }
  }

  async groups(): Promise<Map<string, string>> {
    const names = new Map<string, string>();
    const local = await invoke<Item[]>('list_groups');
    const paths = new Set(local.map((g) => String(g.path)));
    for (const g of this.items('groups')) {
      const path = groupPath(g);
      names.set(isText(g.id) ? g.id : path, path);
      if (paths.has(path)) {
        this.result.groups.skipped += 1;
        continue;
      }
      const parent = has(g, 'parentPath') ? g.parentPath : has(g, 'parent_path') ? g.parent_path : null;
      await this.one('groups', g, 'added', async () => {
        await invoke('create_group', { input: { path, parent_path: parent ?? null, parentPath: parent ?? null } });
        paths.add(path);
      });
    }
    return names;
  }

  /** Snippet groups and note groups: matched by id. */
  async idGroups(kind: 'snippetGroups' | 'noteGroups', listCommand: string, create: string, update: string, specs: () => FieldSpec[]) {
    const local = await invoke<Item[]>(listCommand);
    const byId = new Map(local.map((g) => [String(g.id), g] as const));
    for (const g of this.items(kind)) {
      const known = byId.get(String(g.id));
      if (known && this.mode === 'merge') {
        this.result[kind].skipped += 1;
        continue;
      }
      if (known) {
        const group = { ...known, ...convert(g, specs(), 'carried') };
        await this.one(kind, g, 'updated', () => invoke(update, { group }));
      } else {
        const group = convert(g, specs(), 'full');
        if (kind === 'noteGroups') group.syncStatus = 0;
        await this.one(kind, g, 'added', async () => {
          await invoke(create, { group });
          byId.set(String(g.id), group);
        });
      }
    }
  }

  async credentials(): Promise<Map<string, string>> {
    const map = new Map<string, string>();
    const local = await invoke<Item[]>('list_credentials');
    const byId = new Map(local.map((c) => [String(c.id), c] as const));
    const byPrint = new Map<string, Item>();
    for (const c of local) {
      const f = credentialFingerprint(c);
      if (f) byPrint.set(f, c);
    }
    for (const c of this.items('credentials')) {
      const backupId = isText(c.id) && c.id.trim() !== '' ? c.id.trim() : null;
      const print = credentialFingerprint(c);
      const match = (backupId !== null ? byId.get(backupId) : undefined) ?? (print ? byPrint.get(print) : undefined);
      if (match) {
        const localId = String(match.id);
        if (backupId !== null) map.set(backupId, localId);
        if (this.mode === 'merge') {
          this.result.credentials.skipped += 1;
          continue;
        }
        const updates: Item = { syncEnabled: true };
        if (has(c, 'name')) updates.name = isText(c.name) && c.name.trim() !== '' ? c.name.trim() : 'Unnamed Credential';
        if (has(c, 'username')) updates.username = isText(c.username) && c.username.trim() !== '' ? c.username.trim() : null;
        if (has(c, 'credentialType') || has(c, 'credential_type')) updates.credentialType = credentialType(c);
        if (has(c, 'description')) updates.description = isText(c.description) && c.description !== '' ? c.description : null;
        for (const [key, from] of [['privateKey', ['privateKey', 'private_key']], ['passphrase', ['passphrase']], ['certificate', ['certificate']], ['password', ['password']]] as const) {
          const source = from.find((k) => has(c, k));
          if (source !== undefined) updates[key] = isText(c[source]) && c[source] !== '' ? c[source] : null;
        }
        await this.one('credentials', c, 'updated', async () => {
          await invoke('update_credential', { id: localId, updates });
          const merged = { ...match, ...updates };
          byId.set(localId, merged);
          const f = credentialFingerprint(merged);
          if (f) byPrint.set(f, merged);
        });
        continue;
      }
      const secret = (from: string[]) => {
        const source = from.find((k) => has(c, k));
        return source === undefined ? null : c[source];
      };
      const input: Item = {
        name: isText(c.name) && c.name.trim() !== '' ? c.name.trim() : 'Unnamed Credential',
        credentialType: credentialType(c),
        privateKey: secret(['privateKey', 'private_key']),
        passphrase: secret(['passphrase']),
        certificate: secret(['certificate']),
        password: secret(['password']),
        description: isText(c.description) ? c.description : null,
        syncEnabled: true,
      };
      if (backupId !== null) input.id = backupId;
      if (isText(c.username) && c.username.trim() !== '') input.username = c.username.trim();
      await this.one('credentials', c, 'added', async () => {
        const created = await invoke<Item | null>('create_credential', { input });
        const localId = isObject(created) && isText(created.id) ? created.id : (backupId ?? '');
        if (backupId !== null && localId) map.set(backupId, localId);
        const stored = { ...input, id: localId };
        if (localId) byId.set(localId, stored);
        if (print) byPrint.set(print, stored);
      });
    }
    return map;
  }

  async hosts(ctx: HostContext) {
    const local = await invoke<Item[]>('list_hosts');
    const byId = new Map(local.map((h) => [String(h.id), h] as const));
    const byKey = new Map(local.map((h) => [hostKey(h), h] as const));
    for (const h of this.items('hosts')) {
      const known = byId.get(String(h.id)) ?? byKey.get(hostKey(h));
      if (known && this.mode === 'merge') {
        this.result.hosts.skipped += 1;
        continue;
      }
      if (known) {
        const updates = convertHost(h, ctx, 'carried');
        await this.one('hosts', h, 'updated', () => invoke('update_host', { id: known.id, updates }));
      } else {
        const input = convertHost(h, ctx, 'full');
        await this.one('hosts', h, 'added', async () => {
          const created = await invoke<Item | null>('create_host', { input });
          const stored = isObject(created) ? created : input;
          byId.set(String(stored.id), stored);
          byKey.set(hostKey(stored), stored);
        });
      }
    }
  }

  async hostOrder() {
    const backupHosts = valid('hosts', this.data.hosts);
    if (this.data.hostOrder.length === 0 || backupHosts.length === 0) return;
    try {
      const local = await invoke<Item[]>('list_hosts');
      const byId = new Map(backupHosts.map((h) => [String(h.id), h] as const));
      const order: Item[] = [];
      const seen = new Set<string>();
      for (const id of this.data.hostOrder) {
        const h = byId.get(id);
        if (h && !seen.has(id)) {
          seen.add(id);
          order.push(h);
        }
      }
      for (const h of backupHosts) {
        if (!seen.has(String(h.id))) {
          seen.add(String(h.id));
          order.push(h);
        }
      }
      const localById = new Map(local.map((h) => [String(h.id), h] as const));
      const localByKey = new Map(local.map((h) => [hostKey(h), h] as const));
      const out: string[] = [];
      const placed = new Set<string>();
      for (const h of order) {
        const match = localById.get(String(h.id)) ?? localByKey.get(hostKey(h));
        if (match && !placed.has(String(match.id))) {
          placed.add(String(match.id));
          out.push(String(match.id));
        }
      }
      for (const h of local) {
        if (!placed.has(String(h.id))) {
          placed.add(String(h.id));
          out.push(String(h.id));
        }
      }
      if (out.length > 0) await invoke('set_setting', { key: HOSTS_ORDER_KEY, value: JSON.stringify(out) });
    } catch (error) {
      this.result.errors.push('主机排序恢复失败: ' + errorText(error));
    }
  }

  /** Snippets and notes: matched by id, their groups checked against the local ones. */
  async idItems(kind: 'snippets' | 'notes') {
    const [items, groups] = await Promise.all([
      invoke<Item[]>(kind === 'snippets' ? 'list_snippets' : 'list_notes'),
      invoke<Item[]>(kind === 'snippets' ? 'list_snippet_groups' : 'list_note_groups'),
    ]);
    const groupIds = new Set([...groups.map((g) => String(g.id)), kind === 'snippets' ? '0' : 'default']);
    const specs = kind === 'snippets' ? snippetSpecs(groupIds) : noteSpecs(groupIds);
    const byId = new Map(items.map((x) => [String(x.id), x] as const));
    const key = kind === 'snippets' ? 'item' : 'note';
    for (const x of this.items(kind)) {
      const known = byId.get(String(x.id));
      if (known && this.mode === 'merge') {
        this.result[kind].skipped += 1;
        continue;
      }
      if (known) {
        const record = { ...known, ...convert(x, specs, 'carried') };
        await this.one(kind, x, 'updated', () => invoke(kind === 'snippets' ? 'update_snippet' : 'update_note', { [key]: record }));
      } else {
        const record = convert(x, specs, 'full');
        if (kind === 'notes') record.syncStatus = 0;
        await this.one(kind, x, 'added', async () => {
          await invoke(kind === 'snippets' ? 'create_snippet' : 'create_note', { [key]: record });
          byId.set(String(x.id), record);
        });
      }
    }
  }
}

export async function restore(data: SyncData, mode: RestoreMode, onStage: (stage: RestoreStage) => void = () => {}): Promise<RestoreResult> {
  const r = new Restorer(data, mode);
  try {
    onStage('preparing');
    onStage('groups');
    const groupNames = await r.groups();
    onStage('snippetGroups');
    await r.idGroups('snippetGroups', 'list_snippet_groups', 'create_snippet_group', 'update_snippet_group', snippetGroupSpecs);
    onStage('noteGroups');
    await r.idGroups('noteGroups', 'list_note_groups', 'create_note_group', 'update_note_group', noteGroupSpecs);
    let credentials = new Map<string, string>();
    if (data.credentials.length > 0) {
      onStage('credentials');
      credentials = await r.credentials();
    }
    onStage('hosts');
    await r.hosts({ groupNames, credentials });
    await r.hostOrder();
    onStage('snippets');
    await r.idItems('snippets');
    onStage('notes');
    await r.idItems('notes');
    onStage('done');
  } catch (error) {
    onStage('error');
    r.result.errors.push('恢复过程出错: ' + errorText(error));
  }
  return r.result;
}

/** The totals over all categories. */
export function totals(result: RestoreResult): CategoryResult {
  const t: CategoryResult = { added: 0, updated: 0, skipped: 0, failed: 0 };
  for (const kind of CATEGORIES) {
    t.added += result[kind].added;
    t.updated += result[kind].updated;
    t.skipped += result[kind].skipped;
    t.failed += result[kind].failed;
  }
  return t;
}

export const syncRestoreService = { getUnifiedData, convertLegacyData, compareData, restore };
