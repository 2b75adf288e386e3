import { describe, expect, it } from 'vitest';
import { archiveNameFor, formatSize, freeName, isArchiveName, kindClass, stripArchiveExtension, uniqueBatchNames } from './names';

describe('batch names', () => {
  it.each([
    [['a.txt', 'a.txt'], ['a.txt', 'a (1).txt']],
    [['a.txt', 'a (1).txt', 'a.txt'], ['a.txt', 'a (1).txt', 'a (2).txt']],
    [['.bashrc', '.bashrc'], ['.bashrc', '.bashrc (1)']],
    [['x.tar.gz', 'x.tar.gz'], ['x.tar.gz', 'x.tar (1).gz']],
    [['b', 'b', 'b'], ['b', 'b (1)', 'b (2)']],
  ])('%j become %j', (names, local) => expect(uniqueBatchNames(names)).toEqual(local));
});

describe('archive names', () => {
  it.each([
    ['site.tar.gz', true, 'site'],
    ['SITE.TGZ', true, 'SITE'],
    ['a.tar', true, 'a'],
    ['b.Zip', true, 'b'],
    ['c.gz', false, 'c.gz'],
  ])('%j: archive %j, stripped %j', (name, archive, stem) => {
    expect(isArchiveName(name)).toBe(archive);
    expect(stripArchiveExtension(name)).toBe(stem);
  });

  it.each([
    ['logs', 'zip', 'logs.zip'],
    ['logs.zip', 'zip', 'logs.zip'],
    [' logs ', 'tar.gz', 'logs.tar.gz'],
    ['x.tgz', 'tar.gz', 'x.tgz'],
  ] as const)('%j as %s is %j', (name, format, out) => expect(archiveNameFor(name, format)).toBe(out));

  it.each([
    ['logs.zip', [], 'logs.zip'],
    ['logs.zip', ['logs.zip'], 'logs (1).zip'],
    ['site.tar.gz', ['site.tar.gz', 'site (1).tar.gz'], 'site (2).tar.gz'],
    ['.env', ['.env'], '.env (1)'],
  ])('free name for %j beside %j is %j', (name, existing, out) => expect(freeName(name, existing)).toBe(out));

  it('falls back to the clock when every numbered name is taken', () => {
    const taken = ['a.zip', ...Array.from({ length: 9998 }, (_, i) => `a (${i + 1}).zip`)];
    expect(freeName('a.zip', taken, () => 42)).toBe('a (42).zip');
  });
});

describe('entry texts', () => {
  it.each([
    [{ name: 'src', kind: 'folder' }, 'folder'],
    [{ name: 'main.RS', kind: 'file' }, 'code'],
    [{ name: '.env', kind: 'file' }, 'file'],
    [{ name: 'prod.env', kind: 'file' }, 'text'],
    [{ name: 'dot.', kind: 'file' }, 'file'],
    [{ name: 'a.tgz', kind: 'file' }, 'archive'],
    [{ name: 'x.sqlite3', kind: 'file' }, 'data'],
    [{ name: 'tool.AppImage', kind: 'file' }, 'executable'],
    [{ name: 'p.webp', kind: 'other' }, 'image'],
  ] as const)('%j is of class %s', (entry, cls) => expect(kindClass(entry)).toBe(cls));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1024 ** 3 * 2.345, '2.35 GB'],
  ])('%d bytes is %j', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});
