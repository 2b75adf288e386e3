// runAiChat and the connection test against the scripted chat server on loopback, per kind.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultAiConfig, type AiConfig } from './config';
import { FIXED_ENDPOINTS } from './providers';
import { runAiChat, type ChatTurn } from './runAiChat';
import { testAiConfig } from './testConfig';

const SERVER = path.resolve(__dirname, '../../../../tests/fixtures/http/scripted_server.py');
let server: ChildProcess;
let root = '';

beforeAll(async () => {
  server = spawn('python3', [SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout! });
  root = await new Promise<string>((resolve) => lines.on('line', (l) => l.startsWith('PORT ') && resolve(`http://127.0.0.1:${l.slice(5)}`)));
}, 20_000);

afterAll(() => {
  server?.kill();
});

async function script(name: string, plan: unknown): Promise<void> {
  await fetch(`${root}/__script/${encodeURIComponent(name)}`, { method: 'POST', body: JSON.stringify(plan) });
}

interface LogEntry {
  target: string;
  headers: [string, string][];
  body: string;
}

async function lastRequest(): Promise<LogEntry> {
  const log = (await (await fetch(`${root}/__log`)).json()) as LogEntry[];
  return log[log.length - 1];
}

function header(entry: LogEntry, name: string): string | undefined {
  return entry.headers.find(([n]) => n.toLowerCase() === name)?.[1];
}

function config(patch: Partial<AiConfig>): AiConfig {
  return { ...defaultAiConfig(), model: 'm', ...patch };
}

async function chat(c: AiConfig, conversation: ChatTurn[] = [{ role: 'user', content: 'hi' }], signal = new AbortController().signal) {
  const tokens: string[] = [];
  const ends: string[] = [];
  await runAiChat(c, conversation, false, { onToken: (t) => tokens.push(t), onDone: () => ends.push('done'), onError: (e) => ends.push(`error ${e}`) }, signal);
  return { tokens, ends };
}

