import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../i18n';

type Listener = (event: { event: string; id: number; payload: unknown }) => void;
const bridge = vi.hoisted(() => ({
  listeners: new Map<string, Listener>(),
  invoke: vi.fn(),
  emit: vi.fn(),
}));

vi.mock('../../lib/bridge', () => ({
  listen: (event: string, cb: Listener) => {
    bridge.listeners.set(event, cb);
    return Promise.resolve(() => bridge.listeners.delete(event));
  },
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
  emit: (event: string, payload?: unknown) => bridge.emit(event, payload),
}));

import { clearSshAuthContexts, registerSshAuthContext } from './sessionContexts';
import { SshAuthDialogs } from './SshAuthDialogs';

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function play(event: string, payload: unknown) {
  act(() => bridge.listeners.get(event)!({ event, id: 1, payload }));
  await flush();
}

function calls(cmd?: string) {
  return bridge.invoke.mock.calls.filter((c) => !cmd || c[0] === cmd).map((c) => [c[0], c[1]]);
}

const NEW_KEY = {
  session_id: 'tab-1',
  host: '10.0.0.7',
  port: 22,
  key_type: 'ssh-ed25519',
  fingerprint: 'SHA256:newnewnew',
  status: 'new_host',
  old_fingerprint: null,
};

beforeEach(async () => {
  bridge.listeners.clear();
  bridge.invoke.mockReset();
  bridge.invoke.mockResolvedValue(null);
  bridge.emit.mockReset();
  bridge.emit.mockResolvedValue(undefined);
  clearSshAuthContexts();
  render(<SshAuthDialogs />);
  await flush();
});
afterEach(() => clearSshAuthContexts());

describe('host-key dialog', () => {
  it.each([
    ['tab-1', { session_id: 'tab-1' }],
    ['tab-1_jump_h3', { session_id: 'tab-1' }],
    ['ssh-test-1b2c', null],
  ])('trusting %s confirms, then reconnects the session it belongs to', async (id, reconnect) => {
    await play('ssh-hostkey-verify', { ...NEW_KEY, session_id: id });
    expect(screen.getByTestId('hostkey-fingerprint')).toHaveTextContent('SHA256:newnewnew');
    expect(screen.getByTestId('hostkey-server')).toHaveTextContent('10.0.0.7:22');
    fireEvent.click(screen.getByTestId('hostkey-trust'));
    await flush();
    expect(calls()).toEqual([['ssh_hostkey_confirm', { sessionId: id }]]);
    expect(bridge.emit.mock.calls).toEqual(reconnect ? [['ssh-reconnect', reconnect]] : []);
    expect(screen.queryByTestId('hostkey-dialog')).toBeNull();
  });

  it('keeps the dialog and reconnects nothing when the confirmation fails', async () => {
    bridge.invoke.mockRejectedValueOnce('未找到待确认的 Host Key 请求: tab-1');
    await play('ssh-hostkey-verify', NEW_KEY);
    fireEvent.keyDown(screen.getByTestId('hostkey-trust'), { key: 'Enter' });  // Enter trusts a first meeting
    await flush();
    expect(calls()).toEqual([['ssh_hostkey_confirm', { sessionId: 'tab-1' }]]);
    expect(bridge.emit).not.toHaveBeenCalled();
    expect(screen.getByTestId('hostkey-error')).toHaveTextContent('未找到待确认的 Host Key 请求: tab-1');
    fireEvent.click(screen.getByTestId('hostkey-reject'));
    await flush();
    expect(calls('ssh_hostkey_reject')).toEqual([['ssh_hostkey_reject', { sessionId: 'tab-1' }]]);
    expect(screen.queryByTestId('hostkey-dialog')).toBeNull();
  });

  it.each(['Enter', 'Escape'])('a changed key shows both fingerprints and %s rejects it', async (key) => {
    await play('ssh-hostkey-verify', { ...NEW_KEY, status: 'changed', old_fingerprint: 'SHA256:oldoldold' });
    expect(screen.getByTestId('hostkey-fingerprint')).toHaveTextContent('SHA256:newnewnew');
    expect(screen.getByTestId('hostkey-old-fingerprint')).toHaveTextContent('SHA256:oldoldold');
    expect(screen.getByTestId('hostkey-reject')).toHaveFocus();
    // Even from the Trust button itself, Enter does not trust.
    fireEvent.keyDown(key === 'Enter' ? screen.getByTestId('hostkey-trust') : window, { key });
    await flush();
    expect(calls()).toEqual([['ssh_hostkey_reject', { sessionId: 'tab-1' }]]);
    expect(bridge.emit).not.toHaveBeenCalled();
  });

  it('offers only Close for a revoked key, which rejects', async () => {
    await play('ssh-hostkey-verify', { ...NEW_KEY, status: 'revoked' });
    expect(screen.queryByTestId('hostkey-trust')).toBeNull();
    expect(screen.getByRole('dialog')).toHaveTextContent('不能信任');
    fireEvent.click(screen.getByTestId('hostkey-close'));
    await flush();
    expect(calls()).toEqual([['ssh_hostkey_reject', { sessionId: 'tab-1' }]]);
  });
});

