import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';

import {
  base64ToText,
  containerShellCommand,
  diagnosticCommand,
  errorKind,
  filterContainers,
  filterImages,
  formatPermissions,
  formatSize,
  imageName,
  imageRef,
  isPaused,
  isRunning,
  joinPath,
  localFileName,
  parentPath,
  parsePermissionText,
  portText,
  shellTitle,
  shortId,
  textToBase64,
  type DockerContainer,
  type DockerImage,
} from './model';
import { friendlyText, nativeText } from './texts';
import { toFriendlyError } from '../file-transfers/friendlyError';

const container = (over: Partial<DockerContainer> = {}): DockerContainer => ({
  id: 'a'.repeat(64), name: 'web', image: 'nginx:1', imageId: '', command: '', createdAt: '', runningFor: '',
  ports: '', status: '', state: '', size: '', labels: '', ...over,
});
const image = (over: Partial<DockerImage> = {}): DockerImage => ({
  id: 'sha256:0123456789abcdef', repository: 'app', tag: '1', digest: '', createdSince: '', createdAt: '', size: '5MB', ...over,
});

describe('names, states and ports', () => {
  it.each([
    [' sha256:0123456789abcdef01 ', '0123456789ab'],
    ['abc', 'abc'],
    ['', ''],
  ])('short id of %j', (id, short) => expect(shortId(id)).toBe(short));

  it.each([
    [{ state: 'running', status: '' }, true, false],
    [{ state: ' RUNNING ', status: '' }, true, false],
    [{ state: '', status: 'Up 3 hours (Paused)' }, true, true],
    [{ state: 'paused', status: '' }, false, true],
    [{ state: 'exited', status: 'Exited (0)' }, false, false],
    [{ state: '', status: 'Up' }, false, false],
  ])('%j running %s paused %s', (c, running, paused) => {
    expect(isRunning(c)).toBe(running);
    expect(isPaused(c)).toBe(paused);
  });

  it.each([
    [{ repository: '<none>', tag: '<none>' }, '<none>'],
    [{ repository: '', tag: '' }, '<none>'],
    [{ repository: 'app/web', tag: '1.2' }, 'app/web:1.2'],
    [{ repository: 'app', tag: '' }, 'app'],
  ])('image name of %j', (i, name) => expect(imageName(i)).toBe(name));

  it('deletes an image by its id, else by its name', () => {
    expect(imageRef(image())).toBe('sha256:0123456789abcdef');
    expect(imageRef(image({ id: ' ', repository: 'r', tag: 't' }))).toBe('r:t');
  });

  it.each([
    ['', '-'],
    [' , ', '-'],
    ['0.0.0.0:80->80/tcp, [::]:80->80/tcp', '80->80/tcp, 80->80/tcp'],
    ['1/tcp, 2/tcp, 3/tcp, 4/tcp, 5/tcp', '1/tcp, 2/tcp, 3/tcp +2'],
  ])('ports %j', (ports, text) => expect(portText(ports)).toBe(text));
});

describe('error kinds and diagnostics', () => {
  it.each([
    [null, 'Got permission denied ... unix:///var/run/docker.sock', 'permissionDenied'],
    [null, 'Permission denied by the Docker daemon', 'permissionDenied'],
    [null, 'permission denied', 'unknown'],
    [null, 'Cannot connect to the Docker daemon at unix:///x', 'daemonUnavailable'],
    [null, 'error during connect', 'unknown'],
    [null, 'sh: docker: not found', 'dockerNotFound'],
    [null, '未找到 docker 命令', 'dockerNotFound'],
    [null, 'Connect and activate an SSH session first', 'unknown'],
    [{ available: false, version: null, error: 'x', code: 'daemonUnavailable' as const }, 'permission denied docker.sock', 'daemonUnavailable'],
  ])('%j %s', (availability, text, kind) => expect(errorKind(availability, text)).toBe(kind));

  it('copies the command of the kind', () => {
    expect(diagnosticCommand('permissionDenied')).toBe(
      "id; id -nG; ls -l /var/run/docker.sock 2>/dev/null; docker context show 2>/dev/null; printf 'DOCKER_HOST=%s\\n' \"$DOCKER_HOST\"",
    );
    expect(diagnosticCommand('daemonUnavailable').startsWith('docker version;')).toBe(true);
    expect(diagnosticCommand('unknown').startsWith('command -v docker; docker version;')).toBe(true);
    expect(diagnosticCommand('dockerNotFound')).toBe(diagnosticCommand('unknown'));
  });
});

