// The key handling order of a terminal pane: which key is the widget's input, which one
// runs a workspace or terminal action, and which one is swallowed. First match wins.
import { isCompositionEvent, matchesShortcut, type ShortcutBinding } from '../../shell/shortcuts';
import { matchTerminalShortcut, runsAction, type TerminalShortcut } from '../settings/terminalShortcuts';

export const WORKSPACE_ACTIONS = [
  'TAB_NEXT',
  'TAB_PREV',
  'TAB_NEW',
  'TAB_CLOSE',
  'SPLIT_VERTICAL',
  'SPLIT_HORIZONTAL',
  'PANE_CLOSE',
  'SIDEBAR_TOGGLE',
  'HOSTS_VIEW',
  'SETTINGS_OPEN',
] as const;

const IME_KEYS = new Set(
  'capslock fn fnlock kanamode kanjimode hangulmode hanjamode junjamode hiragana katakana hiraganakatakana hankaku zenkaku zenkakuhankaku convert nonconvert modechange lang1 lang2 eisu alphanumeric'.split(
    ' ',
  ),
);

export interface KeyContext {
  shortcutsEnabled: boolean;
  globalBindings: ShortcutBinding[];
  terminalBindings: TerminalShortcut[];
  altScreen: boolean;
  serial: boolean;
  hasSelection: boolean;
  preserveScrollbackOnCtrlL: boolean;
  completionOpen: boolean;
  completionUserSelected: boolean;
  linux: boolean;
  canOpenHistory: boolean;
}

export type KeyDecision =
  | { kind: 'pass'; ime?: 'switch' | 'composition' }
  | { kind: 'workspace'; action: string }
  | { kind: 'ctrl-l' }
  | { kind: 'completion'; op: 'up' | 'down' | 'accept' | 'hide' | 'hide-pass' }
  | { kind: 'open-completion' }
  | { kind: 'open-history' }
  | { kind: 'copy' }
  | { kind: 'terminal-action'; action: string }
  /** A terminal binding whose mode sends the key on: it ends the search. */
  | { kind: 'terminal-pass' };

export function decideKey(event: KeyboardEvent, ctx: KeyContext): KeyDecision {
  const key = (event.key || '').toLowerCase();
  const code = (event.code || '').toLowerCase();
  if (IME_KEYS.has(key) || IME_KEYS.has(code)) return { kind: 'pass', ime: 'switch' };
  if (event.isComposing || event.keyCode === 229) return { kind: 'pass', ime: 'composition' };
  if (isCompositionEvent(event)) return { kind: 'pass' };
  const ctrlOrMeta = event.ctrlKey || event.metaKey;
  if (ctx.altScreen && !ctx.serial && !ctrlOrMeta) return { kind: 'pass' };

  if (ctx.shortcutsEnabled) {
    for (const binding of ctx.globalBindings) {
      if ((WORKSPACE_ACTIONS as readonly string[]).includes(binding.id) && matchesShortcut(event, binding)) {
        return { kind: 'workspace', action: binding.id };
      }
    }
  }

  if (
    ctx.preserveScrollbackOnCtrlL &&
    !ctx.altScreen &&
    event.ctrlKey &&
    !event.altKey &&
    !event.shiftKey &&
    !event.metaKey &&
    key === 'l'
  ) {
    return { kind: 'ctrl-l' };
  }

  if (ctx.completionOpen) {
    switch (event.key) {
      case 'ArrowUp':
        return { kind: 'completion', op: 'up' };
      case 'ArrowDown':
        return { kind: 'completion', op: 'down' };
      case 'Tab':
      case 'Enter':
        return { kind: 'completion', op: ctx.completionUserSelected ? 'accept' : 'hide-pass' };
      case 'Escape':
        return { kind: 'completion', op: 'hide' };
      default:
        break;
    }
  }

  if (!ctx.shortcutsEnabled) return { kind: 'pass' };

  if (!ctx.linux && event.ctrlKey && !event.altKey && !event.metaKey && (event.key === ' ' || code === 'space')) {
    return { kind: 'open-completion' };
  }
  const history = ctx.globalBindings.find((b) => b.id === 'HISTORY_OPEN');
  if (history && ctx.canOpenHistory && matchesShortcut(event, history)) return { kind: 'open-history' };

  if ((event.ctrlKey || event.metaKey) && event.shiftKey && !event.altKey && key === 'c') return { kind: 'copy' };

  const binding = matchTerminalShortcut(event, ctx.terminalBindings);
  if (binding) {
    return runsAction(binding, ctx.hasSelection) ? { kind: 'terminal-action', action: binding.id } : { kind: 'terminal-pass' };
  }
  return { kind: 'pass' };
}

/**
 * Whether the keyboard focus belongs to something other than this pane, so that the pane
 * must not take it when it becomes active: a text box, an editor or an open dialog (quick
 * open, a form) outside the pane. Another pane's terminal, a button or nothing at all do not
 * hold it.
 */
export function focusHeldElsewhere(active: Element | null, pane: Element | null | undefined): boolean {
  if (!active || active === active.ownerDocument?.body) return false;
  if (pane?.contains(active)) return false;
  if (active.classList.contains('xterm-helper-textarea')) return false;
  // A box on a screen that is now hidden (the host list's search, once a tab opened) holds
  // nothing; engines without the check keep the focus where it is.
  const visible = (active as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  if (typeof visible === 'function' && !visible.call(active)) return false;
  if (active.closest('[role="dialog"], [aria-modal="true"]')) return true;
  if ((active as HTMLElement).isContentEditable || active.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  return active.tagName === 'INPUT' || active.tagName === 'TEXTAREA' || active.tagName === 'SELECT';
}
