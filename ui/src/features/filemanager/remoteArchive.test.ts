import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseExitMarker } from '../file-transfers/remoteShell';
import { compressCommand, extractCommand, MISSING_UNZIP_TOOL, MISSING_ZIP_TOOL } from './remoteArchive';
import { compress, extract, type ArchiveDeps } from './useRemoteArchive';

// The archive commands run by a real sh in a scratch folder, with PATH holding only the
// tools a case names, so every fall-back is the one that runs.

// Names a hostile server may list: options for tar and rm, a line break, an escape, a quote.
const HOSTILE = ['--checkpoint-action=exec=touch pwned', '-rf', 'line\nbreak', 'esc\x1b[31mred', "it's"];
const BASE_TOOLS = ['sh', 'rm', 'mkdir', 'mv', 'cat', 'ls', 'touch', 'cp', 'dirname', 'basename', 'env', 'readlink', 'uname', 'sed', 'grep', 'which'];

let root = '';
let bin = '';

function which(tool: string): string | null {
  if (tool === 'python3') return existsSync('/usr/bin/python3') ? '/usr/bin/python3' : null;
  try {
    return execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

function pathWith(tools: string[]): string {
  bin = mkdtempSync(join(tmpdir(), 'fm-bin-'));
  for (const tool of [...BASE_TOOLS, ...tools]) {
    const at = which(tool);
    if (!at) throw new Error(`test needs ${tool} (scripts/debian-packages.txt)`);
    // jar finds its JDK through its own resolved path.
    symlinkSync(tool === 'jar' ? readlinkF(at) : at, join(bin, tool));
  }
  return bin;
}
const readlinkF = (p: string) => execFileSync('readlink', ['-f', p], { encoding: 'utf8' }).trim();

/** Runs as the session would: the output, failing with it on a non-zero exit. */
function runner(path: string): ArchiveDeps['run'] {
  return async (command) => {
    const wrapped = `(${command}) ; code=$?; echo __CALVEX_EXIT_CODE__:$code; exit $code`;
    let raw: string;
    try {
      raw = execFileSync('/bin/sh', ['-c', wrapped], { env: { PATH: path, HOME: root, LC_ALL: 'C.UTF-8' }, encoding: 'utf8', stdio: 'pipe' });
    } catch (error) {
      const e = error as { stdout?: string; stderr?: string };
      raw = `${e.stdout ?? ''}${e.stderr ?? ''}`;
    }
    const { output, code } = parseExitMarker(raw);
    if (code !== 0) throw new Error(output || `远端命令失败（exit ${code}）`);
    return output;
  };
}

function deps(path: string, answers: boolean[] = []): ArchiveDeps & { shown: Array<[string, string]>; asked: string[] } {
  const shown: Array<[string, string]> = [];
  const asked: string[] = [];
  return {
    run: runner(path),
    show: (text, kind) => void shown.push([text, kind]),
    refresh: vi.fn(),
    confirm: async (o) => (asked.push(o.title), answers.shift() ?? false),
    token: () => 'op1',
    shown,
    asked,
  };
}

function fixture() {
  root = mkdtempSync(join(tmpdir(), 'fm-archive-'));
  const work = join(root, 'work');
  mkdirSync(join(work, 'site', 'sub'), { recursive: true });
  writeFileSync(join(work, 'site', 'index.html'), '<h1>hi</h1>');
  writeFileSync(join(work, 'site', 'sub', 'a.txt'), 'a');
  for (const name of HOSTILE) writeFileSync(join(work, name), `body of ${name}`);
  return work;
}

/** Every path below `dir`, relative, sorted. */
function listTree(dir: string, prefix = ''): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? [`${prefix}${d.name}/`, ...listTree(join(dir, d.name), `${prefix}${d.name}/`)] : [`${prefix}${d.name}`],
  ).sort();
}
const pwned = () => execFileSync('find', [root, '-name', 'pwned*'], { encoding: 'utf8' }).trim();

beforeEach(() => fixture());
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
  if (bin) rmSync(bin, { recursive: true, force: true });
  bin = '';
});

const SOURCES = ['site', ...HOSTILE];
const EXPECTED = ['site/', 'site/index.html', 'site/sub/', 'site/sub/a.txt', ...HOSTILE].sort();

