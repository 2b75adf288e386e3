import { describe, expect, it } from 'vitest';
import {
  DARK_THEMES,
  LIGHT_THEMES,
  THEMES,
  derivePalette,
  getTheme,
  panelBackground,
  pickerOrder,
  terminalWidgetTheme,
  themeVariables,
} from './themes';
import { panelPlace } from './ThemePicker';

describe('theme lookup', () => {
  it('finds a theme by id and falls back to the first of the list', () => {
    expect(getTheme('nord').name).toBe('Nord');
    expect(getTheme('removed-theme').id).toBe('dracula');
    expect(getTheme(null).id).toBe('dracula');
  });

  it('keeps every colour slot a #rrggbb text and splits dark from light in list order', () => {
    expect(THEMES).toHaveLength(22);
    for (const theme of THEMES) {
      for (const value of Object.values(theme.colors)) expect(value, theme.id).toMatch(/^#[0-9A-Fa-f]{6}$/);
    }
    expect(DARK_THEMES).toHaveLength(16);
    expect(LIGHT_THEMES.map((t) => t.id)).toEqual([
      'nord-light', 'material-light', 'solarized-light', 'github-light', 'one-light', 'catppuccin-latte',
    ]);
    expect(pickerOrder(LIGHT_THEMES, 'catppuccin-latte')[0].id).toBe('catppuccin-latte');
    expect(pickerOrder(DARK_THEMES, 'tokyo-night').map((t) => t.id).slice(0, 3)).toEqual(['tokyo-night', 'dracula', 'one-dark']);
  });

  it('carries the given terminal colours of the default themes', () => {
    const tokyo = getTheme('tokyo-night').colors;
    expect([tokyo.black, tokyo.brightBlack, tokyo.brightWhite, tokyo.selectionBackground]).toEqual(['#15161E', '#414868', '#C0CAF5', '#33467C']);
    expect(terminalWidgetTheme(getTheme('tokyo-night'), true).background).toBe('transparent');
    expect(terminalWidgetTheme(getTheme('tokyo-night')).background).toBe('#1A1B26');
  });
});

describe('derived palette', () => {
  it.each([
    ['#1A1B26', 'rgb(44, 45, 56)'],
    ['#EFF1F5', 'rgb(231, 233, 237)'],
    ['#000000', 'rgb(18, 18, 18)'],
    ['#FFFFFF', 'rgb(247, 247, 247)'],
    ['#F5F5ZZ', 'rgb(237, 237, 0)'], // an unreadable pair counts as 0, and the result is clamped
    [undefined, 'rgb(42, 42, 45)'],
  ])('panel background of %s is %s', (background, expected) => {
    expect(panelBackground(background)).toBe(expected);
  });

  it('takes the slots of the theme kind', () => {
    const dark = derivePalette(getTheme('tokyo-night'));
    const light = derivePalette(getTheme('catppuccin-latte'));
    expect(dark).toMatchObject({ bg: '#1A1B26', text: '#A9B1D6', textSecondary: 'rgba(255, 255, 255, 0.65)', primary: '#818cf8', textInverse: '#18181b' });
    expect(light).toMatchObject({ bg: '#EFF1F5', bgSecondary: 'rgba(0, 0, 0, 0.025)', textSecondary: 'rgba(0, 0, 0, 0.65)', danger: '#dc2626' });
  });

  it('publishes the CSS properties, switching darkness with the theme', () => {
    const dark = themeVariables(getTheme('tokyo-night'));
    const light = themeVariables(getTheme('catppuccin-latte'));
    expect(dark['--theme-is-dark']).toBe('1');
    expect(light['--theme-is-dark']).toBe('0');
    expect(light['--terminal-is-dark']).toBe('0');
    expect(light['--theme-text-secondary']).toBe('rgba(0, 0, 0, 0.65)');
    expect(dark['--terminal-bg']).toBe('#1A1B26');
    expect(dark['--primary-500-rgb']).toBe('99 102 241');
  });
});

describe('the theme panel stays inside the window', () => {
  it.each([
    // button top, bottom, window height → opens up?, height cap
    [100, 130, 900, false, 400],
    [600, 630, 900, true, 400],
    [300, 330, 720, false, 376],
    [700, 730, 760, true, 400],
    [40, 70, 300, false, 216],
  ])('a button at %i–%i in a %i-px window', (top, bottom, height, up, maxHeight) => {
    const place = panelPlace({ top, bottom }, height);
    expect(place).toEqual({ up, maxHeight });
    const panelEnd = up ? top - 6 - place.maxHeight : bottom + 6 + place.maxHeight;
    if (up) expect(panelEnd).toBeGreaterThanOrEqual(0);
    else expect(panelEnd).toBeLessThanOrEqual(height);
  });
});
