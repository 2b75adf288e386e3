import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { base64ToBytes, BINARY_ERROR, bytesToBase64, decodeFile, encodeForSave, iconvName } from './encoding';
import { languageName, languageOf } from './language';

const bytes = (...parts: Array<string | number[]>) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)));
const BOM = [0xef, 0xbb, 0xbf];

/** The server side of a save, with the real iconv: UTF-8 body converted, a raw mark in front. */
function serverBytes(body: Uint8Array, rawBom: boolean, encoding: string): Uint8Array {
  const converted = /^utf-?8$/.test(encoding) ? body : execFileSync('iconv', ['-f', 'UTF-8', '-t', iconvName(encoding)], { input: body });
  return new Uint8Array([...(rawBom ? BOM : []), ...converted]);
}

describe('line ends and byte-order marks as read', () => {
  it.each([
    ['no line end', bytes('abc'), 'none', false, 'abc'],
    ['LF', bytes('a\nb\n'), 'lf', false, 'a\nb\n'],
    ['CRLF with a mark', bytes(BOM, 'a\r\nb\r\n'), 'crlf', true, 'a\nb\n'],
    ['mixed', bytes('a\r\nb\nc'), 'mixed', false, 'a\nb\nc'],
    ['lone CR only counts as LF', bytes('a\rb'), 'lf', false, 'a\nb'],
  ] as const)('%s', (_name, input, eol, hadBom, text) => {
    const d = decodeFile(input, 'utf-8');
    expect([d.eol, d.hadBom, d.text]).toEqual([eol, hadBom, text]);
  });

  it('refuses a file with a NUL byte as binary', () => {
    expect(() => decodeFile(bytes('ab', [0], 'c'), 'utf-8')).toThrow(BINARY_ERROR);
  });

  it('shows bytes invalid in the encoding leniently, with a warning naming it', () => {
    const gbk = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: '中文' });
    const d = decodeFile(new Uint8Array(gbk), 'utf-8');
    expect(d.text).toContain('\ufffd');
    expect(d.warning).toContain('UTF-8');
    expect(decodeFile(new Uint8Array(gbk), 'gbk')).toMatchObject({ text: '中文', warning: null });
  });
});

// Files as other programs write them, read and saved back unchanged through the real iconv.
// Node's decoders are narrower than the browser's for two of them (its EUC-KR lacks the UHC
// extension, its Windows-1252 is Latin-1): "똠" and "€" there are checked in the browser test.
const SAMPLES: Array<[string, string]> = [
  ['utf-8', 'héllo 中文 ✓\\path'],
  ['gbk', '中文编码 € \\ 路径'],
  ['gb18030', '中文 𠀀 ✓'],
  ['big5', '繁體中文 \\ 測試'],
  ['shift_jis', '日本語テキスト \\ ～ 表示'],
  ['euc-jp', '日本語 テスト'],
  ['euc-kr', '한국어 텍스트 \\ 방각하'],
  ['iso-8859-1', 'café naïve'],
  ['windows-1252', 'price ± ½ ©'],
];

describe('round trip in each encoding, with and without a mark and CRLF', () => {
  const cases = SAMPLES.flatMap(([encoding, text]) =>
    [false, true].flatMap((mark) => [false, true].map((crlf) => [encoding, text, mark, crlf] as const)),
  );
  it.each(cases)('%s %s mark=%s crlf=%s', (encoding, text, mark, crlf) => {
    const lines = `${text}\nline 2\n`.replace(/\n/g, crlf ? '\r\n' : '\n');
    const body = execFileSync('iconv', ['-f', 'UTF-8', '-t', iconvName(encoding)], { input: lines });
    const file = new Uint8Array([...(mark ? BOM : []), ...body]);
    const decoded = decodeFile(file, encoding);
    expect(decoded.warning).toBeNull();
    expect(decoded.text).not.toContain('\r');
    const { body: sent, rawBom } = encodeForSave(decoded.text, decoded);
    expect(serverBytes(sent, rawBom, encoding)).toEqual(file);
  });

  it('a GB18030 mark is a character of the encoding and goes back through the conversion', () => {
    const file = new Uint8Array(execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: '\ufeff中文\r\n' }));
    const decoded = decodeFile(file, 'gb18030');
    expect([decoded.hadBom, decoded.rawBom, decoded.text]).toEqual([true, false, '中文\n']);
    const { body, rawBom } = encodeForSave(decoded.text, decoded);
    expect(serverBytes(body, rawBom, 'gb18030')).toEqual(file);
  });

  it('mixed line ends go back as LF only', () => {
    const decoded = decodeFile(bytes('a\r\nb\nc'), 'utf-8');
    expect(new TextDecoder().decode(encodeForSave(decoded.text, decoded).body)).toBe('a\nb\nc');
  });
});

describe('base64 of reads and saves', () => {
  it.each([
    ['padded', 'aGk=', 'hi'],
    ['unpadded, two left over', 'aGk', 'hi'],
    ['URL alphabet and white space', ' 4pyT\n', '✓'],
    ['data: prefix', 'data:text/plain;base64,aGk=', 'hi'],
    ['empty', '', ''],
  ])('%s', (_n, input, text) => {
    expect(new TextDecoder().decode(base64ToBytes(input))).toBe(text);
  });
  it.each([['one left over', 'aGkhx'], ['foreign character', 'aG!k'], ['padding inside', 'a=Gk']])('refuses %s', (_n, input) => {
    expect(() => base64ToBytes(input)).toThrow('Invalid base64 data received from remote command output.');
  });
  it('encodes more than one chunk the same as in one piece', () => {
    const big = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    expect(bytesToBase64(big)).toBe(Buffer.from(big).toString('base64'));
  });
});

describe('language by file name', () => {
  it.each([
    ['app.TSX', 'tsx', 'TSX'],
    ['.bashrc', 'shell', 'Shell'],
    ['Dockerfile', 'dockerfile', 'Dockerfile'],
    ['nginx.conf', 'nginx', 'Nginx'],
    ['site.conf', 'nginx', 'Config'],
    ['.env.local', 'properties', 'Environment'],
    ['config.yaml', 'yaml', 'YAML'],
    ['main.h', 'cpp', 'C Header'],
    ['README', 'none', 'Plain Text'],
  ])('%s', (name, id, label) => {
    expect([languageOf(name), languageName(name)]).toEqual([id, label]);
  });
});
