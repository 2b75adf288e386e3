// 32-bit FNV-1a over a text's UTF-16 code units, as 8 lower-case hexadecimal digits: the
// bridge's in-memory de-duplication keys.
export function fnv1a(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return (hash >>> 0).toString(16).padStart(8, '0');
}
