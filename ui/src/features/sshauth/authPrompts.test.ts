import { describe, expect, it } from 'vitest';
import {
  baseSessionId,
  decideKeyboardInteractive,
  detectMfaType,
  isTestSessionId,
  passwordReasonKey,
  savedPasswordAnswers,
  type KeyboardInteractiveRequest,
  type PromptPair,
  type SessionAuthContext,
} from './authPrompts';

function round(prompts: PromptPair[], extra: Partial<KeyboardInteractiveRequest> = {}): KeyboardInteractiveRequest {
  return { session_id: 's1', name: '', instruction: '', prompts, ...extra };
}

describe('keyboard-interactive decisions', () => {
  const saved: SessionAuthContext = { password: 'pw', authMethod: 'PASSWORD' };
  const cases: Array<[string, KeyboardInteractiveRequest, SessionAuthContext | undefined, unknown]> = [
    ['combined mode for the main session', round([['Password: ', false]]), { password: 'pw', authMethod: ' password_mfa_combined ' }, { kind: 'combined' }],
    ['combined is the main session only', round([['Password: ', false]], { session_id: 's1_jump_h' }), { authMethod: 'PASSWORD_MFA_COMBINED' }, { kind: 'dialog' }],
    ['an authenticator code', round([['Verification code: ', false]], { name: 'Google Authenticator' }), saved, { kind: 'mfa', mfaType: 'totp', passwordSlot: null }],
    ['pam_oath names a one-time password', round([["One-time password (OATH) for `root': ", false]]), saved, { kind: 'mfa', mfaType: 'totp', passwordSlot: null }],
    ['a push approval', round([['Passcode or option (1-3): ', true]], { instruction: 'Duo two-factor login' }), saved, { kind: 'mfa', mfaType: 'push', passwordSlot: null }],
    ['a text message', round([['请输入短信验证码: ', false]]), undefined, { kind: 'mfa', mfaType: 'sms', passwordSlot: null }],
    ['an email code', round([['Enter the OTP sent to your email: ', false]]), undefined, { kind: 'mfa', mfaType: 'email', passwordSlot: null }],
    ['a hidden challenge without MFA words', round([['Token: ', false]]), undefined, { kind: 'mfa', mfaType: 'unknown', passwordSlot: null }],
    ['a shown question is not a hidden challenge', round([['Enter PIN: ', true]]), undefined, { kind: 'dialog' }],
    ['password and code in one round, password saved', round([['Password: ', false], ['OTP code: ', false]]), saved, { kind: 'mfa', mfaType: 'totp', passwordSlot: 0 }],
    ['password and code, nothing saved', round([['Password: ', false], ['OTP code: ', false]]), undefined, { kind: 'dialog' }],
    ['a plain password question answered at once', round([['Password: ', false]]), saved, { kind: 'answer', responses: ['pw'] }],
    ['密码 answered at once', round([['请输入密码：', false]]), saved, { kind: 'answer', responses: ['pw'] }],
    ['a password question without a saved password', round([['Password: ', false]]), { authMethod: 'PASSWORD' }, { kind: 'dialog' }],
    ['a shown password question is asked', round([['Password: ', true]]), saved, { kind: 'dialog' }],
    ['otp inside a word is no MFA word', round([['hotplug device name: ', true]]), saved, { kind: 'dialog' }],
    ['two questions of another kind', round([['Name: ', true], ['Room: ', true]]), saved, { kind: 'dialog' }],
  ];
  it.each(cases)('%s', (_name, request, context, want) => {
    expect(decideKeyboardInteractive(request, context)).toEqual(want);
  });

  it('detects the factor from the prompt and the round around it', () => {
    expect(detectMfaType('Approve the push sent to your phone')).toBe('push');
    expect(detectMfaType('验证码已通过短信发送')).toBe('sms');
    expect(detectMfaType('code sent by e-mail')).toBe('email');
    expect(detectMfaType('动态令牌')).toBe('totp');
    expect(detectMfaType('Verification code:')).toBe('unknown');
  });
});

describe('password prompts and identifiers', () => {
  it('answers with the saved password, never a passphrase prompt', () => {
    const ctx = { password: 'pw' };
    expect(savedPasswordAnswers({ session_id: 's', reason: 'password_required' }, ctx)).toBe('pw');
    expect(savedPasswordAnswers({ session_id: 's', reason: 'key_failed_fallback' }, ctx)).toBe('pw');
    expect(savedPasswordAnswers({ session_id: 's', reason: 'key_passphrase_required' }, ctx)).toBeNull();
    expect(savedPasswordAnswers({ session_id: 's', reason: 'password_required' }, { password: '' })).toBeNull();
    expect(savedPasswordAnswers({ session_id: 's', reason: 'password_required' }, undefined)).toBeNull();
    expect(passwordReasonKey('no_key_provided_fallback')).toBe('sshAuth.password.reason.no_key_provided_fallback');
    expect(passwordReasonKey('something new')).toBe('sshAuth.password.reason.password_required');
  });

  it('finds the session of a jump host and tells tests apart', () => {
    expect(baseSessionId('tab-1_jump_h2')).toBe('tab-1');
    expect(baseSessionId('tab-1')).toBe('tab-1');
    expect(isTestSessionId('ssh-test-5f0c')).toBe(true);
    expect(isTestSessionId('tab-ssh-test-')).toBe(false);
  });
});