describe('compress and extract with each tool', () => {
  // [format, tools to pack with, tools to unpack with]
  const cases: Array<[string, 'tar.gz' | 'zip', string[], string[]]> = [
    ['tar.gz by GNU tar', 'tar.gz', ['tar', 'gzip'], ['tar', 'gzip']],
    ['tar.gz by bsdtar standing in for tar', 'tar.gz', ['tar', 'gzip'], ['tar', 'gzip']],
    ['zip by zip, unzip', 'zip', ['zip'], ['unzip']],
    ['zip by 7z', 'zip', ['7z'], ['7z']],
    ['zip by bsdtar', 'zip', ['bsdtar'], ['bsdtar']],
    ['zip by python3', 'zip', ['python3'], ['python3']],
    ['zip by jar', 'zip', ['jar'], ['jar']],
    ['zip unpacked by busybox', 'zip', ['zip'], ['busybox']],
  ];
  it.each(cases)('%s: hostile names go in and come out as names, nothing runs', async (label, format, packWith, unpackWith) => {
    const work = join(root, 'work');
    if (label.startsWith('tar.gz by bsdtar')) {
      // bsdtar answers to the name tar.
      bin = mkdtempSync(join(tmpdir(), 'fm-bin-'));
      for (const tool of BASE_TOOLS) symlinkSync(which(tool)!, join(bin, tool));
      symlinkSync(which('bsdtar')!, join(bin, 'tar'));
      symlinkSync(which('gzip')!, join(bin, 'gzip'));
    } else {
      pathWith(packWith);
    }
    const pack = deps(bin);
    await compress(pack, { entry: { name: 'site' }, sourceNames: SOURCES, name: 'bundle', format, conflictPolicy: 'keepBoth', cwd: work, existingNames: [] });
    const archive = format === 'zip' ? 'bundle.zip' : 'bundle.tar.gz';
    expect(pack.shown).toEqual([['压缩完成', 'success']]);
    expect(existsSync(join(work, archive))).toBe(true);

    if (!label.startsWith('tar.gz by bsdtar')) {
      rmSync(bin, { recursive: true, force: true });
      pathWith(unpackWith);
    }
    const unpack = deps(bin);
    await extract(unpack, { entry: { name: archive }, name: 'out', cwd: work, existingNames: [], entries: [] });
    expect(unpack.shown).toEqual([['解压完成', 'success']]);
    // Info-ZIP's unzip drops control characters from the names it writes.
    const expected = unpackWith[0] === 'unzip' ? EXPECTED.map((n) => n.replace(/[\x00-\x1f]/g, '')).sort() : EXPECTED;
    expect(listTree(join(work, 'out'))).toEqual(expected);
    expect(readFileSync(join(work, 'out', '-rf'), 'utf8')).toBe('body of -rf');
    expect(pwned()).toBe('');
  });

  it.each([
    ['zip', 'zip' as const, MISSING_ZIP_TOOL],
    ['unzip', 'unzip' as const, MISSING_UNZIP_TOOL],
  ])('without any %s tool: the 127 text, the install offer, and declining keeps the failure', async (_, what, text) => {
    pathWith([]);
    const d = deps(bin, [false]);
    const work = join(root, 'work');
    if (what === 'zip') {
      await expect(compress(d, { entry: { name: 'site' }, name: 'site', format: 'zip', cwd: work, existingNames: [] })).rejects.toThrow(text);
      expect(d.asked).toEqual(['远端缺少压缩工具']);
      expect(d.shown).toEqual([[`压缩失败: ${text}`, 'error']]);
    } else {
      writeFileSync(join(work, 'x.zip'), 'PK');
      await expect(extract(d, { entry: { name: 'x.zip' }, name: 'x.zip', cwd: work, existingNames: [], entries: [] })).rejects.toThrow(text);
      expect(d.asked).toEqual(['远端缺少解压工具']);
      expect(d.shown).toEqual([[`解压失败: ${text}`, 'error']]);
    }
  });

  it('without tar: "缺少依赖: tar"', async () => {
    pathWith(['gzip']);
    const d = deps(bin);
    await expect(compress(d, { entry: { name: 'site' }, name: 'site', cwd: join(root, 'work'), existingNames: [] })).rejects.toThrow('缺少依赖: tar');
  });
});

