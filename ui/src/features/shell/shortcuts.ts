// Global keyboard bindings: their defaults and the rule that matches a key event to one.

export type ShortcutCategory = 'NAVIGATION' | 'TERMINAL' | 'SYSTEM';

export interface ShortcutBinding {
  id: string;
  label: string;
  keys: string[];
  category: ShortcutCategory;
}

export function isApplePlatform(nav: Navigator | undefined = typeof navigator === 'undefined' ? undefined : navigator): boolean {
  if (!nav) return false;
  const data = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  const platform = data?.platform || nav.platform || '';
  return /mac|iphone|ipad|ipod/i.test(platform) || /Macintosh|Mac OS X/i.test(nav.userAgent || '');
}

type Row = [id: string, label: string, category: ShortcutCategory, other: string, apple: string];

const ROWS: Row[] = [
  ['TAB_NEXT', '下一个标签页', 'NAVIGATION', 'Alt ArrowRight', 'Ctrl Tab'],
  ['TAB_PREV', '上一个标签页', 'NAVIGATION', 'Alt ArrowLeft', 'Ctrl Shift Tab'],
  ['SIDEBAR_TOGGLE', '切换侧边栏', 'NAVIGATION', 'Alt b', 'Meta b'],
  ['HOSTS_VIEW', '跳转主机管理', 'NAVIGATION', 'Alt 1', 'Meta 1'],
  ['QUICK_OPEN', '快速跳转', 'NAVIGATION', 'Ctrl K', 'Meta K'],
  ['TAB_NEW', '新建终端标签', 'TERMINAL', 'Alt t', 'Meta t'],
  ['TAB_CLOSE', '关闭当前标签', 'TERMINAL', 'Alt w', 'Meta w'],
  ['SPLIT_VERTICAL', '垂直分屏', 'TERMINAL', 'Alt v', 'Meta d'],
  ['SPLIT_HORIZONTAL', '水平分屏', 'TERMINAL', 'Alt h', 'Meta Shift d'],
  ['PANE_CLOSE', '关闭分屏', 'TERMINAL', 'Alt x', 'Meta Alt w'],
  ['HISTORY_OPEN', '历史命令', 'TERMINAL', 'Ctrl R', 'Ctrl R'],
  ['THEME_TOGGLE', '切换主题', 'SYSTEM', 'Alt m', 'Meta Shift m'],
  ['SETTINGS_OPEN', '打开设置', 'SYSTEM', 'Alt ,', 'Meta ,'],
  ['SYNC_UPLOAD', '上传云端备份', 'SYSTEM', 'Alt Shift S', 'Meta Shift S'],
];

export function defaultShortcuts(apple = isApplePlatform()): ShortcutBinding[] {
  return ROWS.map(([id, label, category, other, mac]) => ({ id, label, category, keys: (apple ? mac : other).split(' ') }));
}

const MODIFIERS = ['ctrl', 'alt', 'shift', 'meta'];
const COMPOSITION_KEYS = new Set(
  'capslock fn fnlock symbol symbollock lang1 lang2 alphanumeric eisu kanamode kanjimode hangulmode hanjamode junjamode hiragana katakana hiraganakatakana hankaku zenkaku zenkakuhankaku convert nonconvert modechange'.split(
    ' ',
  ),
);

function normalizeKey(key: string): string {
  const text = (key === ' ' ? 'space' : key).toLowerCase();
  const alias: Record<string, string> = { right: 'arrowright', left: 'arrowleft', up: 'arrowup', down: 'arrowdown' };
  return alias[text] ?? text;
}

export function isCompositionEvent(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return true;
  for (const value of [event.key, event.code]) {
    if (value === 'Process' || value === 'Unidentified') return true;
    if (value && COMPOSITION_KEYS.has(value.toLowerCase())) return true;
  }
  return false;
}

export function matchesShortcut(event: KeyboardEvent, binding: ShortcutBinding): boolean {
  if (binding.keys.length === 0 || isCompositionEvent(event)) return false;
  const wanted = new Set(binding.keys.map((k) => k.toLowerCase()).filter((k) => MODIFIERS.includes(k)));
  if (event.ctrlKey !== wanted.has('ctrl') || event.altKey !== wanted.has('alt')) return false;
  if (event.shiftKey !== wanted.has('shift') || event.metaKey !== wanted.has('meta')) return false;
  const main = binding.keys.find((k) => !MODIFIERS.includes(k.toLowerCase()));
  if (!main) return false;
  const key = normalizeKey(main);
  if (binding.id === 'SETTINGS_OPEN' && (key === ',' || key === 'comma')) return event.code === 'Comma';
  return key === normalizeKey(event.key) || key === normalizeKey(event.code);
}

/** F5 and Ctrl/Cmd+R would reload the page; they are kept from doing so. */
export function isReloadKey(event: KeyboardEvent): boolean {
  if (event.key === 'F5') return true;
  return (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'r';
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}
