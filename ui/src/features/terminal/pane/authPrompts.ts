// What a pane does with an authentication prompt of its SSH session (or of one of the
// session's jump hosts): answer it with a stored secret, or ask the user through one of the
// authentication dialogs. The dialogs themselves are registered by the authentication
// screens; this module only decides.
import type { SessionRecord } from '../workspace/records';

export interface PasswordRequired {
  session_id: string;
  reason?: string;
  selected_auth_method?: string | null;
  /** Which of the login's password prompts this is, of `max_attempts`. */
  attempt?: number;
  max_attempts?: number;
  /** The server refused the password tried just before (saved or typed). */
  rejected?: boolean;
}

/** What a password dialog says about the password tried before it. */
export interface PasswordAttempt {
  attempt: number;
  maxAttempts: number;
  rejected: boolean;
}

export interface KeyboardInteractive {
  session_id: string;
  name?: string;
  instruction?: string;
  prompts?: Array<[string, boolean]>;
}

export type MfaType = 'totp' | 'push' | 'sms' | 'email' | 'unknown';

export type AuthDialogRequest =
  | { kind: 'password'; sessionId: string; reason: string; method?: string | null; message: string; attempt?: PasswordAttempt }
  | { kind: 'keyboard-interactive'; sessionId: string; asker?: string; name: string; instruction: string; prompts: Array<[string, boolean]>; storedPassword?: string; combined: boolean }
  | { kind: 'mfa'; sessionId: string; asker?: string; name: string; instruction: string; prompts: Array<[string, boolean]>; mfaType: MfaType; prefilled?: string[] };

export type AuthAction =
  | { kind: 'answer-password'; id: string; password: string }
  | { kind: 'answer-keyboard-interactive'; id: string; responses: string[] }
  | { kind: 'dialog'; request: AuthDialogRequest }
  | { kind: 'ignore' };

const JUMP_MARK = '_jump_';

/** Whether an event's session identifier is this pane's session or one of its jump hosts. */
export function promptTarget(sessionId: string, eventId: string): { own: boolean; jumpHostId?: string } | null {
  if (eventId === sessionId) return { own: true };
  if (eventId.startsWith(sessionId + JUMP_MARK)) return { own: false, jumpHostId: eventId.slice(sessionId.length + JUMP_MARK.length) };
  return null;
}

/** A hop of the session's own jump list, by its identifier. */
function jumpHop(jumpHostsJson: string | null | undefined, hopId: string | undefined): Record<string, unknown> | undefined {
  if (!jumpHostsJson || !hopId) return undefined;
  try {
    const hops: unknown = JSON.parse(jumpHostsJson);
    if (!Array.isArray(hops)) return undefined;
    return hops.find((h) => h && typeof h === 'object' && (h as Record<string, unknown>).id === hopId) as Record<string, unknown> | undefined;
  } catch {
    return undefined;
  }
}

/**
 * Who asks, as "user@host:port": the session's own server, or the jump host the prompt came
 * from. The dialogs name it, so a server's own texts cannot pose as another asker.
 */
export function promptAsker(record: SessionRecord, eventId: string): string {
  const target = promptTarget(record.id, eventId);
  if (!target) return '';
  const of = (user: unknown, host: unknown, port: unknown) => {
    const h = typeof host === 'string' ? host.trim() : '';
    if (!h) return '';
    const u = typeof user === 'string' && user.trim() ? `${user.trim()}@` : '';
    const p = typeof port === 'number' && port > 0 ? port : 22;
    return `${u}${h.includes(':') ? `[${h}]` : h}:${p}`;
  };
  if (target.own) return of(record.username, record.host, record.port);
  const hop = jumpHop(record.jumpHostsJson, target.jumpHostId);
  return hop ? of(hop.username, hop.host, hop.port) : '';
}

/** The password of a jump hop from the session's own jump list; never the target's. */
export function jumpHopPassword(jumpHostsJson: string | null | undefined, hopId: string | undefined): string | undefined {
  const hop = jumpHop(jumpHostsJson, hopId);
  return typeof hop?.password === 'string' && hop.password !== '' ? hop.password : undefined;
}

const PASSWORD_WORD = /password|passwd|pwd|密码|口令/i;
// "one-time" and "oath": PAM's OATH module asks "One-time password (OATH) for `user':", a
// code although it says password.
const MFA_WORD = /\b(?:mfa|2fa|otp|totp|authenticator|duo|okta|oath)\b|one-time|验证码|动态密码/i;
const CODE_WORD = /verification|code|token|pin\b|captcha|challenge|confirm/i;

export function isMfaText(text: string): boolean {
  return MFA_WORD.test(text);
}

export function detectMfaType(text: string): MfaType {
  const t = text.toLowerCase();
  if (/totp|authenticator|google|otp|one-time|oath|动态密码/.test(t)) return 'totp';
  if (/push|duo|approve|okta verify/.test(t)) return 'push';
  if (/sms|text message|短信/.test(t)) return 'sms';
  if (/e-?mail|邮件|邮箱/.test(t)) return 'email';
  return 'unknown';
}

export function passwordDialogMessage(reason: string | undefined, method: string | null | undefined): string {
  const key = reason === 'key_failed_fallback' || reason === 'no_key_provided_fallback' || reason === 'key_passphrase_required' ? reason : 'password_required';
  return method ? `${key}:${method}` : key;
}

