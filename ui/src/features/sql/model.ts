// The SQL manager's records and rules, apart from the screen: saved connections and their
// command `config`, the query history, default statements, the catalogue tree, the grid's
// filter, sort and range, and what an edit sends.

export type SqlKind = 'mysql' | 'postgres' | 'sqlite';

export interface SavedConnection {
  id: string;
  name: string;
  kind: SqlKind;
  path?: string;
  host?: string;
  port?: number;
  database?: string;
  username?: string;
  password?: string;
}

export interface HistoryEntry {
  id: string;
  connectionId: string;
  connectionName: string;
  database?: string;
  sql: string;
  success: boolean;
  elapsedMs?: number;
  error?: string;
  createdAt: string;
}

export interface SqlCell {
  value: string | null;
  valueType: string;
  /** The full length in bytes of a value the core cut short. */
  truncatedBytes?: number;
}

export interface SqlQueryResult {
  columns: string[];
  rows: SqlCell[][];
  affectedRows: number;
  elapsedMs: number;
  truncated: boolean;
  hasMore: boolean;
}

export interface SqlObjectInfo {
  name: string;
  objectType: string;
}

export interface SqlColumnInfo {
  name: string;
  dataType: string;
  notNull: boolean;
  primaryKey: boolean;
  defaultValue: string | null;
}

export const CONNECTIONS_KEY = 'sql_manager_connections';
export const HISTORY_KEY = 'sql_manager_query_history';
export const HISTORY_LIMIT = 80;
export const ROWID_COLUMN = '__rowid__';
export const PAGE_SIZES = [100, 500, 1000] as const;

export const ENGINE_LABELS: Record<SqlKind, string> = { sqlite: 'SQLite', mysql: 'MySQL', postgres: 'PostgreSQL' };
export const DEFAULT_PORTS: Record<SqlKind, number> = { sqlite: 0, mysql: 3306, postgres: 5432 };

export function isKind(value: unknown): value is SqlKind {
  return value === 'mysql' || value === 'postgres' || value === 'sqlite';
}

/** A stored list: anything unreadable is an empty list. */
export function parseList<T>(text: string | null | undefined): T[] {
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as unknown;
    return Array.isArray(parsed) ? (parsed as T[]) : [];
  } catch {
    return [];
  }
}

/** The `config` argument of every SQL command: the record's connection fields, nothing else. */
export function configOf(c: SavedConnection): Record<string, unknown> {
  const config: Record<string, unknown> = { kind: c.kind };
  for (const key of ['path', 'host', 'port', 'database', 'username', 'password'] as const) {
    if (c[key] !== undefined) config[key] = c[key];
  }
  return config;
}

export function defaultQuery(c: SavedConnection | null | undefined): string {
  if (!c || c.kind === 'sqlite') return "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY type, name;";
  if (c.kind === 'mysql') return c.database ? 'SHOW TABLES;' : 'SHOW DATABASES;';
  return "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name;";
}

/** The address line: the file (or `noFile`), else host:port and " / database". */
export function addressText(c: SavedConnection, noFile: string): string {
  if (c.kind === 'sqlite') return c.path || noFile;
  return `${c.host || '127.0.0.1'}:${c.port || DEFAULT_PORTS[c.kind]}${c.database ? ` / ${c.database}` : ''}`;
}

/** The dialog's working copy of a record. */
export interface ConnectionDraft {
  id?: string;
  name: string;
  kind: SqlKind;
  path: string;
  host: string;
  port: string;
  database: string;
  username: string;
  password: string;
}

export function newDraft(): ConnectionDraft {
  return { name: 'MySQL 连接', kind: 'mysql', path: '', host: '127.0.0.1', port: '3306', database: '', username: '', password: '' };
}

export function draftOf(c: SavedConnection): ConnectionDraft {
  return {
    id: c.id,
    name: c.name ?? '',
    kind: c.kind,
    path: c.path ?? '',
    host: c.host ?? '127.0.0.1',
    port: String(c.port || DEFAULT_PORTS[c.kind]),
    database: c.database ?? '',
    username: c.username ?? '',
    password: c.password ?? '',
  };
}

export type Validation = { ok: true; record: SavedConnection } | { ok: false; reason: 'sqlite-path' | 'server-fields' };

/** The record a draft saves as: trimmed, defaults filled, only the engine's members. */
export function validateDraft(d: ConnectionDraft, newId: () => string): Validation {
  const id = d.id ?? newId();
  if (d.kind === 'sqlite') {
    const path = d.path.trim();
    if (!path) return { ok: false, reason: 'sqlite-path' };
    return { ok: true, record: { id, name: d.name.trim() || 'Local SQLite', kind: 'sqlite', path } };
  }
  const host = d.host.trim();
  const username = d.username.trim();
  if (!host || !username) return { ok: false, reason: 'server-fields' };
  const typed = Number(d.port);
  const port = Number.isFinite(typed) && typed > 0 ? Math.trunc(typed) : DEFAULT_PORTS[d.kind];
  const record: SavedConnection = {
    id,
    name: d.name.trim() || `${ENGINE_LABELS[d.kind]} - ${host}`,
    kind: d.kind,
    host,
    port,
    username,
    password: d.password,
  };
  const database = d.database.trim();
  if (database) record.database = database;
  return { ok: true, record };
}