describe('filters', () => {
  const list = [container({ name: 'web', ports: '0.0.0.0:8080->80/tcp' }), container({ id: 'b'.repeat(64), name: 'db', state: 'exited' })];
  it.each([
    ['', 2],
    ['  WEB ', 1],
    ['8080', 1],
    ['EXITED', 1],
    ['bbbb', 1],
    ['zzz', 0],
  ])('containers by %j', (q, n) => expect(filterContainers(list, q)).toHaveLength(n));
  it.each([
    ['app', 1],
    ['5mb', 1],
    ['0123', 1],
    ['nope', 0],
  ])('images by %j', (q, n) => expect(filterImages([image()], q)).toHaveLength(n));
});

describe('the container shell line', () => {
  it('runs bash when there is one, else sh, in the quoted folder', () => {
    expect(containerShellCommand('sha256:' + 'ab'.repeat(32))).toBe(
      "if docker exec 'abababababab' bash -lc 'exit' >/dev/null 2>&1; then docker exec -it 'abababababab' bash; else docker exec -it 'abababababab' sh; fi",
    );
    expect(containerShellCommand('abc123', " /srv/it's ")).toBe(
      "if docker exec -w '/srv/it'\\''s' 'abc123' bash -lc 'exit' >/dev/null 2>&1; then docker exec -it -w '/srv/it'\\''s' 'abc123' bash; else docker exec -it -w '/srv/it'\\''s' 'abc123' sh; fi",
    );
  });
  it.each([['ABC'], ['abc;rm'], ['-x'], ['']])('refuses the id %j', (id) => expect(containerShellCommand(id)).toBeNull());
  it.each([['/a\nb'], ['/a\u007fb'], ['/a\u001bb']])('refuses the folder %j', (dir) => expect(containerShellCommand('abc', dir)).toBeNull());
  it('reads back in a real shell as one folder', () => {
    const dir = "/tmp/$(id) `x` it's";
    const line = containerShellCommand('abc', dir)!;
    // A docker without bash in the container: the first probe fails, the sh branch runs.
    const fake = `docker() { if [ "$2" = -it ]; then printf '%s|%s|%s' "$4" "$5" "$6"; else return 1; fi; }; ${line}`;
    expect(execFileSync('sh', ['-c', fake], { encoding: 'utf8' })).toBe(`${dir}|abc|sh`);
  });
  it('titles the tab', () => {
    expect(shellTitle({ name: 'web', id: 'x' })).toBe('Docker · web');
    expect(shellTitle({ name: '', id: 'sha256:0123456789abcdef' }, ' /srv ')).toBe('Docker · 0123456789ab · /srv');
  });
});

