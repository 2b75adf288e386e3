import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { overwriteScript } from './shellCommands';

// The overwrite script run by a real sh in a scratch folder.
let root = '';
afterEach(() => rmSync(root, { recursive: true, force: true }));

function tree(files: Record<string, string>): string {
  root = mkdtempSync(join(tmpdir(), 'fm-overwrite-'));
  for (const [path, body] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    if (body !== '/') writeFileSync(join(root, path), body);
    else mkdirSync(join(root, path), { recursive: true });
  }
  return root;
}

function run(mode: 'copy' | 'cut', from: string, to: string): boolean {
  try {
    execFileSync('sh', ['-c', overwriteScript(mode, join(root, from), join(root, to), 'op1')], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const read = (path: string) => readFileSync(join(root, path), 'utf8');
const leftovers = (dir: string) => readdirSync(join(root, dir)).filter((n) => n.startsWith('.marvolt_tmp_'));

describe('overwrite on paste', () => {
  it.each([
    ['copy', true],
    ['cut', false],
  ] as const)('%s of a file replaces the target file', (mode, sourceStays) => {
    tree({ "src/it's -rf": 'new', "dst/it's -rf": 'old' });
    expect(run(mode, "src/it's -rf", "dst/it's -rf")).toBe(true);
    expect(read("dst/it's -rf")).toBe('new');
    expect(existsSync(join(root, "src/it's -rf"))).toBe(sourceStays);
    expect(leftovers('dst')).toEqual([]);
  });

  it('copy of a folder replaces the target folder, old entries gone', () => {
    tree({ 'src/d/a': 'A', 'dst/d/old': 'O' });
    expect(run('copy', 'src/d', 'dst/d')).toBe(true);
    expect(readdirSync(join(root, 'dst/d'))).toEqual(['a']);
  });

  it.each([
    ['a missing source', { 'dst/f': 'old' }, 'copy', 'src/f', 'dst/f'],
    ['a folder onto a file', { 'src/f/x': 'X', 'dst/f': 'old' }, 'copy', 'src/f', 'dst/f'],
    ['a moved folder onto a file', { 'src/f/x': 'X', 'dst/f': 'old' }, 'cut', 'src/f', 'dst/f'],
  ] as const)('%s fails and leaves the old target and no temporary', (_, files, mode, from, to) => {
    tree(files);
    expect(run(mode, from, to)).toBe(false);
    expect(read('dst/f')).toBe('old');
    expect(leftovers('dst')).toEqual([]);
    if (mode === 'cut') expect(read('src/f/x')).toBe('X');
  });
});
