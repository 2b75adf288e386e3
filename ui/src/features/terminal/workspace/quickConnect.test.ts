import { describe, expect, it } from 'vitest';
import { quickConnectPort } from './Header';

describe('the quick-connect port', () => {
  it.each([
    ['', 22],
    ['  ', 22],
    ['22', 22],
    [' 2222 ', 2222],
    ['1', 1],
    ['65535', 65535],
    ['65536', null],
    ['99999', null],
    ['0', null],
    ['abc', null],
    ['22abc', null],
    ['-1', null],
    ['2.5', null],
    ['1e3', null],
  ] as const)('%j -> %s', (text, port) => {
    expect(quickConnectPort(text)).toBe(port);
  });
});