describe('password dialog', () => {
  it.each([
    ['password_required', '服务器要求输入此账户的密码。'],
    ['key_failed_fallback', '私钥认证未通过'],
    ['no_key_provided_fallback', '未配置私钥'],
    ['key_passphrase_required', '私钥受口令保护'],
  ])('tells why (%s), sends what was typed', async (reason, text) => {
    await play('ssh-password-required', { session_id: 'tab-2', reason, selected_auth_method: 'KEY' });
    expect(screen.getByTestId('ssh-password-message')).toHaveTextContent(text);
    expect(screen.getByRole('dialog')).toHaveTextContent('所选认证方式：KEY');
    fireEvent.change(screen.getByTestId('ssh-password-input'), { target: { value: ' s3cret ' } });
    fireEvent.click(screen.getByTestId('ssh-password-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_password_response', { id: 'tab-2', password: ' s3cret ' }]]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancel and Escape send no password', async () => {
    await play('ssh-password-required', { session_id: 'tab-2', reason: 'password_required' });
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(calls()).toEqual([['ssh_password_response', { id: 'tab-2', password: null }]]);
  });

  it('the saved password of a shown session answers at once, never a passphrase or a jump host', async () => {
    registerSshAuthContext('tab-3', { password: 'saved-pw', authMethod: 'PASSWORD' });
    await play('ssh-password-required', { session_id: 'tab-3', reason: 'password_required' });
    expect(calls()).toEqual([['ssh_password_response', { id: 'tab-3', password: 'saved-pw' }]]);
    expect(screen.queryByRole('dialog')).toBeNull();
    await play('ssh-password-required', { session_id: 'tab-3', reason: 'key_passphrase_required' });
    expect(screen.getByTestId('ssh-password-dialog')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('ssh-password-cancel'));
    await play('ssh-password-required', { session_id: 'tab-3_jump_j1', reason: 'password_required' });
    expect(screen.getByTestId('ssh-password-dialog')).toHaveTextContent('此会话的跳板机');
    expect(calls().filter((c) => (c[1] as { password?: string }).password === 'saved-pw')).toHaveLength(1);
  });

  it('shows the dialog when the automatic answer fails', async () => {
    registerSshAuthContext('tab-4', { password: 'saved-pw' });
    bridge.invoke.mockRejectedValueOnce('密码响应通道已关闭');
    await play('ssh-password-required', { session_id: 'tab-4', reason: 'password_required' });
    expect(screen.getByTestId('ssh-password-dialog')).toBeInTheDocument();
  });
});

