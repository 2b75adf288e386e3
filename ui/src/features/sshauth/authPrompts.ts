// What the page makes of the core's login prompts: which dialog a keyboard-interactive round
// needs (or whether the saved password answers it at once), the kind of second factor a
// prompt asks for, the text of a password prompt, and the session a jump host belongs to.
import type {
  HostKeyStatus,
  HostKeyVerifyPayload,
  KeyboardInteractivePayload,
  PasswordRequiredPayload,
} from '../../models/records';

export type { HostKeyStatus };
export type PasswordRequired = Omit<PasswordRequiredPayload, 'selected_auth_method'> & {
  selected_auth_method?: string | null;
};
export type KeyboardInteractiveRequest = KeyboardInteractivePayload;
export type HostKeyVerify = HostKeyVerifyPayload;
/** One prompt of a keyboard-interactive round: its text and whether the input is shown. */
export type PromptPair = KeyboardInteractivePayload['prompts'][number];

/** What the page knows of a session it shows: the saved password and the selected method. */
export interface SessionAuthContext {
  password?: string | null;
  authMethod?: string | null;
}

export type MfaType = 'totp' | 'push' | 'sms' | 'email' | 'unknown';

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

// Latin words count only as whole words ("otp" is not in "hotplug"); CJK words anywhere.
function hasWord(text: string, latin: string[], cjk: string[] = []): boolean {
  const lower = text.toLowerCase();
  if (cjk.some((w) => lower.includes(w))) return true;
  return latin.some((w) => new RegExp(`(^|[^a-z0-9])${w.replace(/[-]/g, '\\-')}([^a-z0-9]|$)`).test(lower));
}

const MFA_LATIN = ['mfa', '2fa', 'otp', 'totp', 'authenticator', 'duo', 'okta', 'one-time', 'oath', 'two-factor', 'passcode'];
const MFA_CJK = ['验证码', '动态密码', '动态码', '令牌', '二次验证', '双因素'];
const PASSWORD_LATIN = ['password', 'passwd', 'pwd'];
const PASSWORD_CJK = ['密码', '口令'];
const CHALLENGE_LATIN = ['verification', 'code', 'token', 'pin', 'captcha', 'challenge', 'confirmation', 'confirm'];
const CHALLENGE_CJK = ['校验', '确认'];

export function mentionsMfa(text: string): boolean {
  return hasWord(text, MFA_LATIN, MFA_CJK);
}

export function mentionsPassword(text: string): boolean {
  // "One-time password" names a second factor, not the account's password.
  return hasWord(text, PASSWORD_LATIN, PASSWORD_CJK) && !mentionsMfa(text);
}

/** The kind of second factor a prompt (with the round's name and instruction) asks for. */
export function detectMfaType(text: string): MfaType {
  if (hasWord(text, ['push', 'duo', 'approve', 'approval'], ['推送'])) return 'push';
  if (hasWord(text, ['sms', 'text message'], ['短信'])) return 'sms';
  if (hasWord(text, ['email', 'e-mail', 'mail'], ['邮件', '邮箱'])) return 'email';
  if (hasWord(text, ['totp', 'authenticator', 'otp', 'one-time', 'oath', 'google'], ['动态', '令牌'])) return 'totp';
  return 'unknown';
}

/** What to do with a keyboard-interactive round. */
export type KeyboardInteractiveDecision =
  | { kind: 'combined' }
  | { kind: 'mfa'; mfaType: MfaType; passwordSlot: number | null }
  | { kind: 'answer'; responses: string[] }
  | { kind: 'dialog' };

export function decideKeyboardInteractive(
  request: KeyboardInteractiveRequest,
  context: SessionAuthContext | undefined,
): KeyboardInteractiveDecision {
  const prompts = request.prompts ?? [];
  const stored = context?.password ? context.password : null;
  const mainSession = !isJumpHostId(request.session_id);
  const around = `${request.name ?? ''} ${request.instruction ?? ''}`;

  // 1. Password and code typed together into the server's one question.
  if (mainSession && context?.authMethod?.trim().toUpperCase() === 'PASSWORD_MFA_COMBINED') return { kind: 'combined' };

  // 2. One prompt that asks for a second factor.
  if (prompts.length === 1) {
    const [text, echo] = prompts[0];
    const wordy = mentionsMfa(`${around} ${text}`);
    const hiddenChallenge = !echo && !mentionsPassword(text) && hasWord(text, CHALLENGE_LATIN, CHALLENGE_CJK);
    if (wordy || hiddenChallenge) return { kind: 'mfa', mfaType: detectMfaType(`${around} ${text}`), passwordSlot: null };
  }

  // 3. The account's password and a second factor in one round, the password known.
  if (prompts.length === 2 && stored) {
    const passwordAt = prompts.findIndex(([text, echo]) => !echo && mentionsPassword(text));
    const mfaAt = prompts.findIndex(([text, echo], i) => i !== passwordAt && !echo && mentionsMfa(text));
    if (passwordAt >= 0 && mfaAt >= 0) {
      return { kind: 'mfa', mfaType: detectMfaType(`${around} ${prompts[mfaAt][0]}`), passwordSlot: passwordAt };
    }
  }

  // 4. A plain password question: the saved password answers it.
  if (prompts.length === 1 && stored && !prompts[0][1] && hasWord(prompts[0][0], PASSWORD_LATIN, PASSWORD_CJK)) {
    return { kind: 'answer', responses: [stored] };
  }

  // 5. Everything else is asked as the server asks it.
  return { kind: 'dialog' };
}

/** Whether the saved password answers a password prompt at once (never a passphrase prompt). */
export function savedPasswordAnswers(request: PasswordRequired, context: SessionAuthContext | undefined): string | null {
  if (request.reason === 'key_passphrase_required') return null;
  return context?.password ? context.password : null;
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
