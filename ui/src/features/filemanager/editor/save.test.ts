import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { decodeFile, iconvName } from './encoding';
import { readRemoteFile, saveRemoteFile, type EditorIo } from './editorIo';
import { MAX_COMMAND_BYTES, READ_START } from './saveCommands';

// The save's server side runs in a real sh in a scratch folder; the page side is the real
// code. The SFTP upload is a copy of the staged file (or missing), the rest is the shell.
let root = '';
let commands: string[] = [];
beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'fm-editor-save-'));
  commands = [];
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

interface Peer {
  /** What the SFTP upload does with the staged bytes; absent means the server has no SFTP. */
  upload?: (bytes: Buffer, remote: string) => void;
}

function io(peer: Peer): EditorIo {
  const staged = new Map<string, Buffer>();
  const listeners: Array<(e: { payload: unknown }) => void> = [];
  return {
    token: () => 'tok1',
    exec: async (_id, command) => {
      commands.push(command);
      const run = spawnSync('sh', ['-c', command], { encoding: 'utf8', maxBuffer: 64 << 20 });
      return `${run.stdout}${run.stderr}`;
    },
    listen: async (_event, callback) => {
      listeners.push(callback as (e: { payload: unknown }) => void);
      return () => {};
    },
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      switch (cmd) {
        case 'plugin:fs|mkdir':
          return null;
        case 'plugin:fs|write_file':
          staged.set('local', Buffer.from(args.data as number[]));
          return null;
        case 'plugin:path|resolve_directory':
          return '/app';
        case 'plugin:path|join':
          return 'local';
        case 'plugin:fs|remove':
          staged.delete('local');
          return null;
        case 'sftp_upload': {
          if (!peer.upload) throw { code: 'SFTP_ERROR', message: 'subsystem request failed' };
          peer.upload(staged.get(String(args.localPath))!, String(args.remotePath));
          const payload = { session_id: 's1', op_id: args.opId, stage: 'done', transferred: 0, total: null, error: null };
          setTimeout(() => listeners.forEach((l) => l({ payload })), 0);
          return null;
        }
        case 'sftp_read_file':
          throw { code: 'SFTP_ERROR', message: 'subsystem request failed' };
        default:
          throw new Error(`unexpected ${cmd}`);
      }
    }) as EditorIo['invoke'],
  };
}

const sftp: Peer = { upload: (bytes, remote) => writeFileSync(remote, bytes) };
const shellOnly: Peer = {};
const encode = (text: string, encoding: string) =>
  /^utf-8$/.test(encoding) ? Buffer.from(text) : execFileSync('iconv', ['-f', 'UTF-8', '-t', iconvName(encoding)], { input: text });
const leftovers = () => readdirSync(root).filter((n) => n.startsWith('.marvolt_edit_'));

/** A file on "the server", opened as the editor does (shell read), edited and saved. */
async function edit(peer: Peer, file: Buffer, encoding: string, change: (text: string) => string) {
  const path = join(root, 'it\'s a "file".txt');
  writeFileSync(path, file);
  chmodSync(path, 0o640);
  const { bytes } = await readRemoteFile(io(peer), 's1', path);
  const decoded = decodeFile(bytes, encoding);
  const saving = saveRemoteFile(io(peer), 's1', path, change(decoded.text), { ...decoded, encoding });
  return { path, saving };
}

describe('saving a file', () => {
  it.each([
    ['utf-8', true, true, sftp],
    ['utf-8', true, true, shellOnly],
    ['gbk', false, true, sftp],
    ['gbk', true, true, shellOnly],
    ['shift_jis', false, false, shellOnly],
  ] as const)('%s mark=%s crlf=%s upload=%s: only the edit changes, mode kept, no temporary left', async (encoding, mark, crlf, peer) => {
    const eol = crlf ? '\r\n' : '\n';
    const before = `第一行 \\ one${eol}第二行${eol}`;
    const prefix = Buffer.from(mark ? [0xef, 0xbb, 0xbf] : []);
    const { path, saving } = await edit(peer, Buffer.concat([prefix, encode(before, encoding)]), encoding, (t) => t.replace('one', '一'));
    await saving;
    expect(readFileSync(path)).toEqual(Buffer.concat([prefix, encode(before.replace('one', '一'), encoding)]));
    expect(statSync(path).mode & 0o777).toBe(0o640);
    expect(leftovers()).toEqual([]);
  });

  it('a 1 MiB file through the shell goes in commands each below 64 KiB', async () => {
    const line = `${'x'.repeat(1023)}\n`;
    const { path, saving } = await edit(shellOnly, Buffer.from(line.repeat(1024)), 'utf-8', (t) => `${t}end\n`);
    await saving;
    expect(readFileSync(path, 'utf8')).toBe(`${line.repeat(1024)}end\n`);
    const writes = commands.filter((c) => c.includes('printf %s'));
    expect(writes.length).toBeGreaterThan(16);
    for (const c of commands) expect(Buffer.byteLength(c)).toBeLessThan(MAX_COMMAND_BYTES);
  });

  it('a shell read whose output ends early fails instead of showing a part', async () => {
    const cut: EditorIo = { ...io(shellOnly), exec: async () => `${READ_START}\naGVsbG8g` };
    await expect(readRemoteFile(cut, 's1', '/x')).rejects.toThrow('read only in part');
  });

  it.each([
    ['a character GBK lacks', sftp, (t: string) => `${t}😀`, 'conversion to GBK failed'],
    ['an upload that arrived short', { upload: (b: Buffer, r: string) => writeFileSync(r, b.subarray(0, 3)) }, (t: string) => `${t}!`, 'incomplete content'],
  ] as const)('%s fails and leaves the file whole', async (_name, peer, change, message) => {
    const file = encode('中文内容\r\n', 'gbk');
    const { path, saving } = await edit(peer, file, 'gbk', change);
    await expect(saving).rejects.toThrow(message);
    expect(readFileSync(path)).toEqual(file);
    expect(leftovers()).toEqual([]);
  });

  it('a failing final write keeps the complete new content and names it', async () => {
    const target = join(root, 'not-a-file');
    execFileSync('mkdir', [target]);
    await expect(saveRemoteFile(io(sftp), 's1', target, 'new\n', { eol: 'lf', hadBom: false, rawBom: false, encoding: 'gbk' })).rejects.toThrow(
      `the new content is kept in ${root}/.marvolt_edit_tok1.conv`,
    );
    expect(leftovers()).toEqual(['.marvolt_edit_tok1.conv']);
    expect(readFileSync(join(root, '.marvolt_edit_tok1.conv'), 'utf8')).toBe('new\n');
  });

  it('writes through the file, so a link keeps pointing at it', async () => {
    const real = join(root, 'real.conf');
    writeFileSync(real, 'a=1\n');
    const link = join(root, 'link.conf');
    copyFileSync(real, link);
    rmSync(link);
    execFileSync('ln', ['-s', real, link]);
    await saveRemoteFile(io(sftp), 's1', link, 'a=2\n', { eol: 'lf', hadBom: false, rawBom: false, encoding: 'utf-8' });
    expect(readFileSync(real, 'utf8')).toBe('a=2\n');
    expect(statSync(link, { throwIfNoEntry: true }).isFile()).toBe(true);
  });
});
