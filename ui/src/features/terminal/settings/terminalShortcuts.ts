// Terminal key bindings (copy, paste, select all, clear, search, zoom): their records and
// defaults, loading, and the conflict mode that decides whether a matched key runs the
// program's action or goes to the remote program.
import { isApplePlatform, matchesShortcut, type ShortcutBinding } from '../../shell/shortcuts';

export const TERMINAL_SHORTCUTS_KEY = 'kestro_terminal_shortcuts';

export type ConflictMode = 'smart' | 'app' | 'terminal';
export const CONFLICT_MODES: readonly ConflictMode[] = ['smart', 'app', 'terminal'];

export type TerminalAction =
  | 'TERM_COPY'
  | 'TERM_PASTE'
  | 'TERM_SELECT_ALL'
  | 'TERM_CLEAR'
  | 'TERM_SEARCH'
  | 'TERM_ZOOM_IN'
  | 'TERM_ZOOM_OUT'
  | 'TERM_ZOOM_RESET';

export interface TerminalShortcut {
  id: string;
  label: string;
  keys: string[];
  conflictMode: ConflictMode;
}

type Row = [id: TerminalAction, label: string, other: string, otherMode: ConflictMode, apple: string, appleMode: ConflictMode];

const ROWS: Row[] = [
  ['TERM_COPY', '复制', 'Ctrl C', 'smart', 'Meta C', 'smart'],
  ['TERM_PASTE', '粘贴', 'Ctrl V', 'smart', 'Meta V', 'smart'],
  ['TERM_SELECT_ALL', '全选', 'Ctrl Shift A', 'app', 'Meta A', 'app'],
  ['TERM_CLEAR', '清屏', 'Ctrl L', 'smart', 'Meta K', 'app'],
  ['TERM_SEARCH', '搜索', 'Ctrl F', 'app', 'Meta F', 'app'],
  ['TERM_ZOOM_IN', '放大字体', 'Ctrl =', 'app', 'Meta =', 'app'],
  ['TERM_ZOOM_OUT', '缩小字体', 'Ctrl -', 'app', 'Meta -', 'app'],
  ['TERM_ZOOM_RESET', '重置字体大小', 'Ctrl 0', 'app', 'Meta 0', 'app'],
];

export function defaultTerminalShortcuts(apple = isApplePlatform()): TerminalShortcut[] {
  return ROWS.map(([id, label, other, otherMode, mac, macMode]) => ({
    id,
    label,
    keys: (apple ? mac : other).split(' '),
    conflictMode: apple ? macMode : otherMode,
  }));
}

/**
 * The stored list as it is, with every default id it lacks appended; `changed` says that
 * the list differs from what was stored, so it is written back.
 */
export function readTerminalShortcuts(text: string | null, apple = isApplePlatform()): { list: TerminalShortcut[]; changed: boolean } {
  const defaults = defaultTerminalShortcuts(apple);
  if (!text) return { list: defaults, changed: true };
  try {
    const stored: unknown = JSON.parse(text);
    if (!Array.isArray(stored)) throw new Error('not a list');
    const list = stored.filter(
      (b): b is TerminalShortcut => !!b && typeof b === 'object' && typeof (b as TerminalShortcut).id === 'string' && Array.isArray((b as TerminalShortcut).keys),
    );
    const missing = defaults.filter((d) => !list.some((b) => b.id === d.id));
    return { list: [...list, ...missing], changed: missing.length > 0 || list.length !== stored.length };
  } catch {
    console.error('Failed to parse terminal shortcuts');
    return { list: defaults, changed: true };
  }
}

/** Whether a matched binding runs the program's action (true) or passes the key on. */
export function runsAction(binding: Pick<TerminalShortcut, 'id' | 'conflictMode'>, hasSelection: boolean): boolean {
  switch (binding.conflictMode) {
    case 'app':
      return true;
    case 'terminal':
      return false;
    default:
      return binding.id === 'TERM_COPY' ? hasSelection : true;
  }
}

/** The first terminal binding the key matches, in list order (without the comma rule). */
export function matchTerminalShortcut(event: KeyboardEvent, bindings: TerminalShortcut[]): TerminalShortcut | null {
  for (const binding of bindings) {
    const asGlobal: ShortcutBinding = { id: binding.id, label: binding.label, keys: binding.keys, category: 'TERMINAL' };
    if (matchesShortcut(event, asGlobal)) return binding;
  }
  return null;
}

/** "Ctrl+C" for the menus; Meta reads Cmd on Apple machines. */
export function shortcutText(binding: { keys: string[] } | undefined, apple = isApplePlatform()): string {
  if (!binding || binding.keys.length === 0) return '';
  return binding.keys.map((k) => (k === 'Meta' && apple ? 'Cmd' : k)).join('+');
}