describe('archive names and conflicts', () => {
  it.each([
    ['keepBoth with logs.zip present', 'keepBoth', ['logs.zip'], 'logs (1).zip'],
    ['overwrite replaces logs.zip', 'overwrite', ['logs.zip'], 'logs.zip'],
  ] as const)('%s', async (_, policy, existing, made) => {
    const work = join(root, 'work');
    mkdirSync(join(work, 'logs'));
    writeFileSync(join(work, 'logs', 'today.log'), 'x');
    writeFileSync(join(work, 'logs.zip'), 'old');
    pathWith(['zip']);
    await compress(deps(bin), { entry: { name: 'logs' }, name: 'logs', format: 'zip', conflictPolicy: policy, cwd: work, existingNames: [...existing] });
    expect(readFileSync(join(work, made)).subarray(0, 2).toString()).toBe('PK');
    if (policy === 'keepBoth') expect(readFileSync(join(work, 'logs.zip'), 'utf8')).toBe('old');
  });

  it('skip leaves the existing archive and says so', async () => {
    pathWith(['tar', 'gzip']);
    const d = deps(bin);
    await compress(d, { entry: { name: 'site' }, name: 'site', conflictPolicy: 'skip', cwd: join(root, 'work'), existingNames: ['site.tar.gz'] });
    expect(d.shown).toEqual([['已存在同名压缩包，已跳过', 'success']]);
    expect(existsSync(join(root, 'work', 'site.tar.gz'))).toBe(false);
  });

  it('site.tar.gz extracts into site; merge onto a file refuses; keepBoth takes "site (1)"', async () => {
    const work = join(root, 'work');
    pathWith(['tar', 'gzip']);
    await compress(deps(bin), { entry: { name: 'site' }, name: 'site', cwd: work, existingNames: [] });
    rmSync(join(work, 'site'), { recursive: true });
    await extract(deps(bin), { entry: { name: 'site.tar.gz' }, name: 'site.tar.gz', cwd: work, existingNames: [], entries: [] });
    expect(readFileSync(join(work, 'site', 'site', 'index.html'), 'utf8')).toBe('<h1>hi</h1>');

    writeFileSync(join(work, 'plain'), 'file');
    const merge = deps(bin);
    await expect(
      extract(merge, { entry: { name: 'site.tar.gz' }, name: 'plain', cwd: work, existingNames: ['plain'], entries: [{ name: 'plain', kind: 'file' }] }),
    ).rejects.toThrow('目标名称已存在且为文件：plain。请选择"替换"或"保留两者"。');

    await extract(deps(bin), {
      entry: { name: 'site.tar.gz' },
      name: 'site',
      dirPolicy: 'keepBoth',
      cwd: work,
      existingNames: ['site', 'site.tar.gz'],
      entries: [{ name: 'site', kind: 'folder' }],
    });
    expect(existsSync(join(work, 'site (1)', 'site', 'index.html'))).toBe(true);
  });

  it('replace keeps the old folder when the archive is broken, and swaps it when whole', async () => {
    const work = join(root, 'work');
    pathWith(['tar', 'gzip']);
    writeFileSync(join(work, 'broken.tar.gz'), 'not an archive');
    mkdirSync(join(work, 'broken'));
    writeFileSync(join(work, 'broken', 'keep.txt'), 'old');
    const d = deps(bin, [true]);
    await expect(
      extract(d, { entry: { name: 'broken.tar.gz' }, name: 'broken', dirPolicy: 'replace', cwd: work, existingNames: ['broken'], entries: [{ name: 'broken', kind: 'folder' }] }),
    ).rejects.toThrow();
    expect(d.asked).toEqual(['替换目标']);
    expect(readFileSync(join(work, 'broken', 'keep.txt'), 'utf8')).toBe('old');
    expect(readdirSync(work).filter((n) => n.startsWith('.marvolt_tmp_'))).toEqual([]);

    await compress(deps(bin), { entry: { name: 'site' }, name: 'site', cwd: work, existingNames: [] });
    mkdirSync(join(work, 'target'));
    writeFileSync(join(work, 'target', 'stale.txt'), 'stale');
    await extract(deps(bin, [true]), { entry: { name: 'site.tar.gz' }, name: 'target', dirPolicy: 'replace', cwd: work, existingNames: ['target'], entries: [{ name: 'target', kind: 'folder' }] });
    expect(listTree(join(work, 'target'))).toEqual(['site/', 'site/index.html', 'site/sub/', 'site/sub/a.txt']);
  });

  it('declining the replace question stops with "已取消" and touches nothing', async () => {
    pathWith(['tar']);
    const d = deps(bin, [false]);
    await expect(
      extract(d, { entry: { name: 'a.tar' }, name: 'site', dirPolicy: 'replace', cwd: join(root, 'work'), existingNames: ['site'], entries: [{ name: 'site', kind: 'folder' }] }),
    ).rejects.toThrow('已取消');
    expect(existsSync(join(root, 'work', 'site', 'index.html'))).toBe(true);
  });

  it('refuses what is no known archive', async () => {
    const d = deps('/nonexistent');
    await expect(extract(d, { entry: { name: 'a.rar' }, name: 'a', cwd: '/', existingNames: [], entries: [] })).rejects.toThrow('不支持的压缩格式');
    expect(extractCommand({ folder: '/', archive: 'a.7z', target: 'a', replaceExisting: false, filePolicy: 'skip', token: 't' })).toBeNull();
  });
});

describe('command texts', () => {
  it('pass every listed name as ./name, so no name reaches a tool as an option', () => {
    const tar = compressCommand('/srv', ['-rf', '--checkpoint=1'], '-x.tar.gz', 'tar.gz');
    expect(tar).toContain("tar -czf './-x.tar.gz' './-rf' './--checkpoint=1'");
    const unpack = extractCommand({ folder: '/srv', archive: '-a.zip', target: '-rf', replaceExisting: false, filePolicy: 'overwrite', token: 't' })!;
    expect(unpack).toContain("mkdir -p -- './-rf'");
    expect(unpack).toContain("unzip -q -o './-a.zip' -d './-rf'");
  });
});
