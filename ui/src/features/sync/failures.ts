// Telling a wrong sync password from other failures of opening a backup.

const FULL = ['密码', 'password', '解密', 'decrypt', 'DecryptionFailed', 'wrong', '错误', 'cannot decrypt', '无法解密', 'aead', 'authentication', 'tag mismatch'];
const SHORT = ['密码', 'password', '解密', 'decrypt', 'DecryptionFailed', 'aead'];

function matches(text: string, words: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return words.some((w) => lower.includes(w.toLowerCase()));
}

/** The restore button's check. */
export function isWrongPassword(text: string): boolean {
  return matches(text, FULL);
}

/** The check of a restore that another screen asked for, and of the touch screen. */
export function isWrongPasswordShort(text: string): boolean {
  return matches(text, SHORT);
}
