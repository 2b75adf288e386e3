import { describe, expect, it } from 'vitest';
import {
  addressText,
  changedValues,
  configOf,
  convertTyped,
  defaultQuery,
  doubleHolds,
  draftOf,
  filterRows,
  groupObjects,
  newDraft,
  nextSort,
  parseList,
  quoteName,
  rangeText,
  recordHistory,
  rowIdentity,
  schemaOf,
  schemaTree,
  sortRows,
  validateDraft,
  type HistoryEntry,
  type SavedConnection,
  type SqlColumnInfo,
  type SqlQueryResult,
} from './model';

const cell = (value: string | null, valueType = 'TEXT') => ({ value, valueType });
const result = (columns: string[], rows: (string | null)[][]): SqlQueryResult => ({
  columns,
  rows: rows.map((r) => r.map((v) => cell(v))),
  affectedRows: 0,
  elapsedMs: 1,
  truncated: false,
  hasMore: false,
});
const col = (name: string, dataType: string, primaryKey = false): SqlColumnInfo => ({ name, dataType, notNull: false, primaryKey, defaultValue: null });

describe('connections', () => {
  it('validates drafts into stored records', () => {
    const id = () => 'new-id';
    const cases: [Partial<ReturnType<typeof newDraft>>, ReturnType<typeof validateDraft>][] = [
      [{ host: ' db1 ', username: ' root ', name: '  ', port: '0' }, { ok: true, record: { id: 'new-id', name: 'MySQL - db1', kind: 'mysql', host: 'db1', port: 3306, username: 'root', password: '' } }],
      [{ kind: 'postgres', host: 'h', username: 'u', port: 'abc', database: ' shop ', password: ' p ' }, { ok: true, record: { id: 'new-id', name: 'MySQL 连接', kind: 'postgres', host: 'h', port: 5432, username: 'u', password: ' p ', database: 'shop' } }],
      [{ kind: 'sqlite', path: ' /tmp/a.db ', name: '' }, { ok: true, record: { id: 'new-id', name: 'Local SQLite', kind: 'sqlite', path: '/tmp/a.db' } }],
      [{ kind: 'sqlite', path: '  ' }, { ok: false, reason: 'sqlite-path' }],
      [{ host: '127.0.0.1', username: ' ' }, { ok: false, reason: 'server-fields' }],
    ];
    for (const [patch, expected] of cases) expect(validateDraft({ ...newDraft(), ...patch }, id)).toEqual(expected);
    // Editing keeps the id and fills what the record lacks.
    expect(draftOf({ id: 'x', name: 'n', kind: 'postgres' })).toMatchObject({ id: 'x', host: '127.0.0.1', port: '5432', username: '' });
  });

  it('sends only the connection fields as config and shows the address', () => {
    const c: SavedConnection = { id: 'i', name: 'n', kind: 'mysql', host: 'h', port: 3307, username: 'u', password: 'p', database: 'd' };
    expect(configOf(c)).toEqual({ kind: 'mysql', host: 'h', port: 3307, username: 'u', password: 'p', database: 'd' });
    expect(addressText(c, '未选择文件')).toBe('h:3307 / d');
    expect(addressText({ id: 'i', name: 'n', kind: 'sqlite' }, '未选择文件')).toBe('未选择文件');
    expect(addressText({ id: 'i', name: 'n', kind: 'postgres' }, '')).toBe('127.0.0.1:5432');
  });

  it('picks the default statement by engine and database', () => {
    expect(defaultQuery(null)).toMatch(/^SELECT name, type FROM sqlite_master/);
    expect(defaultQuery({ id: 'i', name: 'n', kind: 'mysql' })).toBe('SHOW DATABASES;');
    expect(defaultQuery({ id: 'i', name: 'n', kind: 'mysql', database: 'shop' })).toBe('SHOW TABLES;');
    expect(defaultQuery({ id: 'i', name: 'n', kind: 'postgres' })).toMatch(/information_schema\.tables/);
    expect(parseList('not json')).toEqual([]);
    expect(parseList('{"a":1}')).toEqual([]);
  });
});

