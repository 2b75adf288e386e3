import { Check } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useGlobalStore } from '../../store/GlobalProvider';
import { DARK_THEMES, DEFAULT_THEME_ID, FIRST_LIGHT_THEME_ID, LIGHT_THEMES, getTheme, pickerOrder, type Theme } from './themes';

const SWATCHES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;

function ThemeCard({ theme, current, onPick }: { theme: Theme; current: boolean; onPick(): void }) {
  const c = theme.colors;
  return (
    <button
      type="button"
      className={`theme-card${current ? ' current' : ''}`}
      onClick={onPick}
      data-theme-id={theme.id}
      aria-pressed={current}
    >
      <div className="theme-card-sample" style={{ background: c.background, color: c.foreground }}>
        <span style={{ color: c.green }}>$</span> ls -la
        {current && <Check size={14} className="theme-card-check" />}
      </div>
      <div className="theme-card-swatches">
        {SWATCHES.map((slot) => (
          <span key={slot} style={{ background: c[slot] }} />
        ))}
      </div>
      <div className="theme-card-name">{theme.name}</div>
    </button>
  );
}

const PANEL_MAX = 400;
const MARGIN = 8;

/**
 * Where the panel goes for a button at `rect` in a window `height` pixels high: below it
 * where there is room, else above it when there is more room there, its height capped to
 * the room it has so that it never runs past the window.
 */
export function panelPlace(rect: { top: number; bottom: number }, height: number): { up: boolean; maxHeight: number } {
  const below = height - rect.bottom - MARGIN - 6;
  const above = rect.top - MARGIN - 6;
  const up = below < PANEL_MAX && above > below;
  return { up, maxHeight: Math.max(120, Math.min(PANEL_MAX, up ? above : below)) };
}

/** The terminal theme choice: a button with the current theme, opening a panel of cards. */
export function ThemePicker() {
  const { t } = useTranslation();
  const { terminalThemeId, setTerminalTheme } = useGlobalStore();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const current = getTheme(terminalThemeId);
  const [place, setPlace] = useState<{ up: boolean; maxHeight: number }>({ up: false, maxHeight: PANEL_MAX });

  useLayoutEffect(() => {
    if (!open || !box.current) return;
    const measure = () => box.current && setPlace(panelPlace(box.current.getBoundingClientRect(), window.innerHeight));
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const pick = (id: string) => {
    setTerminalTheme(id);
    setOpen(false);
  };

  return (
    <div className="theme-picker" ref={box}>
      <button type="button" className="theme-picker-button" onClick={() => setOpen((v) => !v)} data-testid="theme-picker">
        <span className="theme-picker-sample" style={{ background: current.colors.background, color: current.colors.foreground }}>
          &gt;_
        </span>
        <span>{current.name}</span>
      </button>
      {open && (
        <div
          className={`theme-picker-panel${place.up ? ' up' : ''}`}
          role="listbox"
          style={{ maxHeight: place.maxHeight }}
        >
          <div className="theme-group-title">{t('settings.terminal.darkThemes', '深色主题')}</div>
          <div className="theme-grid">
            {pickerOrder(DARK_THEMES, DEFAULT_THEME_ID).map((theme) => (
              <ThemeCard key={theme.id} theme={theme} current={theme.id === current.id} onPick={() => pick(theme.id)} />
            ))}
          </div>
          <div className="theme-group-title">{t('settings.terminal.lightThemes', '浅色主题')}</div>
          <div className="theme-grid">
            {pickerOrder(LIGHT_THEMES, FIRST_LIGHT_THEME_ID).map((theme) => (
              <ThemeCard key={theme.id} theme={theme} current={theme.id === current.id} onPick={() => pick(theme.id)} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
