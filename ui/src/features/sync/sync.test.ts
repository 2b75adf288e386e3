import { describe, expect, it } from 'vitest';
import { hostOrder, projectGroup, projectHost, projectNoteGroup, projectSnippet, savedOrder } from './bundle';
import { isWrongPassword, isWrongPasswordShort } from './failures';
import { formatSyncTime, parseSyncTime } from './timeText';
import { configText, hasConfig, isHttpUrl, normalizeConfig, parseConfig } from './webdavConfig';

describe('the WebDAV configuration', () => {
  it.each([
    [{ url: '  https://dav/x  ', username: ' me ', password: ' pw ', remotePath: '', acceptInvalidCerts: 1 }, { url: 'https://dav/x', username: 'me', password: ' pw ', remotePath: 'Marvolt/sync', acceptInvalidCerts: true }],
    [{ url: 'u', remotePath: '   ' }, { url: 'u', username: '', password: '', remotePath: '', acceptInvalidCerts: false }],
    [{ url: 'u', remotePath: ' a/b ' }, { url: 'u', username: '', password: '', remotePath: 'a/b', acceptInvalidCerts: false }],
    [null, { url: '', username: '', password: '', remotePath: 'Marvolt/sync', acceptInvalidCerts: false }],
  ])('normalises %j', (input, expected) => {
    expect(normalizeConfig(input as never)).toEqual(expected);
  });

  it('reads the stored text over the defaults, and writes exactly five keys in order', () => {
    expect(parseConfig(null).remotePath).toBe('Marvolt/sync');
    expect(parseConfig('{not json').url).toBe('');
    expect(parseConfig('[1]').url).toBe('');
    expect(parseConfig('{"url":"https://x","extra":1}')).toEqual({ url: 'https://x', username: '', password: '', remotePath: 'Marvolt/sync', acceptInvalidCerts: false });
    expect(configText({ url: ' h ', username: 'u', password: 'p', remotePath: 'r', acceptInvalidCerts: false, extra: 1 } as never)).toBe(
      '{"url":"h","username":"u","password":"p","remotePath":"r","acceptInvalidCerts":false}',
    );
    expect(hasConfig(parseConfig('{"url":"  "}'))).toBe(false);
    expect(isHttpUrl('https://dav.example.com')).toBe(true);
    expect(isHttpUrl(' http://127.0.0.1:8080/dav ')).toBe(true);
    expect(isHttpUrl('ftp://x')).toBe(false);
    expect(isHttpUrl('dav.example.com')).toBe(false);
  });
});

describe('the backup bundle', () => {
  it('projects each list to the keys a backup carries', () => {
    expect(projectHost({ id: 'h', name: 'n', ip: '1', extra: 1, jumpHost: { enabled: true }, localCommands: { postConnect: 'ls' }, password: null })).toEqual({
      id: 'h', name: 'n', ip: '1', password: null, group: '', tags: [], osType: 'linux', encoding: 'UTF-8',
      localCommands: { preConnect: null, postConnect: 'ls', preDisconnect: null },
    });
    expect(projectGroup({ path: 'a/b', parent_path: 'a' })).toEqual({ path: 'a/b', parentPath: 'a' });
    expect(projectSnippet({ id: 's', name: 'n', syncStatus: 3 })).toEqual({ id: 's', name: 'n', tags: [], params: [] });
    expect(projectNoteGroup({ id: 'g', name: 'n' })).toEqual({ id: 'g', name: 'n', parentId: null });
  });

  it.each([
    ['["b","gone","a","b"]', ['a', 'b', 'c'], ['b', 'a', 'c']],
    ['{"a":1}', ['a', 'b'], ['a', 'b']],
    ['not json', ['a'], ['a']],
    [null, ['x', 'y'], ['x', 'y']],
    ['[1,"2"]', ['2', '1'], ['1', '2']],
  ])('orders hosts from the saved %s', (stored, ids, expected) => {
    expect(hostOrder(savedOrder(stored), ids)).toEqual(expected);
  });
});

describe('time texts', () => {
  const at = (s: string) => parseSyncTime(s)?.toISOString() ?? null;
  it.each([
    ['2025-01-02T03:04:05+00:00', '2025-01-02T03:04:05.000Z'],
    ['2025-01-02T03:04:05.123456789+00:00', '2025-01-02T03:04:05.123Z'],
    ['2025-01-02 03:04:05z', '2025-01-02T03:04:05.000Z'],
    ['2025-01-02T03:04:05+0800', '2025-01-01T19:04:05.000Z'],
    ['2025-01-02T03:04:05.5-01:30', '2025-01-02T04:34:05.500Z'],
    ['1735787045', '2025-01-02T03:04:05.000Z'],
    ['1735787045000', '2025-01-02T03:04:05.000Z'],
    ['  ', null],
    ['2025-02-30T00:00:00Z', null],
    ['nonsense', null],
  ])('reads %s', (text, iso) => {
    expect(at(text)).toBe(iso);
  });
  it('reads numbers as seconds or milliseconds, and shows "--" for no time', () => {
    expect(parseSyncTime(1735787045)?.toISOString()).toBe('2025-01-02T03:04:05.000Z');
    expect(parseSyncTime(1735787045123)?.toISOString()).toBe('2025-01-02T03:04:05.123Z');
    expect(formatSyncTime(null)).toBe('--');
    expect(formatSyncTime('')).toBe('--');
    expect(formatSyncTime('2025-01-02 03:04:05', 'zh-CN')).toBe('2025/01/02 03:04');
  });
});

describe('wrong passwords', () => {
  it.each([
    ['解密失败: 密码错误或数据已损坏', true, true],
    ['aead::Error', true, true],
    ['Tag mismatch', true, false],
    ['WRONG key', true, false],
    ['下载 WebDAV 同步记录失败: connection refused', false, false],
  ])('%s', (text, full, short) => {
    expect(isWrongPassword(text)).toBe(full);
    expect(isWrongPasswordShort(text)).toBe(short);
  });
});
