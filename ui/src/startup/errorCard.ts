import { reloadPage } from '../lib/reload';

// The main script's start-up error card: shown for a script error or an unhandled
// rejection until the interface counts as mounted. It is plain DOM, because React itself
// may be what failed.

export function mainErrorSummary(error: unknown): string {
  if (error instanceof Error || (typeof error === 'object' && error !== null && ('message' in error || 'stack' in error))) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    return `${typeof name === 'string' && name ? name : 'Error'}: ${typeof message === 'string' && message ? message : '未知错误'}`;
  }
  if (typeof error === 'string') return error || '未知错误';
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // plain text form below
  }
  return String(error);
}

/**
 * Masks the serve back-end's access token wherever a text names the page address (the
 * address itself, stack traces of the entry document's scripts).
 */
export function redactToken(text: string): string {
  return text.replace(/([?&]token=)[^&#\s'"()<>:]*/gi, '$1***');
}

export function mainDiagnostics(error: unknown, now: Date = new Date()): string {
  const nav = window.navigator;
  const lines = [
    `时间: ${now.toISOString()}`,
    `页面: ${window.location?.href ? redactToken(window.location.href) : '未知'}`,
    `平台: ${nav?.platform || '未知'}`,
    `UserAgent: ${nav?.userAgent || '未知'}`,
    `错误: ${mainErrorSummary(error)}`,
  ];
  const stack = typeof error === 'object' && error !== null ? (error as { stack?: unknown }).stack : undefined;
  if (typeof stack === 'string' && stack) lines.push('', '堆栈:', stack);
  return redactToken(lines.join('\n'));
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { className?: string; id?: string; text?: string } = {},
  children: Node[] = [],
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.id) node.id = props.id;
  if (props.text !== undefined) node.textContent = props.text;
  for (const child of children) node.appendChild(child);
  return node;
}

function copyWithTextArea(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '-1000px';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand('copy');
  } finally {
    document.body.removeChild(area);
  }
}

export async function copyDiagnosticsText(text: string): Promise<void> {
  const clipboard = navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    await clipboard.writeText(text);
    return;
  }
  if (!copyWithTextArea(text)) throw new Error('copy command refused');
}

export function renderMainErrorCard(error: unknown, root: HTMLElement | null = document.getElementById('root')): void {
  if (!root) return;
  const copyButton = element('button', { text: '复制诊断' });
  copyButton.type = 'button';
  copyButton.addEventListener('click', () => {
    const text = document.getElementById('startup-diagnostics')?.textContent ?? '';
    const restore = (label: string) => {
      copyButton.textContent = label;
      setTimeout(() => {
        copyButton.textContent = '复制诊断';
      }, 1800);
    };
    copyDiagnosticsText(text).then(
      () => restore('已复制诊断'),
      (failure: unknown) => {
        console.error('[startup] failed to copy diagnostics', failure);
        restore('复制失败');
      },
    );
  });
  const reloadButton = element('button', { className: 'primary', text: '刷新重试' });
  reloadButton.type = 'button';
  reloadButton.addEventListener('click', () => reloadPage());

  const card = element('div', { className: 'startup-error-card' }, [
    element('div', { className: 'startup-error-badge', text: '!' }),
    element('h1', { text: '前端启动异常' }),
    element('p', {
      text: '应用界面初始化失败。可以先刷新重试；如果反复出现，请复制诊断信息反馈给我们，便于定位是缓存、安装包还是运行环境问题。',
    }),
    element('h2', { text: '错误摘要' }),
    element('div', { className: 'startup-error-summary', text: redactToken(mainErrorSummary(error)) }),
    element('h2', { text: '建议处理' }),
    element('ol', {}, [
      element('li', { text: '点击“刷新重试”，排除偶发资源加载失败。' }),
      element('li', { text: '仍失败时，完全退出 ' + 'Marvolt' + ' 后重新打开。' }),
      element('li', { text: '若近期刚升级或更换安装包，请重新安装最新版本。' }),
      element('li', { text: '问题持续存在时，复制下方诊断信息提交反馈。' }),
    ]),
    element('h2', { text: '诊断信息' }),
    element('pre', { id: 'startup-diagnostics', text: mainDiagnostics(error) }),
    element('div', { className: 'startup-error-actions' }, [reloadButton, copyButton]),
  ]);
  root.replaceChildren(element('div', { className: 'startup-error' }, [card]));
}