describe('history', () => {
  const entry = (n: number, sql: string, connectionId = 'c'): HistoryEntry => ({
    id: String(n), connectionId, connectionName: 'n', sql, success: true, elapsedMs: 1, createdAt: '2024-01-01T00:00:00Z',
  });
  it('keeps the newest of a statement per connection, 80 at most', () => {
    let list: HistoryEntry[] = [];
    list = recordHistory(list, entry(1, 'SELECT 1'));
    list = recordHistory(list, entry(2, 'SELECT 1', 'other'));
    list = recordHistory(list, entry(3, 'SELECT 1'));
    expect(list.map((e) => e.id)).toEqual(['3', '2']);
    expect(recordHistory(list, entry(4, '   '))).toBe(list);
    for (let i = 0; i < 100; i++) list = recordHistory(list, entry(10 + i, `SELECT ${i}`));
    expect(list).toHaveLength(80);
    expect(list[0].sql).toBe('SELECT 99');
    expect(list[79].sql).toBe('SELECT 20');
  });
});

describe('catalogue tree', () => {
  it('files views apart and tables under their schema', () => {
    const objs = [
      { name: 'sales.orders', objectType: 'base table' },
      { name: 'public.v', objectType: 'VIEW' },
      { name: 'orders', objectType: 'base table' },
      { name: '.odd', objectType: 'system view' },
      { name: 'sales.', objectType: 'base table' },
    ];
    expect(groupObjects(objs).views.map((o) => o.name)).toEqual(['public.v', '.odd']);
    expect(schemaOf('sales.orders')).toEqual({ schema: 'sales', shown: 'orders' });
    expect(schemaOf('orders')).toEqual({ schema: 'public', shown: 'orders' });
    expect(schemaOf('.odd')).toEqual({ schema: 'public', shown: '.odd' });
    expect(schemaOf('a.b.c')).toEqual({ schema: 'a', shown: 'b.c' });
    const tree = schemaTree(objs);
    expect(tree.map((s) => s.schema)).toEqual(['sales', 'public']);
    expect(tree[1].groups.tables.map((o) => o.name)).toEqual(['orders', 'sales.']);
  });
});

describe('grid', () => {
  const r = result(['__rowid__', 'name', 'n'], [['1', 'Beta', '10'], ['2', '  ', '9'], ['3', 'alpha', null], ['4', 'Gamma', '10.5'], ['5', 'beta2', 'x']]);
  it('filters every column but the rowid', () => {
    expect(filterRows(r, ' BETA ')).toEqual([0, 4]);
    expect(filterRows(r, '3')).toEqual([]);
    expect(filterRows(r, 'null')).toEqual([2]);
    expect(filterRows(r, '')).toEqual([0, 1, 2, 3, 4]);
  });
  it('sorts numbers as numbers, blanks last both ways, ties in page order', () => {
    const all = [0, 1, 2, 3, 4];
    expect(sortRows(r, all, { column: 'name', direction: 'asc' })).toEqual([2, 0, 4, 3, 1]);
    expect(sortRows(r, all, { column: 'name', direction: 'desc' })).toEqual([3, 4, 0, 2, 1]);
    expect(sortRows(r, all, { column: 'n', direction: 'asc' })).toEqual([1, 0, 3, 4, 2]);
    expect(sortRows(r, all, { column: 'n', direction: 'desc' })).toEqual([4, 3, 0, 1, 2]);
    expect(nextSort(null, 'a')).toEqual({ column: 'a', direction: 'asc' });
    expect(nextSort({ column: 'a', direction: 'asc' }, 'a')).toEqual({ column: 'a', direction: 'desc' });
    expect(nextSort({ column: 'a', direction: 'desc' }, 'a')).toBeNull();
    expect(nextSort({ column: 'a', direction: 'desc' }, 'b')).toEqual({ column: 'b', direction: 'asc' });
  });
  it('writes the range and quotes names for the editor', () => {
    expect(rangeText(2, 100, 37, null, '匹配')).toBe('201-237');
    expect(rangeText(0, 500, 0, null, '匹配')).toBe('0-0');
    expect(rangeText(0, 500, 10, 3, 'matched')).toBe('1-10 · matched 3');
    expect(quoteName('shop.or`ders', 'mysql')).toBe('`shop`.`or``ders`');
    expect(quoteName('main.t"x', 'sqlite')).toBe('"main"."t""x"');
  });
});

