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