describe('keyboard-interactive and MFA dialogs', () => {
  it('asks each prompt as the server asks it and abandons on cancel', async () => {
    await play('ssh-keyboard-interactive', {
      session_id: 'tab-5',
      name: 'Login',
      instruction: 'Answer both',
      prompts: [['Name: ', true], ['Secret: ', false]],
    });
    expect(screen.getByTestId('ssh-ki-input-0')).toHaveAttribute('type', 'text');
    expect(screen.getByTestId('ssh-ki-input-1')).toHaveAttribute('type', 'password');
    fireEvent.change(screen.getByTestId('ssh-ki-input-0'), { target: { value: 'alice' } });
    fireEvent.change(screen.getByTestId('ssh-ki-input-1'), { target: { value: 'x' } });
    fireEvent.click(screen.getByTestId('ssh-ki-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-5', responses: ['alice', 'x'] }]]);

    await play('ssh-keyboard-interactive', { session_id: 'tab-5', name: '', instruction: '', prompts: [['Room: ', true]] });
    fireEvent.click(screen.getByTestId('ssh-ki-cancel'));
    await flush();
    expect(calls().at(-1)).toEqual(['ssh_keyboard_interactive_response', { id: 'tab-5', responses: [] }]);
  });

  it('answers a plain password question with the saved password, and asks when that fails', async () => {
    registerSshAuthContext('tab-6', { password: 'saved-pw', authMethod: 'PASSWORD' });
    await play('ssh-keyboard-interactive', { session_id: 'tab-6', name: '', instruction: '', prompts: [['Password: ', false]] });
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-6', responses: ['saved-pw'] }]]);
    expect(screen.queryByRole('dialog')).toBeNull();
    bridge.invoke.mockRejectedValueOnce('发送响应失败');
    await play('ssh-keyboard-interactive', { session_id: 'tab-6', name: '', instruction: '', prompts: [['Password: ', false]] });
    // The dialog shows the question with the saved password in place.
    expect(screen.getByTestId('ssh-ki-input-0')).toHaveValue('saved-pw');
  });

  it('combined mode sends the password followed by the code, never the saved password', async () => {
    registerSshAuthContext('tab-7', { password: 'saved-pw', authMethod: 'PASSWORD_MFA_COMBINED' });
    await play('ssh-keyboard-interactive', { session_id: 'tab-7', name: '', instruction: '', prompts: [['Password: ', false]] });
    expect(screen.getByTestId('ssh-ki-dialog')).toHaveTextContent('验证码会接在密码之后发送');
    expect(screen.getByTestId('ssh-ki-combined-password')).toHaveValue('');
    fireEvent.change(screen.getByTestId('ssh-ki-combined-password'), { target: { value: 'typed' } });
    fireEvent.change(screen.getByTestId('ssh-ki-combined-code'), { target: { value: '482913' } });
    fireEvent.click(screen.getByTestId('ssh-ki-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-7', responses: ['typed482913'] }]]);
  });

  it.each([
    ['totp', 'Verification code: ', 'Google Authenticator', '身份验证器'],
    ['sms', 'SMS code: ', '', '短信'],
    ['email', 'Code from your email: ', '', '邮箱'],
    ['push', 'Passcode or option (1-3): ', 'Duo two-factor login', '批准'],
  ])('an MFA prompt of type %s', async (type, prompt, name, text) => {
    await play('ssh-keyboard-interactive', { session_id: 'tab-8', name, instruction: '', prompts: [[prompt, false]] });
    expect(screen.getByTestId('ssh-mfa-dialog').querySelector('form')).toHaveAttribute('data-mfa-type', type);
    expect(screen.getByTestId('ssh-mfa-message')).toHaveTextContent(text);
    fireEvent.change(screen.getByTestId('ssh-mfa-code'), { target: { value: '123456' } });
    fireEvent.click(screen.getByTestId('ssh-mfa-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-8', responses: ['123456'] }]]);
  });

  it('the two-prompt variant puts the saved password in its slot and asks only the code', async () => {
    registerSshAuthContext('tab-9', { password: 'saved-pw', authMethod: 'PASSWORD_MFA' });
    await play('ssh-keyboard-interactive', {
      session_id: 'tab-9',
      name: '',
      instruction: '',
      prompts: [['OTP: ', false], ['Password: ', false]],
    });
    expect(screen.getByTestId('ssh-mfa-dialog')).toHaveTextContent('已保存的密码');
    fireEvent.change(screen.getByTestId('ssh-mfa-code'), { target: { value: '654321' } });
    fireEvent.click(screen.getByTestId('ssh-mfa-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-9', responses: ['654321', 'saved-pw'] }]]);
  });

  it('a session that becomes ready takes its prompts and its jump hosts’ prompts away', async () => {
    await play('ssh-keyboard-interactive', { session_id: 'tab-10_jump_a', name: '', instruction: '', prompts: [['OTP: ', false]] });
    expect(screen.getByTestId('ssh-mfa-dialog')).toBeInTheDocument();
    await play('ssh-progress', { id: 'tab-11', step: 'ready', message: '' });
    expect(screen.getByTestId('ssh-mfa-dialog')).toBeInTheDocument();
    await play('ssh-progress', { id: 'tab-10', step: 'ready', message: '' });
    expect(screen.queryByTestId('ssh-mfa-dialog')).toBeNull();
    expect(calls()).toEqual([]);
  });
});
