// The quick-open overlay: one search field over screens, open tabs, hosts, snippets, notes
// and settings. Mounted once by the shell; opened by `calvex:open-quick-open` and
// `calvex:toggle-quick-open`.
import { Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useGlobalStore } from '../../store/GlobalProvider';
import { dispatchWindowEvent, listenWindowEvent } from '../../lib/windowEvents';
import { whenMounted, type MountPoint } from '../shell/mountSignal';
import { isApplePlatform, type ShortcutBinding } from '../shell/shortcuts';
import { QUICK_OPEN_ITEMS, QUICK_OPEN_PAGES, TAB_INFO, textOf } from '../settings/catalog';
import { buildIndex, pushRecent, rankEntries, readRecent, type QuickOpenEntry, type QuickOpenHost, type TerminalTabInfo } from './model';
import './quickopen.css';
import './texts';

export const OPEN_QUICK_OPEN = 'calvex:open-quick-open' as const;
export const TOGGLE_QUICK_OPEN = 'calvex:toggle-quick-open' as const;

/** The quick-open shortcut as shown on the search field and the sidebar button. */
export function quickOpenShortcutLabel(shortcuts: readonly ShortcutBinding[], enabled: boolean, disabledText: string, apple = isApplePlatform()): string {
  const binding = shortcuts.find((s) => s.id === 'QUICK_OPEN');
  if (!enabled || (binding && binding.keys.length === 0)) return disabledText;
  if (!binding) return apple ? 'Cmd+K' : 'Ctrl+K';
  return binding.keys.map((k) => (k === 'Meta' && apple ? 'Cmd' : k)).join('+');
}

/**
 * What choosing an entry does, 30 ms after the overlay closed. What it has to tell the screen
 * it opens waits until that screen has mounted (`after`).
 */
export function actOn(entry: QuickOpenEntry, after: (point: MountPoint, fn: () => void) => void = (point, fn) => void whenMounted(point, fn)): void {
  const p = entry.payload;
  switch (entry.type) {
    case 'host':
      if (p.host?.id) dispatchWindowEvent('open-terminal-with-host', { hostId: p.host.id });
      return;
    case 'snippet':
      dispatchWindowEvent('calvex:goto-tab', { tab: 'SNIPPETS' });
      after('SNIPPETS', () => dispatchWindowEvent('calvex:open-snippet', { snippetId: p.snippetId, groupId: p.snippetGroupId ?? null }));
      return;
    case 'settings':
      dispatchWindowEvent('calvex:navigate-settings', { tab: p.settingsTab, focusText: entry.title, terminalSection: p.terminalSection });
      return;
    default:
      break;
  }
  if (p.screen) dispatchWindowEvent('calvex:goto-tab', { tab: p.screen });
  if (p.sqlAction) { const action = p.sqlAction; after('SQL_MANAGER', () => dispatchWindowEvent('calvex:sql-manager-action', { action })); }
  if (p.tabId) {
    dispatchWindowEvent('calvex:goto-tab', { tab: 'TERMINAL' });
    dispatchWindowEvent('calvex:select-terminal-tab', { tabId: p.tabId });
  }
  if (p.noteId !== undefined || entry.id.startsWith('note-group:')) {
    after('NOTES', () => dispatchWindowEvent('calvex:open-note', { noteId: p.noteId ?? null, groupId: p.noteGroupId ?? null }));
  } else if (entry.id.startsWith('snippet-group:')) {
    after('SNIPPETS', () => dispatchWindowEvent('calvex:open-snippet', { snippetId: null, groupId: p.snippetGroupId ?? null }));
  }
}

