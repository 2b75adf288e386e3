// The entry document's own scripts, run as the page runs them.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');
const inlineScripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const textScaleScript = inlineScripts.find((s) => s.includes('--calvex-system-text-scale'))!;
const guardScript = inlineScripts.find((s) => s.includes('__CALVEX_STARTUP_ERROR__'))!;

const LOADER = '<div id="root"><div id="app-loader"><img class="app-loader-logo" /><div></div></div></div>';
const TIMEOUT_TEXT =
  '前端资源加载超时：主界面未能在 12 秒内完成挂载。可能是安装包资源缺失、缓存异常，或当前系统 WebView 无法兼容前端资源。请完全退出应用后重新打开；如果反复出现，请反馈 macOS 版本和应用日志。';

let installed: Array<[string, EventListener]> = [];

function runGuard() {
  const add = window.addEventListener.bind(window);
  const spy = vi.spyOn(window, 'addEventListener').mockImplementation((type: string, listener: any, options?: any) => {
    installed.push([type, listener]);
    add(type, listener, options);
  });
  new Function(guardScript)();
  spy.mockRestore();
}

const showError = (error: unknown) => window.__CALVEX_STARTUP_ERROR__!(error);
const summary = () => document.querySelector('.startup-error-summary')?.textContent;

beforeEach(() => {
  document.body.innerHTML = LOADER;
  delete window.__CALVEX_APP_MOUNTED__;
  vi.useFakeTimers();
  runGuard();
});

afterEach(() => {
  for (const [type, listener] of installed) window.removeEventListener(type, listener);
  installed = [];
  vi.useRealTimers();
});

describe('start-up error summary', () => {
  const withStack = new TypeError('x is not a function');
  withStack.stack = 'TypeError: x is not a function\n    at main.tsx:1';

  it.each<[string, unknown, string]>([
    ['no error', undefined, '未知错误'],
    ['null', null, '未知错误'],
    ['empty text', '', '未知错误'],
    ['text unchanged', 'chunk failed', 'chunk failed'],
    ['error with stack', withStack, 'TypeError: x is not a function\n\n堆栈:\nTypeError: x is not a function\n    at main.tsx:1'],
    ['object with message only', { message: 'm' }, 'Error: m'],
    ['object with stack only', { name: 'E', stack: 's' }, 'E: 未知错误\n\n堆栈:\ns'],
    ['plain object as JSON', { code: 7 }, '{"code":7}'],
    ['empty object as text', {}, '[object Object]'],
    ['number', 42, '42'],
  ])('%s', (_name, error, expected) => {
    showError(error);
    expect(summary()).toBe(expected);
  });
});

