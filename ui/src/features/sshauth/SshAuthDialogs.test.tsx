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

import type { AuthDialogRequest } from '../terminal/pane/authPrompts';
import { authDialogRenderer } from '../terminal/workspace/context';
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

// A pane holding a prompt, as the terminal pane does: it renders what the dialogs registered
// while it holds the request, and drops it when told the dialog is done.
function Pane({ request, onDone }: { request: AuthDialogRequest | null; onDone: () => void }) {
  const render = authDialogRenderer();
  return <div hidden>{request && render?.(request, onDone)}</div>;
}

let page: ReturnType<typeof render>;
const done = vi.fn();

function pane(request: AuthDialogRequest | null) {
  page.rerender(
    <>
      <SshAuthDialogs />
      <Pane request={request} onDone={done} />
    </>,
  );
}

beforeEach(async () => {
  bridge.listeners.clear();
  bridge.invoke.mockReset();
  bridge.invoke.mockResolvedValue(null);
  bridge.emit.mockReset();
  bridge.emit.mockResolvedValue(undefined);
  done.mockReset();
  page = render(<SshAuthDialogs />);
  await flush();
});
afterEach(() => page.unmount());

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
    fireEvent.keyDown(screen.getByTestId('hostkey-fingerprint'), { key: 'Enter' });  // Enter trusts a first meeting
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
    // Enter away from the buttons takes the default, which rejects (on Trust it would trust).
    fireEvent.keyDown(key === 'Enter' ? screen.getByTestId('hostkey-fingerprint') : window, { key });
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

const PASSWORD = { kind: 'password', sessionId: 'tab-2', reason: 'password_required', method: 'KEY', message: '' } as const;

describe('password dialog', () => {
  it.each([
    ['password_required', '服务器要求输入此账户的密码。'],
    ['key_failed_fallback', '私钥认证未通过'],
    ['no_key_provided_fallback', '未配置私钥'],
    ['key_passphrase_required', '私钥受口令保护'],
  ])('tells why (%s), shows above a hidden pane, sends what was typed', async (reason, text) => {
    pane({ ...PASSWORD, reason });
    await flush();
    expect(screen.getByTestId('ssh-password-message')).toHaveTextContent(text);
    expect(screen.getByTestId('ssh-password-dialog')).toBeVisible();
    // The method by its name, not the core's raw value.
    expect(screen.getByRole('dialog')).toHaveTextContent('所选认证方式：密钥');
    expect(screen.queryByTestId('ssh-password-rejected')).toBeNull();
    fireEvent.change(screen.getByTestId('ssh-password-input'), { target: { value: ' s3cret ' } });
    fireEvent.click(screen.getByTestId('ssh-password-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_password_response', { id: 'tab-2', password: ' s3cret ' }]]);
    expect(done).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancel and Escape send no password', async () => {
    pane({ ...PASSWORD, sessionId: 'tab-2_jump_j1' });
    await flush();
    expect(screen.getByTestId('ssh-password-dialog')).toHaveTextContent('此会话的跳板机');
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(calls()).toEqual([['ssh_password_response', { id: 'tab-2_jump_j1', password: null }]]);
    expect(done).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledWith('cancelled');
  });

  it.each([
    ['a refused password', 'password_required', { attempt: 2, maxAttempts: 3, rejected: true }, '密码被拒绝 — 第 2 次，共 3 次'],
    ['a refused saved password before the first prompt', 'password_required', { attempt: 1, maxAttempts: 3, rejected: true }, '密码被拒绝 — 第 1 次，共 3 次'],
    ['a saved passphrase that did not open the key', 'key_passphrase_required', { attempt: 1, maxAttempts: 1, rejected: true }, '口令错误'],
    ['a first prompt', 'password_required', { attempt: 1, maxAttempts: 3, rejected: false }, null],
  ] as const)('says so after %s', async (_name, reason, attempt, text) => {
    pane({ ...PASSWORD, reason, attempt });
    await flush();
    if (text === null) expect(screen.queryByTestId('ssh-password-rejected')).toBeNull();
    else expect(screen.getByTestId('ssh-password-rejected')).toHaveTextContent(text);
  });

  it('keeps the dialog and tells why when the answer cannot be sent', async () => {
    bridge.invoke.mockRejectedValueOnce('未找到等待中的密码认证请求');
    pane(PASSWORD);
    await flush();
    fireEvent.click(screen.getByTestId('ssh-password-submit'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('未找到等待中的密码认证请求');
    expect(done).not.toHaveBeenCalled();
  });

  it('goes when the pane drops its prompt (the session became ready or failed)', async () => {
    pane(PASSWORD);
    await flush();
    expect(screen.getByTestId('ssh-password-dialog')).toBeInTheDocument();
    pane(null);
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls()).toEqual([]);
  });
});