/** The answer to a password prompt: a stored password unless a key passphrase is asked for. */
export function onPasswordRequired(record: SessionRecord, event: PasswordRequired): AuthAction {
  const target = promptTarget(record.id, event.session_id);
  if (!target) return { kind: 'ignore' };
  const reason = event.reason ?? 'password_required';
  const stored = target.own ? record.password : jumpHopPassword(record.jumpHostsJson, target.jumpHostId);
  const rejected = event.rejected === true;
  // A saved password the server refused once is not sent again: the user is asked, and told why.
  if (reason !== 'key_passphrase_required' && stored && !rejected) return { kind: 'answer-password', id: event.session_id, password: stored };
  const attempt: PasswordAttempt | undefined = typeof event.attempt === 'number' && event.attempt >= 1
    ? { attempt: event.attempt, maxAttempts: Math.max(event.attempt, Number(event.max_attempts) || event.attempt), rejected }
    : undefined;
  return {
    kind: 'dialog',
    request: {
      kind: 'password', sessionId: event.session_id, reason, method: event.selected_auth_method,
      message: passwordDialogMessage(reason, event.selected_auth_method), ...(attempt ? { attempt } : {}),
    },
  };
}

/** The answer to a keyboard-interactive round, or the dialog that asks for it. */
export function onKeyboardInteractive(record: SessionRecord, event: KeyboardInteractive): AuthAction {
  const target = promptTarget(record.id, event.session_id);
  if (!target) return { kind: 'ignore' };
  const prompts = Array.isArray(event.prompts) ? event.prompts.slice(0, 32) : [];
  const name = event.name ?? '';
  const instruction = event.instruction ?? '';
  // A jump host is answered only with its own password, never the target's.
  const stored = target.own ? record.password : jumpHopPassword(record.jumpHostsJson, target.jumpHostId);
  const id = event.session_id;
  const base = { sessionId: id, asker: promptAsker(record, id), name, instruction, prompts };

  if (target.own && record.authMethod === 'PASSWORD_MFA_COMBINED') {
    return { kind: 'dialog', request: { kind: 'keyboard-interactive', ...base, combined: true } };
  }
  const all = `${name} ${instruction} ${prompts.map((p) => p[0]).join(' ')}`;
  if (prompts.length === 1) {
    const [text, echo] = prompts[0];
    const singleHiddenCode = !echo && !PASSWORD_WORD.test(text) && CODE_WORD.test(text);
    if (isMfaText(all) || singleHiddenCode) {
      return { kind: 'dialog', request: { kind: 'mfa', ...base, mfaType: detectMfaType(all) } };
    }
  }
  if (prompts.length === 2 && stored) {
    const isPassword = (p: [string, boolean]) => !p[1] && PASSWORD_WORD.test(p[0]) && !isMfaText(p[0]);
    const isMfa = (p: [string, boolean]) => !p[1] && isMfaText(p[0]);
    const pi = prompts.findIndex(isPassword);
    const mi = prompts.findIndex(isMfa);
    if (pi >= 0 && mi >= 0 && pi !== mi) {
      const prefilled = prompts.map((_, i) => (i === pi ? stored : ''));
      return { kind: 'dialog', request: { kind: 'mfa', ...base, mfaType: detectMfaType(all), prefilled } };
    }
  }
  if (prompts.length === 1 && !prompts[0][1] && PASSWORD_WORD.test(prompts[0][0]) && stored) {
    return { kind: 'answer-keyboard-interactive', id, responses: [stored] };
  }
  return { kind: 'dialog', request: { kind: 'keyboard-interactive', ...base, storedPassword: stored, combined: false } };
}

// Hints appended to early SSH output when it reports an authentication failure.
const RED = '\x1b[31m';
const YELLOW = '\x1b[33m';
const RESET = '\x1b[0m';
const RULE = `${RED}${'─'.repeat(48)}${RESET}`;

function block(title: string, lines: string[]): string {
  return `\r\n${RULE}\r\n${RED}${title}${RESET}\r\n${lines.map((l) => `${YELLOW}  • ${l}${RESET}`).join('\r\n')}\r\n${RULE}\r\n`;
}

const HINTS: Array<[string[], () => string]> = [
  [
    ['所有认证方式均失败', 'all authentication methods failed'],
    () =>
      block('❌ SSH 认证失败 - 所有认证方式均已尝试', [
        '可能原因：用户名或密码错误、密钥未被服务器接受、服务器禁用了该认证方式',
        '1. 确认用户名与密码正确',
        '2. 确认私钥已加入服务器的 authorized_keys',
        '3. 检查服务器 sshd_config 中允许的认证方式',
        '4. 在主机设置中切换认证方式后重试',
      ]),
  ],
  [['认证失败', '身份验证失败', 'authentication failed'], () => block('❌ SSH 认证失败', ['检查用户名、密码或密钥', '查看服务器日志 (/var/log/auth.log) 了解原因'])],
  [['密码错误'], () => block('❌ 密码认证失败', ['确认密码正确（注意大小写与键盘布局）', '确认账户未被锁定'])],
  [['密钥认证失败', '公钥认证失败'], () => block('❌ SSH 密钥认证失败', ['确认私钥与服务器上的公钥匹配', '确认私钥口令正确', '确认 ~/.ssh 与 authorized_keys 的权限'])],
  [['permission denied'], () => block('❌ Permission Denied (publickey,password)', ['确认用户名正确', '确认服务器允许密码或公钥登录', '确认密钥已加入 authorized_keys'])],
  [['publickey,password'], () => `\r\n${YELLOW}⚠️  认证过程出现问题，请查看详细日志${RESET}\r\n`],
];

export function authFailureHint(text: string): string | null {
  const lower = text.toLowerCase();
  for (const [needles, hint] of HINTS) if (needles.some((n) => lower.includes(n.toLowerCase()))) return hint();
  return null;
}