describe('file browser rules', () => {
  it.each([
    [{ kind: 'folder', size: 10 }, '-'],
    [{ kind: 'file', size: null }, '-'],
    [{ kind: 'file', size: 0 }, '0 B'],
    [{ kind: 'file', size: 1023 }, '1023 B'],
    [{ kind: 'file', size: 1024 }, '1 KB'],
    [{ kind: 'file', size: 1536 }, '1.5 KB'],
    [{ kind: 'file', size: 5 * 1024 ** 3 }, '5 GB'],
  ])('size %j', (entry, text) => expect(formatSize(entry)).toBe(text));

  it.each([[0o644, '644'], [0o4755, '755'], [0o7, '007'], [null, '-']])('mode %s', (mode, text) => expect(formatPermissions(mode)).toBe(text));
  it.each([['/', '/'], ['/etc', '/'], ['/etc/nginx', '/etc'], ['x', '/']])('parent of %s', (p, parent) => expect(parentPath(p)).toBe(parent));
  it.each([
    ['/', 'a.txt', '/a.txt'],
    ['/etc/', 'x', '/etc/x'],
    ['\\srv\\app', ' new.conf ', '/srv/app/new.conf'],
    ['/srv', 'a/b', '/srv/ab'],
  ])('joins %s and %s', (dir, name, path) => expect(joinPath(dir, name)).toEqual({ path }));
  it.each([['..'], ['.'], ['./x'], ['../x'], ['  '], ['/']])('refuses the name %j', (name) => expect('error' in joinPath('/', name)).toBe(true));
  it.each([['0755', 493], ['644', 420], ['9', null], ['rwx', null], ['77777', null], ['64', null]])('permission text %s', (text, mode) =>
    expect(parsePermissionText(text)).toBe(mode));
  it('names an upload by the last component', () => {
    expect(localFileName('C:\\Users\\me\\notes.txt')).toBe('notes.txt');
    expect(localFileName('/home/me/a b.txt')).toBe('a b.txt');
  });
  it('round-trips text through base64 and refuses what is not base64', () => {
    const text = '中文 ' + 'x'.repeat(70000);
    expect(base64ToText(textToBase64(text))).toBe(text);
    expect(base64ToText(' aGk= \n')).toBe('hi');
    expect(base64ToText('/w==')).toBe('\ufffd');
    expect(base64ToText('a!==')).toBeNull();
    expect(base64ToText('abc')).toBeNull();
  });
});

describe('native texts in English', () => {
  it.each([
    ['Docker 对象标识包含非法字符', 'The Docker object reference contains characters that are not allowed'],
    ['不是目录: /srv/x', 'Not a directory: /srv/x'],
    ['Docker 命令执行超时（8 秒）', 'The Docker command timed out (8 s)'],
    ['文件超过容器上传上限（64 MB）', 'The file is over the container upload limit (64 MB)'],
    ['SSH 会话不存在或已断开: s1（请重新连接）', 'The SSH session does not exist or has disconnected: s1 (please reconnect)'],
    ['Error: No such container: x', 'Error: No such container: x'],
    ['容器内空间不足，原文件未改动: 还需 20 KB，可用 4 KB', 'Not enough space; the file is unchanged: 20 KB more needed, 4 KB free'],
    [
      '写入容器文件失败: cat: write error: No space left on device；新内容已保存在 /srv/.a；b.marvolt-x1.part',
      'Failed to write the container file: cat: write error: No space left on device; the new content is kept in /srv/.a；b.marvolt-x1.part',
    ],
  ])('%s', (zh, en) => {
    expect(nativeText(zh, 'en-US')).toBe(en);
    expect(nativeText(zh, 'zh-CN')).toBe(zh);
  });
  it('gives the friendly form in each language', () => {
    expect(friendlyText('rm: /x: Permission denied', 'zh-CN', toFriendlyError)).toBe('权限不足，请检查文件权限');
    expect(friendlyText('rm: /x: Permission denied', 'en-US', toFriendlyError)).toBe('Permission denied; check the file permissions');
    expect(friendlyText('不是目录: /srv/x', 'en-US', toFriendlyError)).toBe('Not a directory: [path]');
    // The file that holds the new content of a failed write reaches the user whole.
    const kept = '写入容器文件失败: sh: can\'t create /w/ro: Permission denied；新内容已保存在 /w/.ro.marvolt-abc123.part';
    expect(friendlyText(kept, 'zh-CN', toFriendlyError)).toBe(kept);
    expect(friendlyText(kept, 'en-US', toFriendlyError)).toBe(
      "Failed to write the container file: sh: can't create /w/ro: Permission denied; the new content is kept in /w/.ro.marvolt-abc123.part",
    );
  });
});
