// Sending a conversation to the configured provider and streaming the reply back token by
// token. OpenAI-compatible kinds, Anthropic and Gemini are called from the page; the custom
// kind goes through the native streamed command when the page has the native bridge, and the
// Volcengine coding plan through the native one-shot command.
//
// Bounded: an error body is read to 64 KiB, a stream's line to 1 MiB and its reply to 8 MiB
// (then the request ends with what arrived). Nothing here logs a key, a header, a body or an
// address.
import i18n from '../../i18n';
import { Channel, invoke, serveToken } from '../../lib/bridge';
import { completionsEndpoint, requestBase, type AiConfig } from './config';
import { FIXED_ENDPOINTS, systemPromptFor, type ChatMode } from './providers';
import { ChatStreamParser, LineSplitter, extractReplyText, type ParserLimit } from './streamParser';

export const MAX_ERROR_BODY = 64 * 1024;

export interface ChatTurn {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface ChatHandlers {
  onToken(text: string): void;
  onDone(): void;
  onError(message: string): void;
}

/** Whether the page talks to the native core (the window, or a tab of the serve back-end). */
export function hasNativeBridge(): boolean {
  if (typeof window === 'undefined') return false;
  return !!window.webkit?.messageHandlers?.marvolt || serveToken() !== '';
}

export function emptyReplyText(): string {
  return i18n.t('aiAssistant.errors.emptyReply');
}

export function limitText(limit: ParserLimit): string {
  return i18n.t(limit === 'line' ? 'aiAssistant.errors.lineTooLong' : 'aiAssistant.errors.replyTooLarge');
}

class LimitReached extends Error {
  constructor(readonly limit: ParserLimit) {
    super(limitText(limit));
  }
}

function isAbort(error: unknown): boolean {
  return !!error && typeof error === 'object' && (error as { name?: unknown }).name === 'AbortError';
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** At most `limit` bytes of a body, decoded; the rest is not read. */
export async function readBounded(response: Response, limit = MAX_ERROR_BODY): Promise<string> {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    while (size < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      const piece = value.length > limit - size ? value.subarray(0, limit - size) : value;
      chunks.push(piece);
      size += piece.length;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return new TextDecoder('utf-8').decode(all);
}

async function failedStatus(prefix: string, response: Response): Promise<Error> {
  let body: string;
  try {
    body = await readBounded(response);
  } catch {
    body = response.statusText;
  }
  return new Error(`${prefix} ${response.status}: ${body}`);
}

/** Reads a body chunk by chunk into `push` until it ends, `push` asks to stop, or the signal aborts. */
async function pump(response: Response, push: (bytes: Uint8Array) => boolean): Promise<void> {
  if (!response.body) throw new Error('No response body');
  const reader = response.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (!push(value)) return;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

export interface RequestShape {
  apiKey: string;
  model: string;
  base: string;
  temperature: number;
  maxTokens: number;
  messages: ChatTurn[];
}

export function requestShape(config: AiConfig, conversation: ChatTurn[], mode: ChatMode): RequestShape {
  const context = typeof config.maxContext === 'number' && config.maxContext > 0 ? config.maxContext : 20;
  const recent = conversation.slice(-context);
  return {
    apiKey: config.apiKey ?? '',
    model: config.model ?? '',
    base: requestBase(config),
    temperature: typeof config.temperature === 'number' ? config.temperature : 0.7,
    maxTokens: typeof config.maxTokens === 'number' ? config.maxTokens : 0,
    messages: [{ role: 'system', content: systemPromptFor(mode) }, ...recent],
  };
}

// ---- the page's own requests -------------------------------------------------------------

async function openAiCompatibleStream(shape: RequestShape, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (shape.apiKey) headers.Authorization = `Bearer ${shape.apiKey}`;
  const body: Record<string, unknown> = { model: shape.model, messages: shape.messages, stream: true };
  if (shape.temperature !== undefined) body.temperature = shape.temperature;
  if (shape.maxTokens > 0) body.max_tokens = shape.maxTokens;
  const response = await fetch(completionsEndpoint(shape.base), { method: 'POST', headers, body: JSON.stringify(body), signal });
  if (!response.ok) throw await failedStatus('API Error', response);
  const parser = new ChatStreamParser(handlers.onToken);
  await pump(response, (bytes) => {
    parser.push(bytes);
    return parser.limit === null;
  });
  if (parser.limit) throw new LimitReached(parser.limit);
  if (!parser.finish()) throw new Error(emptyReplyText());
  handlers.onDone();
}

/** Server-sent events of a format whose `data: ` lines each carry one token (or none). */
async function eventStream(response: Response, token: (event: unknown) => string, handlers: ChatHandlers): Promise<void> {
  const decoder = new TextDecoder('utf-8');
  const lines = new LineSplitter();
  let total = 0;
  let limit: ParserLimit | null = null;
  const handle = (line: string) => {
    const trimmed = line.trim();
    if (!trimmed.startsWith('data: ')) return;
    let event: unknown;
    try {
      event = JSON.parse(trimmed.slice(6));
    } catch {
      return;
    }
    const text = token(event);
    if (!text) return;
    total += text.length;
    if (total > 8 * 1024 * 1024) {
      limit = 'reply';
      return;
    }
    handlers.onToken(text);
  };
  await pump(response, (bytes) => {
    const complete = lines.push(decoder.decode(bytes, { stream: true }));
    if (complete === null) limit = 'line';
    else for (const line of complete) if (limit === null) handle(line);
    return limit === null;
  });
  if (limit) throw new LimitReached(limit);
  const rest = lines.push(decoder.decode());
  for (const line of rest ?? []) handle(line);
  handle(lines.end());
  if (limit) throw new LimitReached(limit);
  handlers.onDone();
}

function splitSystem(messages: ChatTurn[]): { system?: string; rest: ChatTurn[] } {
  const first = messages.find((m) => m.role === 'system');
  return { system: first?.content, rest: messages.filter((m) => m.role !== 'system') };
}

async function anthropicStream(shape: RequestShape, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  const { system, rest } = splitSystem(shape.messages);
  const body: Record<string, unknown> = {
    model: shape.model,
    max_tokens: shape.maxTokens > 0 ? shape.maxTokens : 4096,
    stream: true,
    messages: rest.map((m) => ({ role: m.role, content: m.content })),
  };
  if (system !== undefined) body.system = system;
  if (shape.temperature !== undefined) body.temperature = shape.temperature;
  const response = await fetch(`${FIXED_ENDPOINTS.anthropic}/v1/messages`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'x-api-key': shape.apiKey,
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    },
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw await failedStatus('Anthropic API Error', response);
  await eventStream(
    response,
    (event) => {
      const e = event as { type?: unknown; delta?: { text?: unknown } };
      return e?.type === 'content_block_delta' && typeof e.delta?.text === 'string' ? e.delta.text : '';
    },
    handlers,
  );
}

export function geminiBody(shape: Pick<RequestShape, 'messages' | 'temperature' | 'maxTokens'>): Record<string, unknown> {
  const { system, rest } = splitSystem(shape.messages);
  const body: Record<string, unknown> = {
    contents: rest.map((m) => ({ role: m.role === 'assistant' ? 'model' : 'user', parts: [{ text: m.content }] })),
  };
  if (system !== undefined) body.system_instruction = { parts: [{ text: system }] };
  const generationConfig: Record<string, unknown> = {};
  if (shape.temperature !== undefined) generationConfig.temperature = shape.temperature;
  if (shape.maxTokens > 0) generationConfig.maxOutputTokens = shape.maxTokens;
  if (Object.keys(generationConfig).length > 0) body.generationConfig = generationConfig;
  return body;
}

/** The Gemini address of a model and method; the model and the key are URL-encoded. */
export function geminiUrl(model: string, method: 'streamGenerateContent' | 'generateContent', key: string): string {
  const query = method === 'streamGenerateContent' ? `key=${encodeURIComponent(key)}&alt=sse` : `key=${encodeURIComponent(key)}`;
  return `${FIXED_ENDPOINTS.gemini}/v1beta/models/${encodeURIComponent(model)}:${method}?${query}`;
}

async function geminiStream(shape: RequestShape, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  const response = await fetch(geminiUrl(shape.model, 'streamGenerateContent', shape.apiKey), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(geminiBody(shape)),
    signal,
  });
  if (!response.ok) throw await failedStatus('Gemini API Error', response);
  await eventStream(
    response,
    (event) => {
      const e = event as { candidates?: Array<{ content?: { parts?: Array<{ text?: unknown }> } }> };
      const text = e?.candidates?.[0]?.content?.parts?.[0]?.text;
      return typeof text === 'string' ? text : '';
    },
    handlers,
  );
}

// ---- through the native core -------------------------------------------------------------

function nativeRequest(shape: RequestShape): Record<string, unknown> {
  return {
    baseUrl: shape.base,
    apiKey: shape.apiKey,
    model: shape.model,
    messages: shape.messages,
    temperature: shape.temperature,
    maxTokens: shape.maxTokens,
  };
}

async function nativeStream(shape: RequestShape, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  if (signal.aborted) return handlers.onDone();
  const requestId = crypto.randomUUID();
  const parser = new ChatStreamParser(handlers.onToken);
  let cancelled = false;
  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    invoke('ai_cancel_openai_compatible_chat', { requestId }).catch(() => {});
  };
  const channel = new Channel<Uint8Array>((bytes) => {
    if (signal.aborted || parser.limit) return;
    if (bytes instanceof Uint8Array) parser.push(bytes);
    if (parser.limit) cancel();
  });
  signal.addEventListener('abort', cancel, { once: true });
  try {
    await invoke('ai_openai_compatible_stream', { request: { requestId, ...nativeRequest(shape) }, onEvent: channel });
    if (signal.aborted) return;
    if (parser.limit) throw new LimitReached(parser.limit);
    if (!parser.finish()) throw new Error(emptyReplyText());
    handlers.onDone();
  } catch (error) {
    if (signal.aborted) return;
    if (parser.limit) throw new LimitReached(parser.limit);
    throw error;
  } finally {
    signal.removeEventListener('abort', cancel);
    channel.close();
  }
}

async function nativeOneShot(shape: RequestShape, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  if (signal.aborted) return handlers.onDone();
  const reply = await invoke<string>('ai_openai_compatible_chat', { request: nativeRequest(shape) });
  if (signal.aborted) return handlers.onDone();
  if (typeof reply === 'string' && reply) handlers.onToken(reply);
  handlers.onDone();
}

/**
 * Sends the conversation (its last `maxContext` turns after the mode's system prompt). Exactly
 * one of onDone and onError is called at the end, except after an abort of a native stream.
 */
export async function runAiChat(config: AiConfig, conversation: ChatTurn[], mode: ChatMode, handlers: ChatHandlers, signal: AbortSignal): Promise<void> {
  const shape = requestShape(config, conversation, mode);
  try {
    switch (config.provider) {
      case 'anthropic':
        return await anthropicStream(shape, handlers, signal);
      case 'gemini':
        return await geminiStream(shape, handlers, signal);
      case 'custom':
        return hasNativeBridge() ? await nativeStream(shape, handlers, signal) : await openAiCompatibleStream(shape, handlers, signal);
      case 'volcengine-coding':
        return await nativeOneShot(shape, handlers, signal);
      default:
        return await openAiCompatibleStream(shape, handlers, signal);
    }
  } catch (error) {
    if (isAbort(error)) return handlers.onDone();
    handlers.onError(messageOf(error));
  }
}

export { extractReplyText, messageOf };