export function QuickOpen() {
  const { t, i18n } = useTranslation();
  const store = useGlobalStore();
  const { generalSettings, hosts, snippets, snippetGroups, notes, noteGroups, shortcuts, shortcutsEnabled } = store;
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const [tabs, setTabs] = useState<{ activeTabId: string | null; tabs: TerminalTabInfo[] }>({ activeTabId: null, tabs: [] });
  const [recent, setRecent] = useState<string[]>(() => readRecent());
  // How long the last ranking took, shown on the panel for the timing test.
  const rankMs = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    const off = listenWindowEvent('calvex:terminal-tabs-changed', (d) =>
      setTabs({ activeTabId: typeof d.activeTabId === 'string' ? d.activeTabId : null, tabs: Array.isArray(d.tabs) ? d.tabs : [] }),
    );
    dispatchWindowEvent('calvex:request-terminal-tabs');
    return off;
  }, []);

  const show = useCallback((text: string) => {
    setQuery(text);
    setSelected(0);
    setRecent(readRecent());
    setOpen(true);
    dispatchWindowEvent('calvex:request-terminal-tabs');
    setTimeout(() => {
      input.current?.focus();
      input.current?.select();
    }, 20);
  }, []);

  useEffect(() => {
    const offOpen = listenWindowEvent(OPEN_QUICK_OPEN, (d) => show(typeof d?.query === 'string' ? d.query : ''));
    const offToggle = listenWindowEvent(TOGGLE_QUICK_OPEN, () => (openRef.current ? setOpen(false) : show('')));
    return () => {
      offOpen();
      offToggle();
    };
  }, [show]);

  const index = useMemo(() => {
    const tr = (key: string, fallback: string) => t(key, fallback);
    return buildIndex({
      t: tr,
      enableSqlManager: generalSettings.enableSqlManager,
      enableDockerManager: generalSettings.enableDockerManager,
      tabs: tabs.tabs,
      activeTabId: tabs.activeTabId,
      hosts: hosts as unknown as QuickOpenHost[],
      snippets,
      snippetGroups,
      notes,
      noteGroups,
      settingsPages: QUICK_OPEN_PAGES.map((p) => ({ tab: p.tab, title: textOf(tr, TAB_INFO[p.tab].label), keywords: p.keywords })),
      settingsItems: QUICK_OPEN_ITEMS.map((item) => ({ ...item, label: textOf(tr, item.label) })),
    });
    // The language is a source too: every title is a translated text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [t, i18n.language, generalSettings.enableSqlManager, generalSettings.enableDockerManager, tabs, hosts, snippets, snippetGroups, notes, noteGroups]);

  const rows = useMemo(() => {
    const started = performance.now();
    const ranked = rankEntries(index, query, recent);
    rankMs.current = performance.now() - started;
    return ranked;
  }, [index, query, recent]);

  useEffect(() => {
    if (selected > rows.length - 1) setSelected(Math.max(0, rows.length - 1));
  }, [rows.length, selected]);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-row="${selected}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected, open]);

  const choose = (row: number) => {
    const entry = rows[row]?.entry;
    if (!entry) return;
    setRecent(pushRecent(recent, entry.id));
    setOpen(false);
    setTimeout(() => actOn(entry), 30);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    const last = rows.length - 1;
    const move = (to: number) => {
      event.preventDefault();
      setSelected(Math.max(0, Math.min(last, to)));
    };
    const key = event.key;
    if (key === 'ArrowDown' || (event.ctrlKey && key.toLowerCase() === 'n')) return move(selected + 1);
    if (key === 'ArrowUp' || (event.ctrlKey && key.toLowerCase() === 'p')) return move(selected - 1);
    if (key === 'PageDown') return move(selected + 6);
    if (key === 'PageUp') return move(selected - 6);
    if (key === 'Home') return move(0);
    if (key === 'End') return move(last);
    if (key === 'Enter') {
      event.preventDefault();
      choose(selected);
      return;
    }
    if (key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    }
  };

  if (!open) return null;
  const shortcut = quickOpenShortcutLabel(shortcuts, shortcutsEnabled, t('settings.shortcuts.disabled', 'Disabled'));
  return (
    <div className="quick-open-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setOpen(false)} data-testid="quick-open">
      <div className="quick-open-panel" role="dialog" aria-modal="true" data-rank-ms={rankMs.current.toFixed(3)} data-testid="quick-open-panel">
        <div className="quick-open-search">
          <Search size={16} />
          <input
            ref={input}
            value={query}
            placeholder={t('app.quickOpen.placeholder', '搜索主机、标签页、代码片段、笔记、设置...')}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
            data-testid="quick-open-input"
            spellCheck={false}
          />
          <kbd>{shortcut}</kbd>
        </div>
        <div className="quick-open-list" ref={list} role="listbox">
          {rows.length === 0 && <div className="quick-open-empty">{query.trim() ? t('app.quickOpen.noResults', '没有匹配的结果') : t('app.quickOpen.emptyHint', '输入关键字搜索可跳转的内容')}</div>}
          {rows.map((row, i) => (
            <div key={row.entry.id}>
              {(i === 0 || rows[i - 1].section !== row.section) && <div className="quick-open-section">{t(`app.quickOpen.sections.${row.section}`, row.section)}</div>}
              <div
                className={`quick-open-row${i === selected ? ' selected' : ''}`}
                role="option"
                aria-selected={i === selected}
                data-row={i}
                data-entry-id={row.entry.id}
                onMouseMove={() => i !== selected && setSelected(i)}
                onClick={() => choose(i)}
              >
                <div className="quick-open-text">
                  <div className="quick-open-title">{row.entry.title}</div>
                  {row.entry.subtitle && <div className="quick-open-subtitle">{row.entry.subtitle}</div>}
                </div>
                <span className="quick-open-badge">{row.entry.badge}</span>
              </div>
            </div>
          ))}
        </div>
        <div className="quick-open-footer">
          <span>{t('app.quickOpen.footer.help', 'Up/Down select - Enter open - Esc close')}</span>
          <span>{t('app.quickOpen.footer.results', { count: rows.length, defaultValue: '{{count}} results' })}</span>
        </div>
      </div>
    </div>
  );
}
