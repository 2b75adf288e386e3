// A font field with a floating list of the system's fonts: free typing always works; the
// list loads once per field (five seconds at most), filters, and shows fifty rows at a time.
import { ChevronDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../store/util';
import { FONT_PAGE, filterFonts, fontCandidates, loadSystemFonts, quoteFamily, renderedFont } from './fonts';

interface FontPickerProps {
  value: string;
  onChange(text: string): void;
  /** A picked family; by default written like typed text. */
  onPick?(family: string): void;
  placeholder?: string;
  /** The stack whose rendered family is reported under the field. */
  resolveStack(value: string): Promise<string> | string;
  testId?: string;
}

type LoadState = { kind: 'idle' } | { kind: 'loading' } | { kind: 'loaded'; fonts: string[] } | { kind: 'failed'; error: string };

export function FontPicker({ value, onChange, onPick, placeholder, resolveStack, testId }: FontPickerProps) {
  const { t } = useTranslation();
  const [load, setLoad] = useState<LoadState>({ kind: 'idle' });
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [shown, setShown] = useState(FONT_PAGE);
  const [place, setPlace] = useState<{ left: number; top: number; width: number } | null>(null);
  const [resolved, setResolved] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const loadRef = useRef(load);
  loadRef.current = load;

  const ensureLoaded = useCallback(() => {
    const current = loadRef.current;
    // Loaded once per field; a failed or empty load may be tried again.
    if (current.kind === 'loading' || (current.kind === 'loaded' && current.fonts.length > 0)) return;
    setLoad({ kind: 'loading' });
    loadSystemFonts()
      .then((fonts) => setLoad({ kind: 'loaded', fonts }))
      .catch((error: unknown) => setLoad({ kind: 'failed', error: errorText(error) }));
  }, []);

  const close = useCallback(() => {
    setOpen(false);
    setSearch('');
    setShown(FONT_PAGE);
  }, []);

  const openList = () => {
    ensureLoaded();
    setOpen(true);
  };

  const reposition = useCallback(() => {
    const box = input.current?.getBoundingClientRect();
    if (!box) return;
    const width = Math.max(260, box.width);
    const left = Math.min(Math.max(8, box.left), Math.max(8, window.innerWidth - width - 8));
    const top = Math.min(Math.max(8, box.bottom + 6), Math.max(8, window.innerHeight - 256));
    setPlace({ left, top, width });
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    reposition();
    window.addEventListener('resize', reposition);
    window.addEventListener('scroll', reposition, true);
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!input.current?.contains(target) && !panel.current?.contains(target)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('resize', reposition);
      window.removeEventListener('scroll', reposition, true);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open, reposition, close]);

  useEffect(() => {
    let stale = false;
    void Promise.resolve(resolveStack(value)).then((stack) => {
      if (!stale) setResolved(renderedFont(stack));
    });
    return () => {
      stale = true;
    };
  }, [value, resolveStack]);

  const candidates = load.kind === 'loaded' ? fontCandidates(load.fonts) : fontCandidates([]);
  const filtered = filterFonts(candidates, search);
  const status =
    load.kind === 'loading'
      ? t('settings.font.loading', '正在加载字体列表...')
      : load.kind === 'failed'
        ? t('settings.font.failed', { error: load.error, defaultValue: '字体列表获取失败：{{error}}' })
        : load.kind === 'loaded'
          ? t('settings.font.loaded', { count: load.fonts.length, defaultValue: '已加载 {{count}} 个字体' })
          : t('settings.font.tip', '支持手动输入；也可点右侧箭头从本机字体中选择');

  const pick = (family: string) => {
    const text = quoteFamily(family);
    (onPick ?? onChange)(text);
    close();
  };

  return (
    <div className="font-picker" data-testid={testId}>
      <div className="font-picker-field">
        <input
          ref={input}
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
          onFocus={ensureLoaded}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown') {
              e.preventDefault();
              openList();
            } else if (e.key === 'Escape' && open) {
              e.stopPropagation();
              close();
            }
          }}
          spellCheck={false}
        />
        <button type="button" className="icon-btn" aria-label={t('settings.font.openList', '打开字体列表')} title={t('settings.font.openList', '打开字体列表')} onClick={() => (open ? close() : openList())}>
          <ChevronDown size={14} />
        </button>
      </div>
      <div className="settings-desc font-picker-status">{status}</div>
      {resolved && <div className="settings-desc font-picker-resolved">{t('settings.font.resolved', { font: resolved, defaultValue: '实际渲染字体：{{font}}' })}</div>}
      {open && place && (
        <div
          ref={panel}
          className="font-picker-list"
          style={{ left: place.left, top: place.top, width: place.width }}
          onScroll={(e) => {
            const el = e.currentTarget;
            if (el.scrollHeight - el.scrollTop - el.clientHeight <= 50) setShown((n) => Math.min(filtered.length, n + FONT_PAGE));
          }}
          data-testid="font-list"
        >
          <input className="font-picker-search" value={search} placeholder={t('settings.font.search', '搜索字体...')} onChange={(e) => (setSearch(e.target.value), setShown(FONT_PAGE))} autoFocus />
          {load.kind === 'loaded' && load.fonts.length === 0 && <div className="settings-desc">{t('settings.font.unavailable', '字体列表不可用，可继续手动输入')}</div>}
          {filtered.length === 0 && <div className="settings-desc">{t('settings.font.noMatch', '没有匹配的字体')}</div>}
          {filtered.slice(0, shown).map((family) => (
            <button key={family} type="button" className="font-picker-item" style={{ fontFamily: `${quoteFamily(family)}, sans-serif` }} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(family)}>
              {family}
            </button>
          ))}
          {filtered.length > shown && <div className="settings-desc">{t('settings.font.more', { shown: Math.min(shown, filtered.length), total: filtered.length, defaultValue: '已显示 {{shown}} 个，共 {{total}} 个。滚动加载更多...' })}</div>}
        </div>
      )}
    </div>
  );
}
