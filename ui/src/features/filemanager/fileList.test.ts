import { describe, expect, it } from 'vitest';
import type { SftpEntry } from '../../models/records';
import { bandRect, bandSelection, breadcrumb, clickRow, nextSort, selectAll, visibleRows, type ListView, type Selection } from './fileList';

const entry = (name: string, kind: SftpEntry['kind'], size: number | null = null, mtime: number | null = null): SftpEntry => ({
  name,
  path: `/srv/app/${name}`,
  kind,
  size,
  mtime,
  permissions: null,
  encodingLossy: false,
});

const ENTRIES = [
  entry('b.log', 'file', 300, 30),
  entry('.env', 'file', 10, 50),
  entry('src', 'folder', 4096, 10),
  entry('a.txt', 'file', null, null),
  entry('c.txt', 'file', 300, 20),
  entry('lib', 'folder', 4096, 40),
  entry('sock', 'other', 0, 5),
];
const VIEW: ListView = { showHidden: false, filter: '', sortKey: 'name', sortDir: 'asc' };
const names = (view: Partial<ListView>) => visibleRows(ENTRIES, { ...VIEW, ...view }).map((e) => e.name);

describe('visible rows', () => {
  it.each([
    [{}, ['lib', 'src', 'a.txt', 'b.log', 'c.txt', 'sock']],
    [{ sortDir: 'desc' }, ['src', 'lib', 'sock', 'c.txt', 'b.log', 'a.txt']],
    // Folders stay first; a.txt has no size and counts as 0; equal sizes keep the listing order.
    [{ sortKey: 'size', sortDir: 'desc' }, ['src', 'lib', 'b.log', 'c.txt', 'a.txt', 'sock']],
    [{ sortKey: 'size', sortDir: 'asc' }, ['src', 'lib', 'a.txt', 'sock', 'b.log', 'c.txt']],
    [{ sortKey: 'mtime', sortDir: 'asc' }, ['src', 'lib', 'a.txt', 'sock', 'c.txt', 'b.log']],
    [{ showHidden: true }, ['lib', 'src', '.env', 'a.txt', 'b.log', 'c.txt', 'sock']],
    [{ filter: '  TXT ' }, ['a.txt', 'c.txt']],
    // The folder's own path matches every row.
    [{ filter: 'srv/app' }, ['lib', 'src', 'a.txt', 'b.log', 'c.txt', 'sock']],
  ] as Array<[Partial<ListView>, string[]]>)('%j', (view, expected) => expect(names(view)).toEqual(expected));

  it.each([
    ['name', 'asc', 'name', 'desc'],
    ['name', 'desc', 'size', 'desc'],
    ['size', 'desc', 'mtime', 'desc'],
    ['mtime', 'desc', 'name', 'asc'],
    ['size', 'desc', 'size', 'asc'],
  ] as const)('sorted by %s %s, a click on %s sorts %s', (key, dir, clicked, nextDir) =>
    expect(nextSort(key, dir, clicked)).toEqual({ sortKey: clicked, sortDir: nextDir }),
  );
});

describe('selection', () => {
  const rows = visibleRows(ENTRIES, VIEW); // lib src a.txt b.log c.txt sock
  const none: Selection = { paths: new Set(), anchor: null };
  const pick = (s: Selection) => [...s.paths].map((p) => p.split('/').pop()).sort();
  const plain = { shift: false, ctrl: false };
  const ctrl = { shift: false, ctrl: true };
  const shift = { shift: true, ctrl: false };

  it('a plain click opens a folder and selects a file alone', () => {
    expect(clickRow(rows, 1, none, plain).open?.name).toBe('src');
    const s = clickRow(rows, 3, clickRow(rows, 2, none, plain).selection, plain).selection;
    expect([pick(s), s.anchor]).toEqual([['b.log'], 3]);
  });

  it('Ctrl toggles a folder without opening it; Shift then extends from that row', () => {
    let s = clickRow(rows, 0, none, ctrl);
    expect(clickRow(rows, 0, none, ctrl).open).toBeUndefined();
    s = clickRow(rows, 4, s.selection, shift);
    expect(pick(s.selection)).toEqual(['a.txt', 'b.log', 'c.txt', 'lib', 'src']);
    expect(pick(clickRow(rows, 1, s.selection, ctrl).selection)).toEqual(['a.txt', 'b.log', 'c.txt', 'lib']);
  });

  it('Shift with Ctrl adds the range to the selection; other kinds are never selected', () => {
    const start = clickRow(rows, 0, none, ctrl).selection;
    const anchored = clickRow(rows, 3, start, ctrl).selection;
    const s = clickRow(rows, 4, anchored, { shift: true, ctrl: true }).selection;
    expect(pick(s)).toEqual(['b.log', 'c.txt', 'lib']);
    expect(clickRow(rows, 5, none, plain).selection).toBe(none);
  });

  it('select all takes the shown files and folders only (no hidden .env, no socket)', () => {
    const s = selectAll(rows);
    expect([pick(s), s.anchor]).toEqual([['a.txt', 'b.log', 'c.txt', 'lib', 'src'], 0]);
  });
});

describe('breadcrumb', () => {
  it.each([
    ['/', [], null],
    ['/home', [], 'home'],
    ['/home/u/src', ['/home', '/home/u'], 'src'],
  ])('%s', (path, hidden, last) => {
    const crumbs = breadcrumb(path);
    expect(crumbs.hidden.map((c) => c.path)).toEqual(hidden);
    expect(crumbs.last?.name ?? null).toBe(last);
  });
});

describe('rubber band', () => {
  const box = (top: number, bottom: number, left = 0, right = 300) => ({ left, right, top, bottom });
  const rows = [
    { path: '/a', kind: 'folder', box: box(0, 20) },
    { path: '/b', kind: 'file', box: box(20, 40) },
    { path: '/s', kind: 'other', box: box(40, 60) },
    { path: '/c', kind: 'file', box: box(60, 80) },
  ];
  const table = box(0, 80);

  it.each([
    ['a band over the middle rows', box(25, 65, 10, 50), [], ['/b', '/c']],
    ['an additive band keeps the earlier selection', box(0, 10, 10, 50), ['/c'], ['/a', '/c']],
    ['a band beside the table selects nothing', box(0, 80, 310, 400), ['/c'], ['/c']],
  ])('%s', (_, band, base, selected) => expect([...bandSelection(band, table, rows, new Set(base))].sort()).toEqual(selected));

  it('is drawn between the two points and clipped to the list area', () => {
    expect(bandRect(200, 90, 20, -5, box(0, 80, 0, 150))).toEqual({ left: 20, top: 0, right: 150, bottom: 80 });
  });
});
