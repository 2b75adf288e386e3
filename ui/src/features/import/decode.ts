// Text decoding of the files other programs write: they come in UTF-8, UTF-16 or the
// Chinese legacy code pages, mostly without saying which.

function tryDecode(label: string, bytes: Uint8Array, fatal: boolean): string | null {
  try {
    return new TextDecoder(label, { fatal }).decode(bytes);
  } catch {
    return null;
  }
}

function strictUtf8(bytes: Uint8Array): string | null {
  const text = tryDecode('utf-8', bytes, true);
  return text !== null && !text.includes('\uFFFD') ? text : null;
}

function lenientUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8').decode(bytes);
}

/** Byte-order mark first, then strict UTF-8, GBK, GB18030 and lenient UTF-8. */
export function decodeDetectingBom(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  }
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) {
    return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  }
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    return lenientUtf8(bytes.subarray(3));
  }
  return strictUtf8(bytes) ?? tryDecode('gbk', bytes, true) ?? tryDecode('gb18030', bytes, true) ?? lenientUtf8(bytes);
}

/** Strict UTF-8, then GBK, then lenient UTF-8. */
export function decodeUtf8OrGbk(bytes: Uint8Array): string {
  return strictUtf8(bytes) ?? tryDecode('gbk', bytes, true) ?? lenientUtf8(bytes);
}

/** UTF-8, or UTF-16LE when the bytes read as UTF-8 hold NUL characters (registry exports). */
export function decodeUtf8OrUtf16le(bytes: Uint8Array): string {
  const text = lenientUtf8(bytes);
  if (!text.includes('\0')) return text.replace(/^\uFEFF/, '');
  const start = bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe ? 2 : 0;
  return new TextDecoder('utf-16le').decode(bytes.subarray(start)).replace(/^\uFEFF/, '');
}

/** Percent-decoding that leaves the text as found when it is not valid. */
export function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}
