import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';

import i18n from '../i18n';
import { shellQuote, ShellTextError } from './shellQuote';

// What a real shell reads back from the quoted word.
const readBack = (shell: string[], word: string) =>
  execFileSync(shell[0], [...shell.slice(1), '-c', `printf %s ${word}`], { encoding: 'utf8' });

describe('shellQuote', () => {
  const hostile = [
    '',
    "it's",
    "''",
    '-rf',
    '$(id) `id` $HOME \\ \\n',
    'line\nbreak\r\ttab',
    '名字 "q" \'"\'"\'',
    `${'Q'.repeat(32768)}'$`,
  ];
  it.each([['dash'], ['bash'], ['busybox', 'sh']])('%s reads every text back unchanged', (...shell) => {
    for (const text of hostile) expect(readBack(shell, shellQuote(text))).toBe(text);
  });

  it('writes inner quotes as four characters', () => {
    expect(shellQuote("a'b")).toBe("'a'\\''b'");
    expect(shellQuote('')).toBe("''");
  });

  it.each([
    ['zh-CN', '命令参数包含 NUL 字符'],
    ['en-US', 'A command argument contains a NUL character'],
  ])('refuses a NUL before anything runs (%s)', async (language, message) => {
    await i18n.changeLanguage(language);
    for (const text of ['\0', 'a\0b', '/tmp/x\0']) {
      expect(() => shellQuote(text)).toThrow(ShellTextError);
      expect(() => shellQuote(text)).toThrow(message);
    }
  });
});