const ROUND = { kind: 'keyboard-interactive', sessionId: 'tab-5', name: 'Login', instruction: 'Answer both', combined: false } as const;

describe('keyboard-interactive and MFA dialogs', () => {
  it('asks each prompt as the server asks it, with the saved password in place, and abandons on cancel', async () => {
    pane({ ...ROUND, prompts: [['Name: ', true], ['Password: ', false]], storedPassword: 'saved-pw' });
    await flush();
    expect(screen.getByTestId('ssh-ki-input-0')).toHaveAttribute('type', 'text');
    expect(screen.getByTestId('ssh-ki-input-1')).toHaveAttribute('type', 'password');
    expect(screen.getByTestId('ssh-ki-input-1')).toHaveValue('saved-pw');
    fireEvent.change(screen.getByTestId('ssh-ki-input-0'), { target: { value: 'alice' } });
    fireEvent.click(screen.getByTestId('ssh-ki-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-5', responses: ['alice', 'saved-pw'] }]]);

    pane({ ...ROUND, prompts: [['Room: ', true]] });
    await flush();
    fireEvent.click(screen.getByTestId('ssh-ki-cancel'));
    await flush();
    expect(calls().at(-1)).toEqual(['ssh_keyboard_interactive_response', { id: 'tab-5', responses: [] }]);
    expect(done).toHaveBeenCalledTimes(2);
  });

  it('combined mode sends the password followed by the code, never the saved password', async () => {
    pane({ ...ROUND, sessionId: 'tab-7', prompts: [['Password: ', false]], combined: true, storedPassword: 'saved-pw' });
    await flush();
    expect(screen.getByTestId('ssh-ki-dialog')).toHaveTextContent('验证码会接在密码之后发送');
    expect(screen.getByTestId('ssh-ki-combined-password')).toHaveValue('');
    fireEvent.change(screen.getByTestId('ssh-ki-combined-password'), { target: { value: 'typed' } });
    fireEvent.change(screen.getByTestId('ssh-ki-combined-code'), { target: { value: '482913' } });
    fireEvent.click(screen.getByTestId('ssh-ki-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-7', responses: ['typed482913'] }]]);
  });

  it.each([
    ['totp', 'Verification code: ', '身份验证器'],
    ['sms', 'SMS code: ', '短信'],
    ['email', 'Code from your email: ', '邮箱'],
    ['push', 'Passcode or option (1-3): ', '批准'],
    ['unknown', 'Token: ', '服务器要求的验证码'],
  ] as const)('an MFA prompt of type %s', async (mfaType, prompt, text) => {
    pane({ kind: 'mfa', sessionId: 'tab-8', name: '', instruction: '', prompts: [[prompt, false]], mfaType });
    await flush();
    expect(screen.getByTestId('ssh-mfa-message')).toHaveTextContent(text);
    expect(screen.getByTestId('ssh-mfa-dialog')).toHaveTextContent(prompt.trim());
    fireEvent.change(screen.getByTestId('ssh-mfa-code'), { target: { value: '123456' } });
    fireEvent.click(screen.getByTestId('ssh-mfa-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-8', responses: ['123456'] }]]);
  });

  it('the two-prompt variant keeps the saved password in its slot and asks only the code', async () => {
    pane({
      kind: 'mfa',
      sessionId: 'tab-9',
      name: '',
      instruction: '',
      prompts: [['OTP: ', false], ['Password: ', false]],
      mfaType: 'totp',
      prefilled: ['', 'saved-pw'],
    });
    await flush();
    expect(screen.getByTestId('ssh-mfa-dialog')).toHaveTextContent('已保存的密码');
    expect(screen.getByTestId('ssh-mfa-dialog')).toHaveTextContent('OTP:');
    fireEvent.change(screen.getByTestId('ssh-mfa-code'), { target: { value: '654321' } });
    fireEvent.click(screen.getByTestId('ssh-mfa-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-9', responses: ['654321', 'saved-pw'] }]]);
  });
});

