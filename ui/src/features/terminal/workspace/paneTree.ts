// The pane tree of a tab: leaves hold sessions, splits hold two children side by side
// ("horizontal") or stacked ("vertical"). Limits: 4 across, 4 down, 16 panes a tab.

export interface LeafNode {
  type: 'leaf';
  sessionId: string;
}

export interface SplitNode {
  type: 'split';
  id: string;
  direction: 'horizontal' | 'vertical';
  first: PaneNode;
  second: PaneNode;
  splitPercentage: number;
}

export type PaneNode = LeafNode | SplitNode;

export const MAX_ACROSS = 4;
export const MAX_DOWN = 4;
export const MAX_PANES = 16;

export function randomId(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function leaf(sessionId: string): LeafNode {
  return { type: 'leaf', sessionId };
}

export function leaves(node: PaneNode | null | undefined): string[] {
  if (!node) return [];
  if (node.type === 'leaf') return [node.sessionId];
  return [...leaves(node.first), ...leaves(node.second)];
}

export function firstLeaf(node: PaneNode | null | undefined): string | null {
  if (!node) return null;
  return node.type === 'leaf' ? node.sessionId : firstLeaf(node.first);
}

/** Panes side by side at the widest point. */
export function across(node: PaneNode): number {
  if (node.type === 'leaf') return 1;
  return node.direction === 'horizontal' ? across(node.first) + across(node.second) : Math.max(across(node.first), across(node.second));
}

/** Panes stacked at the tallest point. */
export function down(node: PaneNode): number {
  if (node.type === 'leaf') return 1;
  return node.direction === 'vertical' ? down(node.first) + down(node.second) : Math.max(down(node.first), down(node.second));
}

export function withinLimits(node: PaneNode): boolean {
  return leaves(node).length <= MAX_PANES && across(node) <= MAX_ACROSS && down(node) <= MAX_DOWN;
}

export function replaceLeaf(node: PaneNode, sessionId: string, replacement: PaneNode): PaneNode {
  if (node.type === 'leaf') return node.sessionId === sessionId ? replacement : node;
  const first = replaceLeaf(node.first, sessionId, replacement);
  const second = replaceLeaf(node.second, sessionId, replacement);
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

/** The tree without that leaf; its parent split collapses to the sibling. */
export function removeLeaf(node: PaneNode, sessionId: string): PaneNode | null {
  if (node.type === 'leaf') return node.sessionId === sessionId ? null : node;
  const first = removeLeaf(node.first, sessionId);
  const second = removeLeaf(node.second, sessionId);
  if (!first) return second;
  if (!second) return first;
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

/** Splits the active leaf; null when the result would pass a limit. */
export function splitLeaf(root: PaneNode, activeId: string, newId: string, direction: SplitNode['direction']): PaneNode | null {
  const split: SplitNode = { type: 'split', id: randomId(8), direction, first: leaf(activeId), second: leaf(newId), splitPercentage: 50 };
  const next = replaceLeaf(root, activeId, split);
  if (next === root) return null;
  return withinLimits(next) ? next : null;
}

export function setSplitPercentage(node: PaneNode, splitId: string, percentage: number): PaneNode {
  if (node.type === 'leaf') return node;
  if (node.id === splitId) return { ...node, splitPercentage: Math.min(90, Math.max(10, percentage)) };
  const first = setSplitPercentage(node.first, splitId, percentage);
  const second = setSplitPercentage(node.second, splitId, percentage);
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

/** Columns and rows of a batch of n panes. */
export function batchGrid(n: number): { columns: number; rows: number } {
  if (n <= 1) return { columns: 1, rows: 1 };
  if (n === 2) return { columns: 2, rows: 1 };
  if (n <= 4) return { columns: 2, rows: 2 };
  if (n <= 6) return { columns: 3, rows: 2 };
  if (n <= 9) return { columns: 3, rows: 3 };
  if (n <= 12) return { columns: 4, rows: 3 };
  return { columns: 4, rows: 4 };
}

/** The grid label the batch picker shows, rows × columns. */
export function batchGridLabel(n: number): string {
  const { columns, rows } = batchGrid(n);
  return `${rows}×${columns}`;
}

function balanced(items: PaneNode[], direction: SplitNode['direction']): PaneNode {
  if (items.length === 1) return items[0];
  const half = Math.ceil(items.length / 2);
  return {
    type: 'split',
    id: randomId(8),
    direction,
    first: balanced(items.slice(0, half), direction),
    second: balanced(items.slice(half), direction),
    splitPercentage: (half / items.length) * 100,
  };
}

/** Rows of `columns` panes in order, each a balanced row of side-by-side splits, stacked. */
export function batchTree(sessionIds: string[]): PaneNode | null {
  if (sessionIds.length === 0) return null;
  const { columns } = batchGrid(sessionIds.length);
  const rows: PaneNode[] = [];
  for (let i = 0; i < sessionIds.length; i += columns) rows.push(balanced(sessionIds.slice(i, i + columns).map(leaf), 'horizontal'));
  return balanced(rows, 'vertical');
}

/**
 * The tree with only the leaves whose session exists; a split that loses one side becomes
 * the other. Splits keep their id (a random one when missing), direction ("vertical" or
 * else "horizontal") and share (50 when not a finite number).
 */
export function pruneTree(node: unknown, exists: (sessionId: string) => boolean, depth = 0): PaneNode | null {
  if (depth > 64 || !node || typeof node !== 'object') return null;
  const n = node as Record<string, unknown>;
  if (n.type === 'leaf') {
    return typeof n.sessionId === 'string' && n.sessionId !== '' && exists(n.sessionId) ? leaf(n.sessionId) : null;
  }
  if (n.type !== 'split') return null;
  const first = pruneTree(n.first, exists, depth + 1);
  const second = pruneTree(n.second, exists, depth + 1);
  if (!first) return second;
  if (!second) return first;
  return {
    type: 'split',
    id: typeof n.id === 'string' && n.id !== '' ? n.id : randomId(8),
    direction: n.direction === 'vertical' ? 'vertical' : 'horizontal',
    first,
    second,
    splitPercentage: typeof n.splitPercentage === 'number' && Number.isFinite(n.splitPercentage) ? n.splitPercentage : 50,
  };
}
