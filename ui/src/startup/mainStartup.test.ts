import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatStartupLine } from './startupLog';
import { mainDiagnostics, mainErrorSummary, renderMainErrorCard } from './errorCard';
import { installAutocompleteOff, isFindShortcut } from './inputGuards';

vi.mock('../lib/reload', () => ({ reloadPage: vi.fn() }));

describe("main script's error summary", () => {
  const typed = new TypeError('boom');
  it.each<[string, unknown, string]>([
    ['error object, no stack in the summary', typed, 'TypeError: boom'],
    ['error with empty message', new Error(''), 'Error: 未知错误'],
    ['object with a message', { message: 'm' }, 'Error: m'],
    ['text', 'plain', 'plain'],
    ['empty text', '', '未知错误'],
    ['object as JSON', { a: [1] }, '{"a":[1]}'],
    ['number', 5, '5'],
  ])('%s', (_name, error, expected) => {
    expect(mainErrorSummary(error)).toBe(expected);
  });

  it('puts the stack after the diagnostics lines, and masks the token', () => {
    window.history.replaceState(null, '', '/?token=' + 'f'.repeat(64));
    const error = new Error('bad');
    error.stack = 'Error: bad\n    at x.js:1';
    const lines = mainDiagnostics(error, new Date('2024-01-02T03:04:05.000Z')).split('\n');
    expect(lines[0]).toBe('时间: 2024-01-02T03:04:05.000Z');
    expect(lines[1]).toBe(`页面: ${window.location.origin}/?token=***`);
    expect(lines[2]).toMatch(/^平台: /);
    expect(lines[3]).toMatch(/^UserAgent: /);
    expect(lines.slice(4)).toEqual(['错误: Error: bad', '', '堆栈:', 'Error: bad', '    at x.js:1']);
    expect(mainDiagnostics('text only').split('\n')).toHaveLength(5);
    error.stack = `Error: bad\n    at http://127.0.0.1:9/?token=${'e'.repeat(64)}:3:1`;
    expect(mainDiagnostics(error)).toContain('at http://127.0.0.1:9/?token=***:3:1');
    window.history.replaceState(null, '', '/');
  });
});

describe("main script's error card", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('replaces the root content with the card and its texts', () => {
    document.body.innerHTML = '<div id="root"><div class="startup-error">older card</div></div>';
    renderMainErrorCard(new Error('<b>x</b>'));
    const root = document.getElementById('root')!;
    expect(root.textContent).not.toContain('older card');
    expect(root.querySelector('b')).toBeNull();
    for (const text of [
      '!',
      '前端启动异常',
      '应用界面初始化失败。可以先刷新重试；如果反复出现，请复制诊断信息反馈给我们，便于定位是缓存、安装包还是运行环境问题。',
      'Error: <b>x</b>',
      '仍失败时，完全退出 Marvolt 后重新打开。',
      '若近期刚升级或更换安装包，请重新安装最新版本。',
      '问题持续存在时，复制下方诊断信息提交反馈。',
      '诊断信息',
    ])
      expect(root.textContent).toContain(text);
    expect(document.getElementById('startup-diagnostics')).not.toBeNull();
  });

  it('copy labels success and failure, then restores after 1.8 s', async () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="root"></div>';
    renderMainErrorCard('x');
    const button = () => [...document.querySelectorAll('button')].find((b) => b.textContent !== '刷新重试')!;
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});

    button().click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button().textContent).toBe('已复制诊断');
    await vi.advanceTimersByTimeAsync(1800);
    expect(button().textContent).toBe('复制诊断');

    button().click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button().textContent).toBe('复制失败');
    expect(consoleError).toHaveBeenCalledWith('[startup] failed to copy diagnostics', expect.any(Error));
    expect(writeText).toHaveBeenLastCalledWith(expect.stringContaining('错误: x'));
  });
});

describe('start-up helpers', () => {
  it('formats start-up lines with whole milliseconds', () => {
    expect(formatStartupLine(12.6, 'main 脚本加载')).toBe('[前端启动 +13ms] main 脚本加载');
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ['Ctrl+F', { key: 'f', ctrlKey: true }, true],
    ['Ctrl+Shift+F', { key: 'F', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+G', { key: 'g', ctrlKey: true }, true],
    ['F3', { key: 'F3' }, true],
    ['plain f', { key: 'f' }, false],
    ['Ctrl+C', { key: 'c', ctrlKey: true }, false],
  ])('find shortcut %s', (_name, init, blocked) => {
    expect(isFindShortcut(new KeyboardEvent('keydown', init))).toBe(blocked);
  });

  it('turns auto-completion off on present and later fields', async () => {
    document.body.innerHTML = '<form><input id="a"></form><textarea id="t"></textarea>';
    const observer = installAutocompleteOff();
    const later = document.createElement('div');
    later.innerHTML = '<input id="b">';
    document.body.appendChild(later);
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const id of ['a', 'b']) {
      const input = document.getElementById(id)!;
      expect(input).toHaveAttribute('autocomplete', 'off');
      expect(input).toHaveAttribute('data-lpignore', 'true');
      expect(input).toHaveAttribute('data-form-type', 'other');
    }
    expect(document.getElementById('t')).toHaveAttribute('autocomplete', 'off');
    expect(document.querySelector('form')).toHaveAttribute('autocomplete', 'off');
    observer.disconnect();
  });
});
