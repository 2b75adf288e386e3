import { describe, expect, it, vi } from 'vitest';
import { createLogger, formatLogLine, formatLogValue } from './logger';

class ToStringOnly {
  toJSON(): never {
    throw new Error('no JSON');
  }
  toString() {
    return 'plain text form';
  }
}

describe('page logger value formatting', () => {
  const withStack = new TypeError('bad input');
  withStack.stack = 'TypeError: bad input\n    at here';
  const noStack = new RangeError('out of range');
  noStack.stack = undefined;
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;

  it.each<[string, unknown, string]>([
    ['text unchanged', 'hello  world', 'hello  world'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['error with stack', withStack, 'TypeError: bad input\nTypeError: bad input\n    at here'],
    ['error without stack', noStack, 'RangeError: out of range'],
    ['object as indented JSON', { a: 1, b: [true] }, '{\n  "a": 1,\n  "b": [\n    true\n  ]\n}'],
    ['number as JSON', 42, '42'],
    ['cyclic object falls back to text', cyclic, '[object Object]'],
    ['refused JSON falls back to text', new ToStringOnly(), 'plain text form'],
    ['function falls back to text', function named() {}, 'function named() {}'],
    ['BigInt falls back to text', 10n, '10'],
  ])('%s', (_name, value, expected) => {
    expect(formatLogValue(value)).toBe(expected);
  });

  it('joins the further values with spaces behind the message', () => {
    expect(formatLogLine('connect', ['host', 22, null])).toBe('connect host 22 null');
    expect(formatLogLine('alone', [])).toBe('alone');
  });
});

describe('page logger sending', () => {
  it('hands each line to the core at its level', async () => {
    const send = vi.fn().mockResolvedValue(undefined);
    const log = createLogger(send);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    log.trace('t');
    log.debug('d', 1);
    log.info('i');
    log.warn('w');
    log.error('e', new Error('x'));
    expect(send.mock.calls.map(([level]) => level)).toEqual([1, 2, 3, 4, 5]);
    expect(send.mock.calls[1][1]).toBe('d 1');
  });

  it('ignores a failure to send, whether rejected or thrown', async () => {
    const rejecting = createLogger(() => Promise.reject(new Error('no core')));
    const throwing = createLogger(() => {
      throw new Error('no bridge');
    });
    expect(() => rejecting.info('a')).not.toThrow();
    expect(() => throwing.warn('b')).not.toThrow();
    // let the rejection settle: an unhandled one would fail the run
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it('also writes error lines to the console with the prefix', () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    createLogger(() => Promise.resolve()).error('failed', 'to open', { port: 22 });
    expect(consoleError).toHaveBeenCalledWith('[ERROR] failed to open {\n  "port": 22\n}');
  });
});
