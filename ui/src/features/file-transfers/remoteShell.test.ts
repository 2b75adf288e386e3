import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import {
  buildExtractScript,
  cleanTerminalText,
  execWithExitCode,
  parseExitMarker,
  parseUploadRoot,
  shellQuote,
  stagingFolderName,
} from './remoteShell';

// Runs what the module would send to the server on this machine's own shell; like the
// remote execution it answers everything printed, in order, whatever the exit status.
const localExec = (command: string) => {
  try {
    return Promise.resolve(execFileSync('sh', ['-c', `${command} 2>&1`], { encoding: 'utf8' }));
  } catch (error) {
    return Promise.resolve(String((error as { stdout?: string }).stdout ?? ''));
  }
};

describe('exit marker', () => {
  it.each([
    ['plain output', 'hello\n', 'hello', 0],
    ['marker with code', 'out line\n__CALVEX_EXIT_CODE__:0\n', 'out line', 0],
    ['non-zero code', 'bad\n__CALVEX_EXIT_CODE__:2', 'bad', 2],
    ['last marker wins', '__CALVEX_EXIT_CODE__:1\nagain\n__CALVEX_EXIT_CODE__:0', '__CALVEX_EXIT_CODE__:1\nagain', 0],
    ['no digits', 'x\n__CALVEX_EXIT_CODE__:', 'x', 0],
    ['terminal noise', '\x1b]0;user@host\x07\x1b[32mok\x1b[0m\r\n]133;D\x1b=__CALVEX_EXIT_CODE__:3\x07', 'ok', 3],
    ['OSC ended by ST', '\x1b]7;file://h/tmp\x1b\\done\n__CALVEX_EXIT_CODE__:0', 'done', 0],
  ])('%s', (_name, raw, output, code) => {
    expect(parseExitMarker(raw)).toEqual({ output, code });
  });

  it('cleans control characters but keeps line breaks inside', () => {
    expect(cleanTerminalText('\x00a\x08\tb\nc\x1f ')).toBe('a\tb\nc');
  });

  it('fails with the output, or the exit code when there is none', async () => {
    await expect(execWithExitCode(localExec, 'echo broken >&2; exit 3')).rejects.toThrow('broken');
    await expect(execWithExitCode(localExec, 'exit 4')).rejects.toThrow('远端命令失败（exit 4）');
    await expect(execWithExitCode(localExec, 'printf "a b"')).resolves.toBe('a b');
    let timeout: number | null = null;
    await execWithExitCode((c, t) => { timeout = t; return localExec(c); }, 'true');
    expect(timeout).toBe(300);
  });
});

describe('quoting', () => {
  it.each([
    ['simple', "'simple'"],
    ['with space', "'with space'"],
    ["it's", "'it'\\''s'"],
    ['$(rm -rf /) `x` "y"', "'$(rm -rf /) `x` \"y\"'"],
  ])('%s', (value, quoted) => {
    expect(shellQuote(value)).toBe(quoted);
  });

  it('brings names with quotes, spaces and non-ASCII through a login shell unchanged', async () => {
    const name = `it's a "név" $HOME \`x\` 中文`;
    await expect(execWithExitCode(localExec, `printf '%s' ${shellQuote(name)}`)).resolves.toBe(name);
  });

  it.each([
    ['folder-upload-1700000000000-abc123', '.marvolt_extract_folder-upload-1700000000000-abc123'],
    ['a/b c;d', '.marvolt_extract_a_b_c_d'],
    ['', '.marvolt_extract_upload'],
    ['x'.repeat(120), `.marvolt_extract_${'x'.repeat(96)}`],
  ])('staging name of %s', (opId, name) => {
    expect(stagingFolderName(opId)).toBe(name);
  });
});

describe('extraction script on a real shell and tar', () => {
  let root = '';
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function prepare(existing: string[]) {
    root = mkdtempSync(join(tmpdir(), 'marvolt-script-'));
    const src = join(root, 'src');
    mkdirSync(join(src, 'docs', 'sub'), { recursive: true });
    writeFileSync(join(src, 'docs', 'sub', "it's here.txt"), 'content');
    const remote = join(root, "dest dir 'q'");
    mkdirSync(remote);
    for (const e of existing) mkdirSync(join(remote, e));
    const archive = join(remote, '.marvolt_temp_op1.tar.gz');
    execFileSync('tar', ['-czf', archive, '-C', src, 'docs']);
    return { remote, archive };
  }

  it('moves the root to a free name and removes the staging folder and the archive', async () => {
    const { remote, archive } = prepare(['docs']);
    const out = await execWithExitCode(localExec, buildExtractScript(remote, archive, 'docs', 'op1'), 1800);
    expect(parseUploadRoot(out, 'docs')).toBe('docs_1');
    expect(readFileSync(join(remote, 'docs_1', 'sub', "it's here.txt"), 'utf8')).toBe('content');
    expect(existsSync(archive)).toBe(false);
    expect(readdirSync(remote).sort()).toEqual(['docs', 'docs_1']);
  });

  it('fails without the expected root and keeps the archive for the clean-up', async () => {
    const { remote, archive } = prepare([]);
    await expect(execWithExitCode(localExec, buildExtractScript(remote, archive, 'other', 'op1'), 1800)).rejects.toThrow(
      'Archive missing expected root directory: other',
    );
    expect(readdirSync(remote)).toEqual(['.marvolt_temp_op1.tar.gz']);
  });

  it('reads the created name after the marker', () => {
    expect(parseUploadRoot('x\n__MARVOLT_FOLDER_UPLOAD_ROOT__=docs_2 \nmore', 'docs')).toBe('docs_2');
    expect(parseUploadRoot('__MARVOLT_FOLDER_UPLOAD_ROOT__=', 'docs')).toBe('docs');
    expect(parseUploadRoot('nothing', 'docs')).toBe('docs');
  });
});