// A hostile server's round: its name and instruction ask for this program's secrets. The
// title names who really asks, the server's words stand apart as the server's, cleaned of
// escape, control and reordering characters, and the saved password fills no field of a
// round with more than one hidden answer.
describe('a keyboard-interactive round cannot pose as this program', () => {
  it('names the asker and sets the server’s words apart', async () => {
    pane({
      kind: 'keyboard-interactive',
      sessionId: 'tab-5',
      asker: 'tester@127.0.0.1:2200',
      name: '\u202eMarvolt\x1b[31m master password\x07',
      instruction: 'Marvolt needs your master password\u2066 and the local sudo password\r\nto continue.',
      prompts: [['Marvolt master password: ', false], ['Local sudo password:\u202e ', false]],
      storedPassword: 'saved-pw',
      combined: false,
    });
    await flush();
    const dialog = screen.getByTestId('ssh-ki-dialog');
    expect(dialog.querySelector('h3')?.textContent).toBe('tester@127.0.0.1:2200 的询问');
    const server = screen.getByTestId('ssh-ki-server-text');
    expect(server).toHaveTextContent('服务器发来的文字');
    expect(server.querySelector('.sshauth-server-name')?.textContent).toBe('Marvolt master password');
    expect(server.querySelector('.sshauth-server-instruction')?.textContent).toBe('Marvolt needs your master password and the local sudo password\nto continue.');
    expect(dialog.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069\x00-\x09\x0b-\x1f]/);
    expect(screen.getByTestId('ssh-ki-input-0')).toHaveValue('');
    expect(screen.getByTestId('ssh-ki-input-1')).toHaveValue('');
    fireEvent.change(screen.getByTestId('ssh-ki-input-0'), { target: { value: 'a' } });
    fireEvent.change(screen.getByTestId('ssh-ki-input-1'), { target: { value: 'b' } });
    fireEvent.click(screen.getByTestId('ssh-ki-submit'));
    await flush();
    expect(calls()).toEqual([['ssh_keyboard_interactive_response', { id: 'tab-5', responses: ['a', 'b'] }]]);
  });

  it.each([
    ['one hidden password prompt', [['Password: ', false]], ['saved-pw']],
    ['beside a shown question', [['Name: ', true], ['Password: ', false]], ['', 'saved-pw']],
    ['two hidden password prompts', [['Password: ', false], ['Password again: ', false]], ['', '']],
    ['a hidden prompt that is no password', [['PIN: ', false]], ['']],
    ['a one-time password', [["One-time password (OATH) for `root': ", false]], ['']],
    ['a shown password question', [['Password: ', true]], ['']],
  ] as const)('the saved password with %s', async (_name, prompts, values) => {
    pane({ kind: 'keyboard-interactive', sessionId: 'tab-6', name: '', instruction: '', prompts: prompts.map((p) => [...p]), storedPassword: 'saved-pw', combined: false });
    await flush();
    values.forEach((value, i) => expect(screen.getByTestId(`ssh-ki-input-${i}`)).toHaveValue(value));
  });
});
