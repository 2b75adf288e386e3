import { describe, expect, it } from 'vitest';
import { baseSessionId, isJumpHostId, isTestSessionId, passwordReasonKey } from './authPrompts';

describe('login dialog helpers', () => {
  it('finds the session of a jump host and tells tests apart', () => {
    expect(baseSessionId('tab-1_jump_h2')).toBe('tab-1');
    expect(baseSessionId('tab-1')).toBe('tab-1');
    expect(isJumpHostId('tab-1_jump_h2')).toBe(true);
    expect(isTestSessionId('ssh-test-5f0c')).toBe(true);
    expect(isTestSessionId('tab-ssh-test-')).toBe(false);
  });

  it('names the reasons the core sends, and the plain password prompt for any other', () => {
    expect(passwordReasonKey('no_key_provided_fallback')).toBe('sshAuth.password.reason.no_key_provided_fallback');
    expect(passwordReasonKey('key_passphrase_required')).toBe('sshAuth.password.reason.key_passphrase_required');
    expect(passwordReasonKey('something new')).toBe('sshAuth.password.reason.password_required');
  });
});