describe('start-up error card', () => {
  it('shows the texts, escapes what comes from the error and shows only once', () => {
    showError('<img src=x onerror="alert(1)"> & \'quoted\'');
    const root = document.getElementById('root')!;
    expect(root.querySelector('img')).toBeNull();
    expect(summary()).toBe('<img src=x onerror="alert(1)"> & \'quoted\'');
    for (const text of [
      '前端启动异常',
      '应用界面初始化失败。可以先刷新重试；如果反复出现，请复制诊断信息发给我们排查。',
      '错误摘要',
      '建议处理',
      '点击“刷新重试”，排除偶发资源加载失败。',
      '仍失败时，完全退出应用后重新打开。',
      '问题持续时，点击“复制诊断”并发送给我们。',
      '诊断信息',
      '刷新重试',
      '复制诊断',
    ])
      expect(root.textContent).toContain(text);
    showError('second');
    expect(summary()).toContain('<img');
  });

  it('writes the diagnostics lines and masks the access token of the address', () => {
    window.history.replaceState(null, '', '/?token=' + 'ab'.repeat(32) + '&x=1');
    showError('boom');
    const text = document.getElementById('startup-diagnostics')!.textContent!;
    const lines = text.split('\n');
    expect(lines[0]).toMatch(/^时间: \d{4}-\d\d-\d\dT/);
    expect(lines[1]).toBe(`页面: ${window.location.origin}/?token=***&x=1`);
    expect(lines[2]).toBe('Document readyState: complete');
    expect(lines[3]).toMatch(/^平台: /);
    expect(lines[4]).toMatch(/^UserAgent: .+/);
    expect(lines[5]).toMatch(/^语言: .+/);
    expect(lines[6]).toBe('错误: boom');
    expect(text).not.toContain('abab');
    window.history.replaceState(null, '', '/');
  });

  it('masks the token in stack traces that name the page', () => {
    const token = 'cd'.repeat(32);
    const error = new Error('late');
    error.stack = `Error: late\n    at onclose (http://127.0.0.1:4000/?token=${token}:310:37)`;
    showError(error);
    const card = document.getElementById('root')!.textContent!;
    expect(card).not.toContain(token);
    expect(summary()).toContain('(http://127.0.0.1:4000/?token=***:310:37)');
  });

  it('lists the last 20 loaded page resources', () => {
    const entries = Array.from({ length: 25 }, (_, i) => ({
      name: `http://127.0.0.1:9/assets/chunk-${i}.js?v=1`,
      duration: 12.6,
      transferSize: i === 24 ? 0 : 300,
    }));
    entries.push({ name: 'http://127.0.0.1:9/api/data', duration: 1, transferSize: 5 });
    vi.spyOn(performance, 'getEntriesByType').mockReturnValue(entries as unknown as PerformanceEntryList);
    showError('x');
    const lines = document.getElementById('startup-diagnostics')!.textContent!.split('\n');
    const start = lines.indexOf('最近加载资源:');
    expect(lines[start - 1]).toBe('');
    const listed = lines.slice(start + 1);
    expect(listed).toHaveLength(20);
    expect(listed[0]).toBe('- assets/chunk-5.js | duration=13ms | size=300B');
    expect(listed[19]).toBe('- assets/chunk-24.js | duration=13ms | size=n/a');
  });

  it('reports an unreadable resource list in its place', () => {
    vi.spyOn(performance, 'getEntriesByType').mockImplementation(() => {
      throw new Error('denied');
    });
    showError('x');
    expect(document.getElementById('startup-diagnostics')!.textContent).toContain('\n读取资源列表失败: Error: denied');
  });

  it('a script error or an unhandled rejection shows the card until the interface is mounted', () => {
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('early'), message: 'early' }));
    expect(summary()).toMatch(/^Error: early/);

    document.body.innerHTML = LOADER;
    runGuard();
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown };
    rejection.reason = undefined;
    window.dispatchEvent(rejection);
    expect(summary()).toBe('Unhandled promise rejection');

    document.body.innerHTML = LOADER;
    runGuard();
    window.__CALVEX_APP_MOUNTED__ = true;
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('late') }));
    expect(summary()).toBeUndefined();
  });

  it('the spinner fades out and leaves 200 ms after the card appears', () => {
    showError('x');
    // the card replaced the root's content; the loader element was detached with it
    expect(document.getElementById('app-loader')).toBeNull();
    vi.advanceTimersByTime(200);
    expect(summary()).toBe('x');
  });
});

describe('start-up watchdog', () => {
  it('shows the time-out card after 12 s when nothing mounted', () => {
    vi.advanceTimersByTime(11_999);
    expect(summary()).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(summary()).toBe(TIMEOUT_TEXT);
  });

  it('stays silent once mounted or once the spinner is gone', () => {
    window.__CALVEX_APP_MOUNTED__ = true;
    vi.advanceTimersByTime(12_000);
    expect(summary()).toBeUndefined();

    document.body.innerHTML = LOADER;
    delete window.__CALVEX_APP_MOUNTED__;
    runGuard();
    document.getElementById('app-loader')!.remove();
    vi.advanceTimersByTime(12_000);
    expect(summary()).toBeUndefined();
  });
});

