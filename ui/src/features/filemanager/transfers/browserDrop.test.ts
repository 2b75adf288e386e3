import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { droppedItems, MAX_DROPPED_ENTRIES, stageDroppedItems, STAGE_CHUNK_BYTES, type DroppedItem } from './browserDrop';
import { DropTracker, type DragDropOptions } from './useDragDrop';

// Node's Blob reads like the browser's (the test DOM's has no arrayBuffer).
const blob = (parts: Array<string | Uint8Array>) => new NodeBlob(parts) as unknown as Blob;

// A browser file-system entry tree: folders give their children in batches of two, as
// readEntries does for large folders.
type Tree = { [name: string]: string | Tree };
function entry(name: string, node: string | Tree): unknown {
  if (typeof node === 'string') {
    return { isFile: true, isDirectory: false, name, file: (ok: (f: Blob) => void) => ok(blob([node])) };
  }
  return {
    isFile: false, isDirectory: true, name,
    createReader() {
      const children = Object.entries(node).map(([n, c]) => entry(n, c));
      return { readEntries: (ok: (e: unknown[]) => void) => ok(children.splice(0, 2)) };
    },
  };
}
function transfer(tree: Tree): DataTransfer {
  const items = Object.entries(tree).map(([name, node]) => ({ kind: 'file', webkitGetAsEntry: () => entry(name, node), getAsFile: () => null }));
  return { items, files: [], types: ['Files'] } as unknown as DataTransfer;
}

// The core's side of the staging: a file system of paths, and the calls it was given.
function fakeCore(failOn?: string) {
  const files = new Map<string, number[]>();
  const dirs = new Set<string>();
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const call = vi.fn(async (cmd: string, args: Record<string, unknown> = {}): Promise<any> => {
    calls.push({ cmd, args });
    const path = args.path as string;
    if (failOn && path?.endsWith(failOn)) throw new Error('disk full');
    if (cmd === 'private_work_dir') return '/app/sftp_upload_tmp';
    if (cmd === 'plugin:fs|mkdir') dirs.add(path);
    if (cmd === 'plugin:fs|write_file') {
      const o = (args.options ?? {}) as Record<string, unknown>;
      if (o.createNew && files.has(path)) throw new Error('exists');
      files.set(path, (o.append ? files.get(path) ?? [] : []).concat(args.data as number[]));
    }
    if (cmd === 'plugin:fs|remove') {
      for (const k of [...files.keys()]) if (k.startsWith(path)) files.delete(k);
      for (const k of [...dirs]) if (k.startsWith(path)) dirs.delete(k);
    }
    return null;
  });
  return { call, files, dirs, calls };
}

const names = (items: DroppedItem[]): unknown => items.map((i) => (i.kind === 'file' ? i.name : { [i.name]: names(i.children) }));

