// The settings dialog's connection test: one short question to the configured provider,
// answered with a plain result, its message and how long it took.
import i18n from '../../i18n';
import { invoke } from '../../lib/bridge';
import { completionsEndpoint, requestBase, type AiConfig } from './config';
import { FIXED_ENDPOINTS } from './providers';
import { geminiUrl, hasNativeBridge, messageOf, readBounded } from './runAiChat';
import { extractReplyText } from './streamParser';

export interface TestResult {
  ok: boolean;
  message: string;
  latencyMs: number;
}

const STATUS_KEYS: Record<number, string> = { 401: '401', 403: '403', 404: '404', 429: '429' };

/** "HTTP <status>: <reason>" from the service's error body, or the status's meaning. */
export function statusMessage(status: number, body: string): string {
  let reason = '';
  const trimmed = body.trim();
  try {
    const parsed: unknown = JSON.parse(trimmed);
    if (parsed && typeof parsed === 'object') {
      const p = parsed as { error?: unknown; message?: unknown };
      if (typeof p.error === 'string') reason = p.error;
      else if (p.error && typeof p.error === 'object' && typeof (p.error as { message?: unknown }).message === 'string')
        reason = (p.error as { message: string }).message;
      else if (typeof p.message === 'string') reason = p.message;
    }
  } catch {
    reason = trimmed;
  }
  if (reason.length > 260) reason = `${reason.slice(0, 260)}...`;
  if (!reason) {
    const key = STATUS_KEYS[status] ?? (status >= 500 ? '500' : 'other');
    reason = i18n.t(`aiAssistant.test.status.${key}`);
  }
  return `HTTP ${status}: ${reason}`;
}

class StatusError extends Error {}

async function post(url: string, headers: Record<string, string>, body: unknown): Promise<unknown> {
  const response = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
  const text = await readBounded(response);
  if (!response.ok) throw new StatusError(statusMessage(response.status, text));
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function validateAiConfig(config: Pick<AiConfig, 'provider' | 'model' | 'apiKey' | 'apiBaseUrl'>): string | null {
  if (!config.model.trim()) return i18n.t('aiAssistant.test.needModel');
  if (config.provider === 'custom' && !config.apiBaseUrl.trim()) return i18n.t('aiAssistant.test.needBase');
  if (!config.apiKey.trim() && config.provider !== 'ollama') return i18n.t('aiAssistant.test.needKey');
  return null;
}

export async function testAiConfig(config: AiConfig, now: () => number = () => performance.now()): Promise<TestResult> {
  const started = now();
  const done = (ok: boolean, message: string): TestResult => ({ ok, message, latencyMs: Math.round(now() - started) });
  const invalid = validateAiConfig(config);
  if (invalid) return done(false, invalid);
  const question = i18n.t('aiAssistant.test.prompt');
  const messages = [{ role: 'user', content: question }];
  try {
    switch (config.provider) {
      case 'anthropic':
        await post(
          `${FIXED_ENDPOINTS.anthropic}/v1/messages`,
          { 'x-api-key': config.apiKey, 'anthropic-version': '2023-06-01' },
          { model: config.model, max_tokens: 16, messages },
        );
        break;
      case 'gemini':
        await post(geminiUrl(config.model, 'generateContent', config.apiKey), {}, { contents: [{ role: 'user', parts: [{ text: question }] }] });
        break;
      default: {
        if ((config.provider === 'custom' || config.provider === 'volcengine-coding') && hasNativeBridge()) {
          await invoke<string>('ai_openai_compatible_chat', {
            request: { baseUrl: requestBase(config), apiKey: config.apiKey, model: config.model, messages, maxTokens: 16 },
          });
          break;
        }
        const headers: Record<string, string> = config.apiKey ? { Authorization: `Bearer ${config.apiKey}` } : {};
        const reply = await post(completionsEndpoint(requestBase(config)), headers, { model: config.model, messages, stream: false, max_tokens: 16 });
        if (!extractReplyText(reply)) return done(false, i18n.t('aiAssistant.test.noText'));
      }
    }
    return done(true, i18n.t('aiAssistant.test.ok'));
  } catch (error) {
    const message = messageOf(error);
    if (/failed to fetch|networkerror|load failed/i.test(message)) return done(false, i18n.t('aiAssistant.test.network'));
    return done(false, message);
  }
}
