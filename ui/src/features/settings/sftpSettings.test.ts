import { describe, expect, it } from 'vitest';
import { addAssociation, bulkLimitsToStore, doubleClickAction, shownBulkLimits } from './sftpSettings';

describe('SFTP settings values', () => {
  it.each([
    [null, null, { files: 5, mb: 10 }],
    ['', 'abc', { files: 5, mb: 10 }],
    ['0', '-1', { files: 5, mb: 10 }],
    ['7.9', '5000000', { files: 7, mb: 5 }],
    ['3', '100', { files: 3, mb: 1 }],
  ])('stored %j / %j show as %j', (files, bytes, shown) => {
    expect(shownBulkLimits(files, bytes)).toEqual(shown);
  });

  it.each([
    ['5', '10', { files: '5', bytes: '10485760' }],
    ['2.7', '1.9', { files: '2', bytes: '1048576' }],
    ['0', '10', null],
    ['5', '', null],
    ['x', '10', null],
    ['5', '0.5', null],
  ])('fields %j / %j store %j', (files, mb, stored) => {
    expect(bulkLimitsToStore(files, mb)).toEqual(stored);
  });

  it.each([['external', 'external'], ['builtin', 'builtin'], ['vim', 'builtin'], [null, 'builtin']])(
    'double-click %j is %j', (raw, action) => expect(doubleClickAction(raw)).toBe(action));

  it.each([
    ['  .PDF ', '/usr/bin/evince', { ok: true, list: [{ extension: 'txt', appPath: '/a' }, { extension: 'pdf', appPath: '/usr/bin/evince' }] }],
    ['..md', '/a', { ok: true, list: [{ extension: 'txt', appPath: '/a' }, { extension: '.md', appPath: '/a' }] }],
    ['.', '/a', { ok: false, error: 'emptyExt' }],
    ['pdf', '  ', { ok: false, error: 'emptyApp' }],
    ['TXT', '/b', { ok: false, error: 'duplicateExt' }],
  ])('adding %j → %j', (ext, app, result) => {
    expect(addAssociation([{ extension: 'txt', appPath: '/a' }], ext, app)).toEqual(result);
  });
});