describe('copying the diagnostics', () => {
  it('labels the button "暂无诊断" for 1.8 s when there is nothing to copy', () => {
    showError('x');
    document.getElementById('startup-diagnostics')!.textContent = '';
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === '复制诊断')!;
    window.__CALVEX_COPY_STARTUP_DIAGNOSTICS__!(button);
    expect(button.textContent).toBe('暂无诊断');
    vi.advanceTimersByTime(1799);
    expect(button.textContent).toBe('暂无诊断');
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe('复制诊断');
  });

  it.each<[string, (text: string) => Promise<void>, boolean, string]>([
    ['clipboard accepts', () => Promise.resolve(), false, '已复制诊断'],
    ['clipboard refuses, fallback copies', () => Promise.reject(new Error('denied')), true, '已复制诊断'],
    ['clipboard refuses, fallback fails', () => Promise.reject(new Error('denied')), false, '复制失败'],
  ])('%s', async (_name, writeText, execResult, label) => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(writeText) }, configurable: true });
    document.execCommand = vi.fn(() => execResult);
    showError('x');
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === '复制诊断')!;
    window.__CALVEX_COPY_STARTUP_DIAGNOSTICS__!(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe(label);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith(expect.stringContaining('错误: x'));
    await vi.advanceTimersByTimeAsync(1800);
    expect(button.textContent).toBe('复制诊断');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('system text scale', () => {
  afterEach(() => {
    document.documentElement.removeAttribute('style');
    document.documentElement.className = '';
  });

  it.each<[string, string, string, boolean, string]>([
    ['1.25 (20 px root)', '20px', '1.25', true, '12.8px'],
    ['near 16 px counts as 1', '16.05px', '1', false, ''],
    ['1.01 adds no class', '16.16px', '1.01', false, ''],
  ])('%s', (_name, fontSize, scale, scaled, rootSize) => {
    vi.spyOn(window, 'getComputedStyle').mockReturnValue({ fontSize } as CSSStyleDeclaration);
    new Function(textScaleScript)();
    const root = document.documentElement;
    expect(root.style.getPropertyValue('--calvex-system-text-scale')).toBe(scale);
    expect(root.classList.contains('calvex-system-text-scaled')).toBe(scaled);
    expect(root.style.getPropertyValue('font-size')).toBe(rootSize);
    if (scaled) expect(root.style.getPropertyPriority('font-size')).toBe('important');
  });

  it('does nothing when the size is not a number', () => {
    vi.spyOn(window, 'getComputedStyle').mockReturnValue({ fontSize: '' } as CSSStyleDeclaration);
    new Function(textScaleScript)();
    expect(document.documentElement.style.getPropertyValue('--calvex-system-text-scale')).toBe('');
  });
});

describe('the entry document’s own call inside the native window', () => {
  const showScript = inlineScripts.find((s) => s.includes("bootInvoke('show_main_window')"))!;

  afterEach(() => {
    delete (window as { webkit?: unknown }).webkit;
    delete window.__marvoltReceive;
    delete (window as { __marvoltBootPending?: unknown }).__marvoltBootPending;
  });

  it('hands every message it does not wait for to the receiver already in place', async () => {
    const posted: string[] = [];
    (window as { webkit?: unknown }).webkit = { messageHandlers: { marvolt: { postMessage: (t: string) => posted.push(t) } } };
    const moduleReceived: string[] = [];
    window.__marvoltReceive = (text: string) => void moduleReceived.push(text);
    new Function(showScript)();
    await vi.advanceTimersByTimeAsync(20);
    const call = JSON.parse(posted[0]);
    expect(call.cmd).toBe('show_main_window');
    const other = JSON.stringify({ kind: 'reply', id: call.id + 100, ok: true, value: 1 });
    window.__marvoltReceive!(other);
    window.__marvoltReceive!(JSON.stringify({ kind: 'reply', id: call.id, ok: true, value: null }));
    window.__marvoltReceive!('{"kind":"event","event":"session-data","payload":{}}');
    expect(moduleReceived).toEqual([other, '{"kind":"event","event":"session-data","payload":{}}']);
  });
});
