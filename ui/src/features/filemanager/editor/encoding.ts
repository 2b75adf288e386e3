// Bytes of a remote text file to editor text and back: the encodings offered, base64 both
// ways, strict decoding with a lenient fallback, and the byte-order mark and line-end style
// remembered so that a save writes back the same bytes the user did not change.

import { detectEol, normalizeEol, type EolStyle } from '../textFormat';
import { tw } from '../../../i18n/twins';

export const ENCODINGS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'utf-8', label: 'UTF-8' },
  { value: 'gbk', label: 'GBK' },
  { value: 'gb2312', label: 'GB2312' },
  { value: 'gb18030', label: 'GB18030' },
  { value: 'big5', label: 'Big5' },
  { value: 'shift_jis', label: 'Shift-JIS' },
  { value: 'euc-jp', label: 'EUC-JP' },
  { value: 'euc-kr', label: 'EUC-KR' },
  { value: 'iso-8859-1', label: 'ISO-8859-1 (Latin-1)' },
  { value: 'windows-1252', label: 'Windows-1252' },
];

export function encodingLabel(value: string): string {
  return ENCODINGS.find((e) => e.value === value)?.label ?? value.toUpperCase();
}

export function isUtf8(encoding: string): boolean {
  return /^utf-?8$/i.test(encoding.trim());
}

// The page decodes with the browser's tables, which for several labels are the Windows code
// pages (Shift_JIS is Windows-31J, EUC-KR is UHC, ISO-8859-1 is Windows-1252, GBK and
// GB2312 are one table with "€" at 0x80). The server's iconv must encode with the same
// table, or unchanged characters come back as other bytes (plain SHIFT_JIS turns "\" into
// a yen sign, plain GB2312 refuses half of GBK).
const ICONV_NAMES: Record<string, string> = {
  gbk: 'CP936',
  gb2312: 'CP936',
  gb18030: 'GB18030',
  big5: 'BIG5-HKSCS',
  shift_jis: 'CP932',
  'euc-jp': 'EUC-JP',
  'euc-kr': 'CP949',
  'iso-8859-1': 'CP1252',
  'windows-1252': 'CP1252',
};

/** The name the server's iconv is given for an encoding value; letters, digits, "-", "_", ":" only. */
export function iconvName(encoding: string): string {
  const key = encoding.trim().toLowerCase();
  const name = ICONV_NAMES[key] ?? key.toUpperCase();
  if (!/^[A-Za-z0-9_:.-]{1,40}$/.test(name)) throw new Error(`Unsupported encoding: ${encoding}`);
  return name;
}

const BASE64_ERROR = 'Invalid base64 data received from remote command output.';

/** Base64 text (standard or URL alphabet, padding optional, a data: prefix allowed) to bytes. */
export function base64ToBytes(input: string): Uint8Array {
  let text = input.trim();
  if (text.startsWith('data:')) {
    const comma = text.indexOf(',');
    text = comma >= 0 ? text.slice(comma + 1) : '';
  }
  text = text.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new Error(BASE64_ERROR);
  const bare = text.replace(/=+$/, '');
  const rest = bare.length % 4;
  if (rest === 1) throw new Error(BASE64_ERROR);
  const padded = rest === 2 ? `${bare}==` : rest === 3 ? `${bare}=` : bare;
  let binary: string;
  try {
    binary = atob(padded);
  } catch {
    throw new Error(BASE64_ERROR);
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// A multiple of 3, so that no chunk but the last carries padding.
const CHUNK = 32_766;

/** Standard base64 of `bytes`, built in chunks of about 32 KiB. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += CHUNK) {
    parts.push(btoa(String.fromCharCode(...bytes.subarray(at, at + CHUNK))));
  }
  return parts.join('');
}

export const BINARY_ERROR =
  'File appears to be binary because it contains NUL bytes. Download it or use a binary-safe tool instead of the text editor.';

const UTF8_BOM = [0xef, 0xbb, 0xbf];

export interface DecodedFile {
  /** Text with "\n" line ends and without the mark. */
  text: string;
  hadBom: boolean;
  /**
   * The mark as raw UTF-8 bytes in front of the file. Set for UTF-8 files and for files in
   * another encoding that carry a UTF-8 mark; a mark of the encoding itself (GB18030's) is
   * a character of the text and goes back through the conversion.
   */
  rawBom: boolean;
  eol: EolStyle;
  /** Set when the bytes were not valid in the encoding and were decoded leniently. */
  warning: string | null;
}

function decoderFor(encoding: string, fatal: boolean): TextDecoder | null {
  try {
    return new TextDecoder(encoding, { fatal, ignoreBOM: true });
  } catch {
    return null;
  }
}

export function decodeFile(bytes: Uint8Array, encoding: string): DecodedFile {
  if (bytes.includes(0)) throw new Error(BINARY_ERROR);
  const rawBom = bytes.length >= 3 && UTF8_BOM.every((b, i) => bytes[i] === b);
  const body = rawBom ? bytes.subarray(3) : bytes;
  let text: string;
  let warning: string | null = null;
  try {
    const strict = decoderFor(encoding, true);
    if (!strict) throw new Error('unsupported');
    text = strict.decode(body);
  } catch {
    text = (decoderFor(encoding, false) ?? new TextDecoder('utf-8', { ignoreBOM: true })).decode(body);
    warning = tw('无法以 {{encoding}} 正确解码，已按容错方式显示，内容可能出现乱码。请在编辑器中切换到正确的编码后重新加载。', { encoding: encoding.toUpperCase() });
  }
  let hadBom = rawBom;
  if (text.charCodeAt(0) === 0xfeff) {
    text = text.slice(1);
    hadBom = true;
  }
  const eol = detectEol(text);
  return { text: normalizeEol(text), hadBom, rawBom, eol, warning };
}

/**
 * The UTF-8 bytes a save sends for `text` and whether a raw UTF-8 mark goes in front after
 * conversion: CRLF files get "\r\n" back, a mark read as a character of the encoding is put
 * back as that character.
 */
export function encodeForSave(text: string, format: Pick<DecodedFile, 'eol' | 'hadBom' | 'rawBom'>): { body: Uint8Array; rawBom: boolean } {
  const lines = format.eol === 'crlf' ? normalizeEol(text).replace(/\n/g, '\r\n') : format.eol === 'lf' ? normalizeEol(text) : text;
  const withMark = format.hadBom && !format.rawBom ? `\ufeff${lines}` : lines;
  return { body: new TextEncoder().encode(withMark), rawBom: format.hadBom && format.rawBom };
}

/** "{n} B", "{n.n} KB" below 1 MiB, else "{n.nn} MB". */
export function editorSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}