describe('runAiChat per kind', () => {
  it('OpenAI-compatible: the bearer key, the body, the last maxContext turns, tokens in order', async () => {
    await script('oa', { tokens: ['Hel', 'lo ', '世界'] });
    const conversation: ChatTurn[] = Array.from({ length: 30 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `m${i}` }));
    const r = await chat(config({ provider: 'deepseek', apiBaseUrl: `${root}/s/oa/v1/`, apiKey: 'sk-1', maxTokens: 0 }), conversation);
    expect(r).toEqual({ tokens: ['Hel', 'lo ', '世界'], ends: ['done'] });
    const seen = await lastRequest();
    expect(seen.target).toBe('/s/oa/v1/chat/completions');
    expect(header(seen, 'authorization')).toBe('Bearer sk-1');
    const body = JSON.parse(seen.body);
    expect(body.messages).toHaveLength(21);
    expect(body.messages[0].role).toBe('system');
    expect(body.messages[1].content).toBe('m10');
    expect(body.stream).toBe(true);
    expect(body.temperature).toBe(0.7);
    expect('max_tokens' in body).toBe(false);
  });

  it('a blank key sends no Authorization; a custom kind without the core streams from the page', async () => {
    await script('custom', { tokens: ['x'] });
    expect(await chat(config({ provider: 'custom', apiBaseUrl: `${root}/s/custom/v1`, maxTokens: 300 }))).toEqual({ tokens: ['x'], ends: ['done'] });
    const seen = await lastRequest();
    expect(header(seen, 'authorization')).toBeUndefined();
    expect(JSON.parse(seen.body).max_tokens).toBe(300);
  });

  it('Anthropic: the system prompt apart, 4096 tokens by default, its headers', async () => {
    await script('an', { tokens: ['a', 'b'] });
    FIXED_ENDPOINTS.anthropic = `${root}/s/an`;
    expect(await chat(config({ provider: 'anthropic', apiKey: 'sk-ant-2' }))).toEqual({ tokens: ['a', 'b'], ends: ['done'] });
    const seen = await lastRequest();
    expect(seen.target).toBe('/s/an/v1/messages');
    expect(header(seen, 'x-api-key')).toBe('sk-ant-2');
    expect(header(seen, 'anthropic-version')).toBe('2023-06-01');
    const body = JSON.parse(seen.body);
    expect(body.max_tokens).toBe(4096);
    expect(typeof body.system).toBe('string');
    expect(body.messages).toEqual([{ role: 'user', content: 'hi' }]);
  });

  it('Gemini: the model and the key URL-encoded, contents and system_instruction', async () => {
    await script('ge', { tokens: ['g'] });
    FIXED_ENDPOINTS.gemini = `${root}/s/ge`;
    expect(await chat(config({ provider: 'gemini', model: 'gem/1', apiKey: 'k&x=1' }))).toEqual({ tokens: ['g'], ends: ['done'] });
    const seen = await lastRequest();
    expect(seen.target).toBe('/s/ge/v1beta/models/gem%2F1:streamGenerateContent?key=k%26x%3D1&alt=sse');
    const body = JSON.parse(seen.body);
    expect(body.contents).toEqual([{ role: 'user', parts: [{ text: 'hi' }] }]);
    expect(body.system_instruction.parts[0].text.length).toBeGreaterThan(0);
  });

  it('an error status fails with its body read to 64 KiB', async () => {
    await script('denied', { status: 401, errorBodyLength: 100_000 });
    const r = await chat(config({ provider: 'openai', apiBaseUrl: `${root}/s/denied/v1` }));
    expect(r.tokens).toEqual([]);
    expect(r.ends).toHaveLength(1);
    expect(r.ends[0].startsWith('error API Error 401: ')).toBe(true);
    expect(r.ends[0].length).toBe('error API Error 401: '.length + 64 * 1024);
  });

  it('a stream of only [DONE] is the empty-reply error', async () => {
    await script('done only', { raw: 'data: [DONE]\n\n' });
    const r = await chat(config({ provider: 'openai', apiBaseUrl: `${root}/s/done%20only/v1` }));
    expect(r.ends).toEqual(['error AI 服务返回了空内容，请检查模型名称、API 地址或服务商响应格式']);
  });

  it('an abort ends with onDone and keeps what arrived', async () => {
    await script('slow', { count: 200, gapMs: 20 });
    const controller = new AbortController();
    const tokens: string[] = [];
    const ends: string[] = [];
    const run = runAiChat(
      config({ provider: 'openai', apiBaseUrl: `${root}/s/slow/v1` }),
      [{ role: 'user', content: 'hi' }],
      false,
      {
        onToken: (t) => {
          tokens.push(t);
          if (tokens.length === 3) controller.abort();
        },
        onDone: () => ends.push('done'),
        onError: (e) => ends.push(`error ${e}`),
      },
      controller.signal,
    );
    await run;
    expect(ends).toEqual(['done']);
    expect(tokens.length).toBeGreaterThanOrEqual(3);
    expect(tokens.length).toBeLessThan(200);
  });
});

describe('testAiConfig', () => {
  it.each<[string, Partial<AiConfig>, unknown, boolean, string]>([
    ['no model', { model: ' ' }, null, false, '请填写模型名称'],
    ['custom without a base', { provider: 'custom', apiBaseUrl: '' }, null, false, '请填写 API 地址'],
    ['no key', { provider: 'openai', apiKey: '' }, null, false, '请填写 API Key'],
    ['a good reply', { provider: 'ollama' }, { json: { choices: [{ message: { content: '连接测试成功' } }] } }, true, '连接测试成功'],
    ['a reply without text', { provider: 'ollama' }, { json: { choices: [] } }, false, '服务已响应，但返回格式中没有可读取的文本内容'],
    ['401 with a JSON error', { provider: 'ollama' }, { status: 401, errorBody: '{"error":{"message":"bad key"}}' }, false, 'HTTP 401: bad key'],
    ['429 without a body', { provider: 'ollama' }, { status: 429, errorBody: '' }, false, 'HTTP 429: 请求过于频繁或额度不足'],
    ['503 without a body', { provider: 'ollama' }, { status: 503, errorBody: '' }, false, 'HTTP 503: 服务商暂时不可用'],
  ])('%s', async (name, patch, plan, ok, message) => {
    if (plan) await script(name, plan);
    const result = await testAiConfig(config({ apiKey: 'k', apiBaseUrl: `${root}/s/${encodeURIComponent(name)}/v1`, ...patch }));
    expect(result.ok).toBe(ok);
    expect(result.message).toBe(message);
    expect(result.latencyMs).toBeGreaterThanOrEqual(0);
  });
});
