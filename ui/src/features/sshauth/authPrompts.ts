// What the login dialogs need to know of identifiers and prompts: the session a jump host's
// identifier belongs to, the connection tests' identifiers, and the text key of a password
// prompt's reason. Which dialog a prompt needs is the terminal pane's decision.
import type { HostKeyVerifyPayload } from '../../models/records';

export type HostKeyVerify = HostKeyVerifyPayload;

const JUMP_MARKER = '_jump_';
export const TEST_SESSION_PREFIX = 'ssh-test-';

/** The session an identifier belongs to: a jump host's "<session>_jump_<hop>" gives the session. */
export function baseSessionId(id: string): string {
  const at = id.indexOf(JUMP_MARKER);
  return at < 0 ? id : id.slice(0, at);
}

export function isJumpHostId(id: string): boolean {
  return id.includes(JUMP_MARKER);
}

/** The host form's connection tests run under "ssh-test-…" identifiers and reconnect nothing. */
export function isTestSessionId(id: string): boolean {
  return id.startsWith(TEST_SESSION_PREFIX);
}

/** The i18n key of a password prompt's message. */
export function passwordReasonKey(reason: string): string {
  switch (reason) {
    case 'key_failed_fallback':
    case 'no_key_provided_fallback':
    case 'key_passphrase_required':
      return `sshAuth.password.reason.${reason}`;
    default:
      return 'sshAuth.password.reason.password_required';
  }
}

// The host form reruns its connection test once the user trusted the key that test met.
const testKeyTrusted = new Set<(id: string) => void>();

/** Calls `listener` with the test identifier each time a test's server key is trusted. */
export function onTestHostKeyTrusted(listener: (id: string) => void): () => void {
  testKeyTrusted.add(listener);
  return () => testKeyTrusted.delete(listener);
}

export function announceTestHostKeyTrusted(id: string): void {
  for (const listener of [...testKeyTrusted]) listener(id);
}

// Escape sequences (CSI, OSC and the two-byte ones), then every control but the line feed
// and the characters that reorder or hide text (bidirectional overrides, embeddings,
// isolates and marks, zero-width joiners and the byte-order mark).
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[@-_]|\x9b[0-?]*[ -/]*[@-~]/g;
const HIDDEN = /[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;
const SERVER_TEXT_MAX = 2000;

/**
 * A text a server sent (a keyboard-interactive round's name, instruction or prompt) as the
 * dialogs show it: escape sequences and control, bidirectional and invisible characters
 * removed, surrounding space trimmed, at most 2,000 characters.
 */
export function serverText(text: string | null | undefined): string {
  if (!text) return '';
  const shown = text.replace(ESCAPES, '').replace(/\r\n?/g, '\n').replace(HIDDEN, '').trim();
  return shown.length > SERVER_TEXT_MAX ? `${shown.slice(0, SERVER_TEXT_MAX)}…` : shown;
}