describe('what an edit sends', () => {
  it('converts a typed text by column type', () => {
    const cases: [string, string, unknown][] = [
      [' null ', 'integer', null],
      ['NULL', 'text', null],
      ['12abc', 'int(11)', '12abc'],
      ['1e3', 'integer', 1000],
      [' 42 ', 'bigint', 42],
      ['9007199254740991', 'bigint', 9007199254740991],
      ['9007199254740993', 'bigint', '9007199254740993'],
      ['-9007199254740993', 'numeric', '-9007199254740993'],
      ['0.1234567890123456', 'double precision', '0.1234567890123456'],
      ['123456789012345', 'decimal(20,2)', 123456789012345],
      ['1.50', 'numeric', 1.5],
      ['TRUE', 'boolean', true],
      ['0', 'tinyint(1)', false],
      ['yes', 'boolean', 'yes'],
      ['', 'integer', ''],
      ['  spaced  ', 'varchar(20)', '  spaced  '],
      ['2024-01-02', 'date', '2024-01-02'],
    ];
    for (const [text, type, expected] of cases) expect(convertTyped(text, type), `${text} as ${type}`).toBe(expected);
    expect(doubleHolds('100000000000000000000')).toBe(false);
    expect(doubleHolds('1e300')).toBe(true);
  });

  it('addresses rows by rowid, primary key or id', () => {
    const lite = result(['__rowid__', 'a'], [['7', 'x'], ['', 'y'], ['9223372036854775807', 'z']]);
    expect(rowIdentity('sqlite', lite, 0, [])).toEqual({ ok: true, rowid: 7, keyValues: null });
    expect(rowIdentity('sqlite', lite, 1, [])).toEqual({ ok: true, keyValues: null });
    // A rowid a double cannot hold would name another row: none is sent.
    expect(rowIdentity('sqlite', lite, 2, [])).toEqual({ ok: true, keyValues: null });
    const pg = result(['id', 'tenant', 'v'], [['5', null, 'x']]);
    expect(rowIdentity('postgres', pg, 0, [col('tenant', 'text', true), col('id', 'integer', true)])).toEqual({ ok: true, keyValues: { tenant: null, id: '5' } });
    expect(rowIdentity('postgres', pg, 0, [col('v', 'text')])).toEqual({ ok: true, keyValues: { id: '5' } });
    expect(rowIdentity('mysql', result(['v'], [['x']]), 0, [col('v', 'text')])).toEqual({ ok: false });
    expect(rowIdentity('mysql', pg, 0, [col('missing', 'int', true)])).toEqual({ ok: false });
  });

  it('sends only the fields that changed, never a cut value or a blob marker left alone', () => {
    const r: SqlQueryResult = {
      columns: ['__rowid__', 'id', 'name', 'data', 'long', 'n'],
      rows: [[cell('1'), cell('1'), cell('a'), cell('[BLOB 3 bytes]', 'blob'), { value: 'xxx', valueType: 'text', truncatedBytes: 300000 }, cell(null)]],
      affectedRows: 0, elapsedMs: 0, truncated: false, hasMore: false,
    };
    const cols = [col('id', 'integer', true), col('name', 'text'), col('data', 'blob'), col('long', 'text'), col('n', 'integer')];
    const unchanged = { id: '1', name: 'a', data: '[BLOB 3 bytes]', long: 'xxx', n: 'NULL' };
    expect(changedValues(r, 0, unchanged, cols)).toEqual({});
    expect(changedValues(r, 0, { ...unchanged, name: 'b', n: '7', long: 'edited' }, cols)).toEqual({ name: 'b', n: 7 });
  });
});
