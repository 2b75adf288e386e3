import { describe, expect, it } from 'vitest';
import { parseLsDate, parseLsListing } from './lsListing';

const NOW = new Date(2026, 11, 19, 13, 0).getTime();

const LISTING = [
  'total 24',
  'drwxr-xr-x  4 u u 4096 Dec 19 12:57 .',
  'drwxr-xr-x 10 root root 4096 Jan  2  2024 ..',
  '-rw-r--r--  1 u u  220 Dec 18 09:05 .bashrc',
  'drwxr-x---  2 u www-data 4096 Mar  3  2025 my docs',
  'lrwxrwxrwx  1 u u    7 Dec 19 12:00 latest -> /var/log',
  '-rw-r--r--  1 u u   12 Dec 19 12:00 name -> not a link',
  '-rwsr-sr-t+ 1 u u   99 Nov  1 08:00 --checkpoint-action=exec=touch pwned',
  'crw-rw-rw-  1 root root 1, 3 Dec 19 12:00 null',
  'garbage line',
  '',
].join('\n');

describe('ls -la listing', () => {
  it('reads names, kinds, sizes and dates, and skips ., .. and lines it cannot read', () => {
    const entries = parseLsListing(LISTING, '/home/u', NOW);
    expect(entries.map((e) => [e.name, e.path, e.kind, e.size])).toEqual([
      ['.bashrc', '/home/u/.bashrc', 'file', 220],
      ['my docs', '/home/u/my docs', 'folder', 4096],
      ['latest', '/home/u/latest', 'file', 7],
      ['name -> not a link', '/home/u/name -> not a link', 'file', 12],
      ['--checkpoint-action=exec=touch pwned', '/home/u/--checkpoint-action=exec=touch pwned', 'file', 99],
    ]);
    expect(entries[0].mtime).toBe(new Date(2026, 11, 18, 9, 5).getTime() / 1000);
    expect(entries[1].mtime).toBe(new Date(2025, 2, 3).getTime() / 1000);
    expect(entries.every((e) => e.permissions === null && !e.encodingLossy)).toBe(true);
  });

  it('builds paths under the root folder without a double slash', () => {
    const [entry] = parseLsListing('drwxr-xr-x 2 r r 4096 Dec 19 12:57 etc', '/', NOW);
    expect(entry.path).toBe('/etc');
  });

  it('drops terminal escapes a login shell prints around the listing', () => {
    const out = '\x1b]0;title\x07\x1b[0m-rw-r--r-- 1 u u 5 Dec 19 12:00 a.txt\x1b[0m';
    expect(parseLsListing(out, '/x', NOW).map((e) => e.name)).toEqual(['a.txt']);
  });

  it.each([
    ['', '目录列表为空'],
    ['  \n', '目录列表为空'],
    ["ls: cannot access '/nope': No such file or directory\n", "ls: cannot access '/nope': No such file or directory"],
    ["ls: cannot open directory '/root': Permission denied", "ls: cannot open directory '/root': Permission denied"],
  ])('fails on %j', (out, message) => expect(() => parseLsListing(out, '/x', NOW)).toThrow(message));

  it.each([
    ['Dec', '19', '12:57', new Date(2026, 11, 19, 12, 57)],
    ['Jul', '30', '10:00', new Date(2026, 6, 30, 10, 0)],
    ['Dec', '31', '23:59', new Date(2026, 11, 31, 23, 59)],
    ['Jan', '2', '2024', new Date(2024, 0, 2)],
  ])('date %s %s %s', (m, d, t, date) => expect(parseLsDate(m, d, t, NOW)).toBe(date.getTime() / 1000));

  it("takes a clock time that would lie more than half a year ahead as last year's", () => {
    const january = new Date(2027, 0, 5, 9, 0).getTime();
    expect(parseLsDate('Dec', '30', '10:00', january)).toBe(new Date(2026, 11, 30, 10, 0).getTime() / 1000);
  });

  it('falls back to now for dates it cannot read', () => {
    expect(parseLsDate('Foo', '1', '10:00', NOW)).toBeNull();
    const [entry] = parseLsListing('-rw-r--r-- 1 u u 5 Xyz 19 12:00 a', '/x', NOW);
    expect(entry.mtime).toBe(Math.floor(NOW / 1000));
  });
});