/** The list after a run: the new entry first, older ones of the same text and connection gone. */
export function recordHistory(list: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  if (!entry.sql.trim()) return list;
  return [entry, ...list.filter((e) => !(e.sql === entry.sql && e.connectionId === entry.connectionId))].slice(0, HISTORY_LIMIT);
}

// ---- the catalogue tree ------------------------------------------------------------------

export const isView = (o: SqlObjectInfo) => o.objectType.toLowerCase().includes('view');

export interface ObjectGroups {
  tables: SqlObjectInfo[];
  views: SqlObjectInfo[];
}

export function groupObjects(objects: SqlObjectInfo[]): ObjectGroups {
  return { tables: objects.filter((o) => !isView(o)), views: objects.filter(isView) };
}

/** "sales.orders" -> sales / orders; a name without an inner dot is in public. */
export function schemaOf(name: string): { schema: string; shown: string } {
  const dot = name.indexOf('.');
  if (dot > 0 && dot < name.length - 1) return { schema: name.slice(0, dot), shown: name.slice(dot + 1) };
  return { schema: 'public', shown: name };
}

export interface SchemaNode {
  schema: string;
  groups: ObjectGroups;
}

/** Schemas in the order of their first object. */
export function schemaTree(objects: SqlObjectInfo[]): SchemaNode[] {
  const order: string[] = [];
  const by = new Map<string, SqlObjectInfo[]>();
  for (const o of objects) {
    const { schema } = schemaOf(o.name);
    if (!by.has(schema)) {
      by.set(schema, []);
      order.push(schema);
    }
    by.get(schema)!.push(o);
  }
  return order.map((schema) => ({ schema, groups: groupObjects(by.get(schema)!) }));
}

export function filterNames<T extends { name: string }>(items: T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  if (!f) return items;
  return items.filter((i) => i.name.toLowerCase().includes(f));
}

// ---- the grid ----------------------------------------------------------------------------

export const displayText = (cell: SqlCell | undefined) => (cell?.value === null || cell === undefined ? 'NULL' : cell.value);

/** Rows of the page that hold the filter text in any column but the rowid; their indexes. */
export function filterRows(result: SqlQueryResult, filter: string): number[] {
  const f = filter.trim().toLowerCase();
  const rowid = result.columns.indexOf(ROWID_COLUMN);
  const all = result.rows.map((_, i) => i);
  if (!f) return all;
  return all.filter((i) => result.rows[i].some((cell, c) => c !== rowid && displayText(cell).toLowerCase().includes(f)));
}

export type SortDirection = 'asc' | 'desc';
export interface SortState {
  column: string;
  direction: SortDirection;
}

export function nextSort(current: SortState | null, column: string): SortState | null {
  if (!current || current.column !== column) return { column, direction: 'asc' };
  if (current.direction === 'asc') return { column, direction: 'desc' };
  return null;
}

const collator = typeof Intl !== 'undefined' ? new Intl.Collator() : null;

/** Page order kept for ties; empty values last in both directions. */
export function sortRows(result: SqlQueryResult, indexes: number[], sort: SortState | null): number[] {
  if (!sort) return indexes;
  const col = result.columns.indexOf(sort.column);
  if (col < 0) return indexes;
  const sign = sort.direction === 'asc' ? 1 : -1;
  const key = (i: number) => result.rows[i][col]?.value ?? null;
  const empty = (v: string | null) => v === null || v.trim() === '';
  return [...indexes].sort((a, b) => {
    const va = key(a), vb = key(b);
    const ea = empty(va), eb = empty(vb);
    if (ea || eb) return ea === eb ? a - b : ea ? 1 : -1;
    const na = Number(va), nb = Number(vb);
    let order: number;
    if (Number.isFinite(na) && Number.isFinite(nb)) order = na - nb;
    else {
      const ta = Number.isFinite(na) ? String(na) : va!.trim().toLowerCase();
      const tb = Number.isFinite(nb) ? String(nb) : vb!.trim().toLowerCase();
      order = collator ? collator.compare(ta, tb) : ta < tb ? -1 : ta > tb ? 1 : 0;
    }
    return order !== 0 ? sign * order : a - b;
  });
}

/** "0-0", "201-237", with " · 匹配 N" (`matched` text) under a filter. */
export function rangeText(page: number, size: number, rows: number, matched: number | null, matchWord: string): string {
  const base = rows === 0 ? '0-0' : `${page * size + 1}-${page * size + rows}`;
  return matched === null ? base : `${base} · ${matchWord} ${matched}`;
}

