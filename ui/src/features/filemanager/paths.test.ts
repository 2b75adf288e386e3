import { describe, expect, it } from 'vitest';
import { joinUnix, localChildPath, localNameFromRemote, normalizeRemotePath, normalizeScreenPath, parentPath } from './paths';
import { archiveEntryArgs, cdCommand, cpCommand, mvCommand, rmCommand, shellQuote } from './shellCommands';

describe('joinUnix', () => {
  it.each([
    ['/', 'a', '/a'],
    ['/x/', 'b', '/x/b'],
    ['', 'a', '/a'],
    ['C:\\x\\', 'b', 'C:/x/b'],
    ['/x', '  a b  ', '/x/a b'],
    ['/x', 'a/b', '/x/ab'],
    ['//x//y', 'z', '/x/y/z'],
  ])('%j + %j = %j', (dir, name, joined) => expect(joinUnix(dir, name)).toBe(joined));

  it.each([
    ['..', '文件名不能包含目录遍历字符: ".."'],
    ['.', '文件名不能包含目录遍历字符: "."'],
    ['../etc/passwd', '文件名不能包含目录遍历字符: "../etc/passwd"'],
    ['./x', '文件名不能包含目录遍历字符: "./x"'],
    ['  ', '文件名不能为空'],
    ['//', '文件名不能为空'],
  ])('refuses %j', (name, message) => expect(() => joinUnix('/x', name)).toThrow(message));
});

describe('remote path forms', () => {
  it.each([
    ['', '/'],
    [' /a//b/ ', '/a/b'],
    ['a\\b', '/a/b'],
    ['/', '/'],
  ])('normal form of %j is %j', (path, normal) => expect(normalizeRemotePath(path)).toBe(normal));

  it('the screen form gives nothing for a blank path', () => {
    expect(normalizeScreenPath('   ')).toBeNull();
    expect(normalizeScreenPath('x/')).toBe('/x');
  });

  it.each([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['/', '/'],
    ['/a/b/', '/a'],
  ])('parent of %j is %j', (path, parent) => expect(parentPath(path)).toBe(parent));
});

describe('local names from a server', () => {
  it.each([
    ['report.txt', 'report.txt'],
    ['a/b', 'a_b'],
    ['../x', '.._x'],
    ['line\nbreak', 'line_break'],
    ['\x1b[31mred', '_[31mred'],
    ['del\x7f\x9b', 'del__'],
    ['-rf', '-rf'],
    ['a\\b', 'a\\b'],
  ])('%j becomes %j', (remote, local) => {
    expect(localNameFromRemote(remote)).toBe(local);
    expect(localChildPath('/home/u/Downloads', remote)).toBe(`/home/u/Downloads/${local}`);
  });

  it.each(['', '.', '..'])('refuses %j', (name) => {
    expect(() => localNameFromRemote(name)).toThrow(/文件名无效/);
    expect(() => localChildPath('/tmp/d', name)).toThrow(/文件名无效/);
  });

  it('joins under the root folder and a folder given with a trailing separator', () => {
    expect(localChildPath('/', 'a')).toBe('/a');
    expect(localChildPath('/tmp/d/', 'a')).toBe('/tmp/d/a');
  });

  it('keeps a backslash name from leaving a backslash-separated folder', () => {
    expect(localChildPath('C:\\Users\\u', 'ok.txt')).toBe('C:\\Users\\u\\ok.txt');
    expect(() => localChildPath('C:\\Users\\u', '..\\..\\evil')).toThrow(/所选目录之外/);
  });
});

describe('shell texts', () => {
  it('single-quotes every value', () => {
    expect(shellQuote("it's")).toBe("'it'\\''s'");
    expect(cdCommand("/srv/it's")).toBe("cd '/srv/it'\\''s'");
  });

  it('passes archive entries as ./name so none is read as an option', () => {
    expect(archiveEntryArgs(['--checkpoint-action=exec=touch pwned', '-rf', "it's"])).toBe(
      "'./--checkpoint-action=exec=touch pwned' './-rf' './it'\\''s'",
    );
  });

  it('ends the options of rm, cp and mv with --', () => {
    expect(rmCommand(['/x/-rf', '/x/a b'])).toBe("rm -rf -- '/x/-rf' '/x/a b'");
    const cp = cpCommand('-a', '/t/-a');
    expect(cp.match(/cp -[aRr] -- '-a' '\/t\/-a'/g)).toHaveLength(3);
    expect(cp.match(/\bcp -/g)).toHaveLength(3);
    expect(mvCommand('/x/--help', '/y')).toContain("mv -- '/x/--help' '/y'");
    expect(mvCommand('/x/--help', '/y').match(/\bmv -/g)).toHaveLength(1);
  });
});