describe('browser drops', () => {
  it('walks dropped folders whole and stages them as owner-only copies under one new folder', async () => {
    const tree: Tree = { 'a.txt': 'A', docs: { 'b.md': 'BB', deep: { 'c.bin': 'CCC' }, 'e.txt': '', 'f.txt': 'F' } };
    const items = await droppedItems(transfer(tree))();
    expect(names(items)).toEqual(['a.txt', { docs: ['b.md', { deep: ['c.bin'] }, 'e.txt', 'f.txt'] }]);

    const core = fakeCore();
    const staged = await stageDroppedItems(core.call, items);
    const root = [...core.dirs].find((d) => /\/sftp_upload_tmp\/drop-[a-z0-9-]+$/.test(d))!;
    expect(staged.paths).toEqual([`${root}/a.txt`, `${root}/docs`]);
    expect(Object.fromEntries([...core.files].map(([p, b]) => [p.slice(root.length), String.fromCharCode(...b)]))).toEqual({
      '/a.txt': 'A', '/docs/b.md': 'BB', '/docs/deep/c.bin': 'CCC', '/docs/e.txt': '', '/docs/f.txt': 'F',
    });
    const opts = (c: { args: Record<string, unknown> }) => (c.args.options ?? {}) as Record<string, unknown>;
    for (const c of core.calls.filter((c) => c.cmd === 'plugin:fs|write_file' && opts(c).createNew)) expect(opts(c).mode).toBe(0o600);
    await staged.dispose();
    expect(core.files.size + core.dirs.size).toBe(0);
  });

  it('sends a large file in chunks that append to the copy it made', async () => {
    const bytes = new Uint8Array(2 * STAGE_CHUNK_BYTES + 7).map((_, i) => i % 251);
    const core = fakeCore();
    const staged = await stageDroppedItems(core.call, [{ kind: 'file', name: 'big', file: blob([bytes]) }]);
    const writes = core.calls.filter((c) => c.cmd === 'plugin:fs|write_file');
    const opts = (w: { args: Record<string, unknown> }) => (w.args.options ?? {}) as Record<string, unknown>;
    expect(writes.map((w) => [(w.args.data as number[]).length, !!opts(w).createNew, !!opts(w).append])).toEqual([
      [STAGE_CHUNK_BYTES, true, false], [STAGE_CHUNK_BYTES, false, true], [7, false, true],
    ]);
    // Compared as one buffer: the matcher's element-wise walk over a MiB takes seconds on a loaded machine.
    expect(Buffer.compare(Buffer.from(core.files.get(staged.paths[0])!), Buffer.from(bytes))).toBe(0);
  });

  it('a failed copy removes what was staged; a tree past the entry limit is refused', async () => {
    const core = fakeCore('two.txt');
    await expect(stageDroppedItems(core.call, [
      { kind: 'file', name: 'one.txt', file: blob(['1']) },
      { kind: 'file', name: 'two.txt', file: blob(['2']) },
    ])).rejects.toThrow('disk full');
    expect(core.files.size + core.dirs.size).toBe(0);

    const wide: Tree = {};
    for (let i = 0; i <= MAX_DROPPED_ENTRIES; i++) wide[`f${i}`] = '';
    await expect(droppedItems(transfer({ wide }))()).rejects.toThrow(/过多/);
  });
});

describe('DropTracker', () => {
  afterEach(() => {
    window.__calvex_internal_drag_active = undefined;
  });
  const rect = { left: 100, top: 50, right: 300, bottom: 250 } as DOMRect;
  function tracker(onDrop: (paths: string[]) => Promise<void> | void, clock = { now: 0 }) {
    const over: boolean[] = [];
    const opts: DragDropOptions = { enabled: true, onDrop, targetRef: { current: { getBoundingClientRect: () => rect } as HTMLElement } };
    const onError = vi.fn();
    opts.onError = onError;
    const t = new DropTracker(() => opts, (v) => over.push(v), () => {}, () => clock.now, () => 2);
    return { t, over, onError, clock };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('takes a drop inside the target (physical pixels), ignores outside, repeated and in-page drags', async () => {
    const onDrop = vi.fn();
    const { t, over, clock } = tracker(onDrop);
    t.handle('over', { position: { x: 200, y: 100 } }); // (100, 50): the corner is inside
    t.handle('over', { position: { x: 600, y: 100 } }); // right edge is outside
    expect(over).toEqual([true, false]);
    t.handle('drop', { position: { x: 700, y: 100 }, paths: ['/out'] });
    t.handle('drop', { position: { x: 300, y: 200 }, paths: ['/in', ''] });
    await flush();
    clock.now = 499;
    t.handle('drop', { position: { x: 300, y: 200 }, paths: ['/again'] });
    window.__calvex_internal_drag_active = true;
    clock.now = 2000;
    t.handle('drop', { position: { x: 300, y: 200 }, paths: ['/internal'] });
    window.__calvex_internal_drag_active = undefined;
    t.handle('drop', { position: { x: 300, y: 200 }, paths: ['/later'] });
    await flush();
    expect(onDrop.mock.calls).toEqual([[['/in']], [['/later']]]);
  });

  it('a staged drop hands over the copies and removes them, also when the upload fails', async () => {
    const dispose = vi.fn(async () => {});
    const { t, onError } = tracker(() => Promise.reject(new Error('upload failed')));
    t.handle('drop', { position: { x: 300, y: 200 }, stage: async () => ({ paths: ['/app/x/a'], dispose }) });
    await vi.waitFor(() => expect(onError).toHaveBeenCalled());
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(String(onError.mock.calls[0][0])).toContain('upload failed');
  });
});
