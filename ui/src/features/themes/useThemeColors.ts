import { useMemo } from 'react';
import { useGlobalStore } from '../../store/GlobalProvider';
import { derivePalette, getTheme, panelBackground, terminalWidgetTheme } from './themes';

/**
 * The interface colours of the current theme. The store paints the CSS properties and the
 * window background whenever the theme changes; this hook gives the same values to code.
 */
export function useThemeColors(hasBackgroundMedia = false) {
  const { terminalThemeId } = useGlobalStore();
  return useMemo(() => {
    const theme = getTheme(terminalThemeId);
    const palette = derivePalette(theme);
    const overlay = theme.isDark ? 'rgba(0, 0, 0, 0.35)' : 'rgba(255, 255, 255, 0.35)';
    return {
      theme,
      palette,
      terminalTheme: terminalWidgetTheme(theme, hasBackgroundMedia),
      background: theme.colors.background,
      foreground: theme.colors.foreground,
      accentColor: theme.colors.cursor,
      isDark: theme.isDark,
      cardBackground: hasBackgroundMedia ? overlay : palette.bgSecondary,
      panelBackground: panelBackground(theme.colors.background),
      borderColor: palette.border,
      secondaryText: palette.textMuted,
    };
  }, [terminalThemeId, hasBackgroundMedia]);
}
