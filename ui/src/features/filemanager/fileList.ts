// The rows the file list shows and how clicks change the selection.

import type { SftpEntry } from '../../models/records';

export type SortKey = 'name' | 'size' | 'mtime';
export type SortDir = 'asc' | 'desc';

export interface ListView {
  showHidden: boolean;
  filter: string;
  sortKey: SortKey;
  sortDir: SortDir;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Hidden names dropped, the filter applied to name and path, folders first, then sorted. */
export function visibleRows(entries: readonly SftpEntry[], view: ListView): SftpEntry[] {
  const needle = view.filter.trim().toLowerCase();
  const rows = entries
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => view.showHidden || !entry.name.startsWith('.'))
    .filter(
      ({ entry }) =>
        needle === '' || entry.name.toLowerCase().includes(needle) || entry.path.toLowerCase().includes(needle),
    );
  const sign = view.sortDir === 'desc' ? -1 : 1;
  rows.sort((a, b) => {
    const af = a.entry.kind === 'folder' ? 0 : 1;
    const bf = b.entry.kind === 'folder' ? 0 : 1;
    if (af !== bf) return af - bf;
    let c: number;
    if (view.sortKey === 'name') c = collator.compare(a.entry.name, b.entry.name);
    else c = (a.entry[view.sortKey] ?? 0) - (b.entry[view.sortKey] ?? 0);
    return c !== 0 ? sign * c : a.index - b.index;
  });
  return rows.map((r) => r.entry);
}

/** A header click: the sort column flips, another column starts ascending by name, else descending. */
export function nextSort(key: SortKey, dir: SortDir, clicked: SortKey): { sortKey: SortKey; sortDir: SortDir } {
  if (clicked === key) return { sortKey: key, sortDir: dir === 'asc' ? 'desc' : 'asc' };
  return { sortKey: clicked, sortDir: clicked === 'name' ? 'asc' : 'desc' };
}

export function isSelectable(entry: { kind: string }): boolean {
  return entry.kind === 'file' || entry.kind === 'folder';
}

export interface Selection {
  paths: ReadonlySet<string>;
  anchor: number | null;
}

export type ClickOutcome = { selection: Selection; open?: SftpEntry };

/**
 * A click on row `index` of `rows`: Shift extends from the anchor (adding with Ctrl/Meta),
 * Ctrl/Meta toggles, a plain click opens a folder or makes a file the only selection.
 */
export function clickRow(
  rows: readonly SftpEntry[],
  index: number,
  selection: Selection,
  keys: { shift: boolean; ctrl: boolean },
): ClickOutcome {
  const entry = rows[index];
  if (!entry || !isSelectable(entry)) return { selection };
  if (keys.shift && selection.anchor !== null) {
    const from = Math.min(selection.anchor, index);
    const to = Math.max(selection.anchor, index);
    const next = new Set(keys.ctrl ? selection.paths : []);
    for (let i = from; i <= to && i < rows.length; i++) if (isSelectable(rows[i])) next.add(rows[i].path);
    return { selection: { paths: next, anchor: index } };
  }
  if (keys.ctrl) {
    const next = new Set(selection.paths);
    if (next.has(entry.path)) next.delete(entry.path);
    else next.add(entry.path);
    return { selection: { paths: next, anchor: index } };
  }
  if (entry.kind === 'folder') return { selection: { paths: new Set(), anchor: null }, open: entry };
  if (selection.paths.size === 1 && selection.paths.has(entry.path)) return { selection: { ...selection, anchor: index } };
  return { selection: { paths: new Set([entry.path]), anchor: index } };
}

export function selectAll(rows: readonly SftpEntry[]): Selection {
  const selectable = rows.filter(isSelectable);
  return { paths: new Set(selectable.map((e) => e.path)), anchor: selectable.length > 0 ? rows.indexOf(selectable[0]) : null };
}

/** The trail of the path bar: the root, the hidden ancestors and the last component. */
export function breadcrumb(path: string): { hidden: Array<{ name: string; path: string }>; last: { name: string; path: string } | null } {
  const parts = path.split('/').filter((p) => p.length > 0);
  const crumbs = parts.map((name, i) => ({ name, path: `/${parts.slice(0, i + 1).join('/')}` }));
  if (crumbs.length === 0) return { hidden: [], last: null };
  return { hidden: crumbs.slice(0, -1), last: crumbs[crumbs.length - 1] };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const BAND_THRESHOLD_PX = 6;

/** The rectangle spanned by two points, clipped to `area`. */
export function bandRect(x0: number, y0: number, x1: number, y1: number, area: Box): Box {
  return {
    left: Math.max(Math.min(x0, x1), area.left),
    top: Math.max(Math.min(y0, y1), area.top),
    right: Math.min(Math.max(x0, x1), area.right),
    bottom: Math.min(Math.max(y0, y1), area.bottom),
  };
}

/**
 * The selection of a rubber band: the base (when additive) plus every file or folder row
 * whose box overlaps the band vertically, provided the table overlaps it horizontally.
 */
export function bandSelection(
  band: Box,
  table: Box,
  rows: ReadonlyArray<{ path: string; kind: string; box: Box }>,
  base: ReadonlySet<string>,
): Set<string> {
  const next = new Set(base);
  if (table.right < band.left || table.left > band.right) return next;
  for (const row of rows) {
    if (!isSelectable(row) || row.box.bottom < band.top || row.box.top > band.bottom) continue;
    next.add(row.path);
  }
  return next;
}