/** The page's quoting for texts written into the editor: each dotted part quoted. */
export function quoteName(name: string, kind: SqlKind): string {
  const q = kind === 'mysql' ? '`' : '"';
  return name
    .split('.')
    .map((part) => q + part.split(q).join(q + q) + q)
    .join('.');
}

// ---- what an edit sends ------------------------------------------------------------------

export type JsonValue = null | boolean | number | string;

const NUMERIC_TYPES = ['int', 'serial', 'numeric', 'decimal', 'float', 'double', 'real'];

/** Whether a number literal keeps its value as a double: an integer within ±(2^53 − 1), any other literal at most 15 significant digits. */
export function doubleHolds(text: string): boolean {
  const m = /^[+-]?(\d*)(?:\.(\d*))?(?:[eE][+-]?\d+)?$/.exec(text);
  if (!m) return true;
  const whole = m[1] ?? '';
  const fraction = m[2] ?? '';
  const isInteger = !text.includes('.') && !/[eE]/.test(text);
  if (isInteger) return Number.isSafeInteger(Number(text));
  const digits = (whole + fraction).replace(/^0+/, '').replace(/0+$/, '');
  return digits.length <= 15;
}

/** A typed text as the value sent for a column of `dataType`. */
export function convertTyped(text: string, dataType: string | undefined): JsonValue {
  const trimmed = text.trim();
  if (trimmed.toUpperCase() === 'NULL') return null;
  const type = (dataType ?? '').toLowerCase();
  if (type.includes('bool') || type.includes('tinyint(1)')) {
    const t = trimmed.toLowerCase();
    if (t === 'true' || t === '1') return true;
    if (t === 'false' || t === '0') return false;
  }
  if (trimmed !== '' && NUMERIC_TYPES.some((n) => type.includes(n))) {
    const n = Number(trimmed);
    if (Number.isFinite(n)) return doubleHolds(trimmed) ? n : trimmed;
  }
  return text;
}

export type RowIdentity =
  | { ok: true; rowid?: number; keyValues: Record<string, string | null> | null }
  | { ok: false };

/** SQLite: the row's rowid; the servers: its primary key, else a column named id. */
export function rowIdentity(kind: SqlKind, result: SqlQueryResult, row: number, columns: SqlColumnInfo[]): RowIdentity {
  const cells = result.rows[row];
  if (!cells) return { ok: false };
  if (kind === 'sqlite') {
    const at = result.columns.indexOf(ROWID_COLUMN);
    const value = at >= 0 ? cells[at]?.value : null;
    const id = value === null || value === undefined || value.trim() === '' ? NaN : Number(value);
    // A rowid beyond what a double holds exactly would name another row.
    if (!Number.isSafeInteger(id)) return { ok: true, keyValues: null };
    return { ok: true, rowid: id, keyValues: null };
  }
  let keys = columns.filter((c) => c.primaryKey).map((c) => c.name);
  if (keys.length === 0 && result.columns.includes('id')) keys = ['id'];
  if (keys.length === 0) return { ok: false };
  const keyValues: Record<string, string | null> = {};
  for (const k of keys) {
    const at = result.columns.indexOf(k);
    if (at < 0) return { ok: false };
    keyValues[k] = cells[at]?.value ?? null;
  }
  return { ok: true, keyValues };
}

/** Whether the core cut the cell's value: it cannot be written back from the grid. */
export const isCut = (cell: SqlCell | undefined) => typeof cell?.truncatedBytes === 'number';

/** The fields of the row panel whose text differs from the cell's, converted by column type. */
export function changedValues(
  result: SqlQueryResult,
  row: number,
  draft: Record<string, string>,
  columns: SqlColumnInfo[],
): Record<string, JsonValue> {
  const out: Record<string, JsonValue> = {};
  result.columns.forEach((name, i) => {
    if (name === ROWID_COLUMN || !(name in draft)) return;
    const cell = result.rows[row]?.[i];
    if (isCut(cell)) return;
    if (draft[name] === displayText(cell)) return;
    out[name] = convertTyped(draft[name], columns.find((c) => c.name === name)?.dataType);
  });
  return out;
}

/** The selected row as the object "复制行" copies. */
export function rowObject(result: SqlQueryResult, row: number): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  result.columns.forEach((name, i) => {
    if (name !== ROWID_COLUMN) out[name] = result.rows[row]?.[i]?.value ?? null;
  });
  return out;
}

/** The value text a successful cell save shows. */
export function savedCell(cell: SqlCell, value: JsonValue): SqlCell {
  const type = cell.valueType || (value === null ? 'null' : typeof value);
  return { value: value === null ? null : String(value), valueType: cell.valueType ? cell.valueType : type };
}
