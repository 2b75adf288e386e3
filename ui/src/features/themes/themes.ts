// Colour themes. The terminal theme is the page's one colour choice: terminals take its
// 21 colours and every other screen a small palette derived from its background,
// foreground and darkness.

export interface ThemeColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent?: string;
  selectionBackground: string;
  selectionForeground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface Theme {
  id: string;
  name: string;
  isDark: boolean;
  colors: ThemeColors;
}

type Head = [id: string, name: string, isDark: boolean, bg: string, fg: string, cursor: string, selBg: string, selFg: string];

// The 16 terminal colours: black, red, green, yellow, blue, magenta, cyan, white, then the
// bright ones in the same order.
function theme(head: Head, ansi: string[]): Theme {
  const [id, name, isDark, background, foreground, cursor, selectionBackground, selectionForeground] = head;
  const [black, red, green, yellow, blue, magenta, cyan, white] = ansi.slice(0, 8);
  const [brightBlack, brightRed, brightGreen, brightYellow, brightBlue, brightMagenta, brightCyan, brightWhite] =
    ansi.slice(8, 16);
  return {
    id,
    name,
    isDark,
    colors: {
      background, foreground, cursor, selectionBackground, selectionForeground,
      black, red, green, yellow, blue, magenta, cyan, white,
      brightBlack, brightRed, brightGreen, brightYellow, brightBlue, brightMagenta, brightCyan, brightWhite,
    },
  };
}

/* prettier-ignore */
export const THEMES: readonly Theme[] = [
  theme(['dracula', 'Dracula', true, '#282A36', '#F8F8F2', '#FFFFFF', '#44475A', '#F8F8F2'],
    ['#21222C', '#FF5555', '#50FA7B', '#F1FA8C', '#BD93F9', '#FF79C6', '#8BE9FD', '#F8F8F2',
     '#6272A4', '#FF6E6E', '#69FF94', '#FFFFA5', '#D6ACFF', '#FF92DF', '#A4FFFF', '#FFFFFF']),
  theme(['one-dark', 'One Dark', true, '#282C34', '#ABB2BF', '#528BFF', '#3E4451', '#ABB2BF'],
    ['#282C34', '#E06C75', '#98C379', '#E5C07B', '#61AFEF', '#C678DD', '#56B6C2', '#ABB2BF',
     '#5C6370', '#E06C75', '#98C379', '#E5C07B', '#61AFEF', '#C678DD', '#56B6C2', '#FFFFFF']),
  theme(['tokyo-night', 'Tokyo Night', true, '#1A1B26', '#A9B1D6', '#C0CAF5', '#33467C', '#C0CAF5'],
    ['#15161E', '#F7768E', '#9ECE6A', '#E0AF68', '#7AA2F7', '#BB9AF7', '#7DCFFF', '#A9B1D6',
     '#414868', '#F7768E', '#9ECE6A', '#E0AF68', '#7AA2F7', '#BB9AF7', '#7DCFFF', '#C0CAF5']),
  theme(['nord', 'Nord', true, '#2E3440', '#D8DEE9', '#D8DEE9', '#434C5E', '#ECEFF4'],
    ['#3B4252', '#BF616A', '#A3BE8C', '#EBCB8B', '#81A1C1', '#B48EAD', '#88C0D0', '#E5E9F0',
     '#4C566A', '#BF616A', '#A3BE8C', '#EBCB8B', '#81A1C1', '#B48EAD', '#8FBCBB', '#ECEFF4']),
  theme(['catppuccin-mocha', 'Catppuccin Mocha', true, '#1E1E2E', '#CDD6F4', '#F5E0DC', '#45475A', '#CDD6F4'],
    ['#45475A', '#F38BA8', '#A6E3A1', '#F9E2AF', '#89B4FA', '#F5C2E7', '#94E2D5', '#BAC2DE',
     '#585B70', '#F38BA8', '#A6E3A1', '#F9E2AF', '#89B4FA', '#F5C2E7', '#94E2D5', '#A6ADC8']),
  theme(['kanagawa', 'Kanagawa Wave', true, '#1F1F28', '#DCD7BA', '#DCA561', '#2D4F67', '#DCD7BA'],
    ['#16161D', '#C34043', '#76946A', '#C0A36E', '#7E9CD8', '#957FB8', '#6A9589', '#C8C093',
     '#727169', '#E82424', '#98BB6C', '#E6C384', '#7FB4CA', '#938AA9', '#7AA89F', '#DCD7BA']),
  theme(['everforest-dark', 'Everforest', true, '#2B3339', '#D3C6AA', '#83C092', '#4A555B', '#D3C6AA'],
    ['#4B565C', '#E67E80', '#A7C080', '#DBBC7F', '#7FBBB3', '#D699B6', '#83C092', '#D3C6AA',
     '#5C6A72', '#E67E80', '#A7C080', '#DBBC7F', '#7FBBB3', '#D699B6', '#83C092', '#FDF6E3']),
  theme(['cyber-punk', 'Cyber Punk', true, '#0D0D0D', '#E0E0E0', '#00FFC6', '#2E2E3E', '#00FFC6'],
    ['#1A1A1A', '#FF0055', '#00FF9F', '#FCEE0A', '#00B8FF', '#D600FF', '#00FFC6', '#E0E0E0',
     '#4D4D4D', '#FF3377', '#33FFB5', '#FFF34D', '#33C9FF', '#E04DFF', '#4DFFD9', '#FFFFFF']),
  theme(['term-dark', 'Term Dark', true, '#0F1117', '#E0E0E0', '#5BD8B2', '#2A2F3A', '#E0E0E0'],
    ['#1C1F26', '#F07178', '#5BD8B2', '#F2C879', '#6CB6FF', '#C792EA', '#64D2E6', '#D0D4DC',
     '#4A5060', '#FF8A90', '#7BE8C6', '#FFD98F', '#8CC8FF', '#D8AAF5', '#86E0F0', '#FFFFFF']),
  theme(['aurora-green', 'Aurora Green', true, '#0C0F0A', '#ADFFB0', '#39FF14', '#1A3A1B', '#ADFFB0'],
    ['#0C0F0A', '#FF5F5F', '#39FF14', '#D7FF5F', '#5FD7AF', '#AF87FF', '#5FFFD7', '#ADFFB0',
     '#3A4A3A', '#FF8787', '#7CFF5F', '#E4FF87', '#87FFD7', '#C5A8FF', '#87FFE4', '#E4FFE4']),
  theme(['carbon-night', 'Carbon Night', true, '#121417', '#B8C0CC', '#B8C0CC', '#2C3038', '#B8C0CC'],
    ['#1B1E23', '#E06C75', '#98C379', '#D19A66', '#61AFEF', '#C678DD', '#56B6C2', '#B8C0CC',
     '#4B515C', '#EE8A92', '#B0D693', '#E3B487', '#82C0F5', '#D699E8', '#79CAD4', '#E6EAF0']),
  theme(['hacker-green', 'Hacker Green', true, '#0A0A0A', '#00FF00', '#00FF00', '#004400', '#00FF00'],
    ['#0A0A0A', '#00AA00', '#00FF00', '#55FF55', '#00CC00', '#33AA33', '#66FF66', '#00DD00',
     '#005500', '#00CC00', '#33FF33', '#88FF88', '#22EE22', '#55CC55', '#99FF99', '#CCFFCC']),
  theme(['neo-matrix', 'Neo Matrix', true, '#000000', '#00FF41', '#00FF41', '#003D10', '#00FF41'],
    ['#000000', '#008F11', '#00FF41', '#A8FF60', '#0ABDC6', '#00B33C', '#39FF88', '#00FF41',
     '#0D3D1A', '#1FB43A', '#4DFF7C', '#C6FF8F', '#3FD9E0', '#33CC66', '#7CFFAE', '#CCFFD9']),
  theme(['crimson-night', 'Crimson Night', true, '#1C0D0D', '#F8E1E7', '#EF9A9A', '#4A2020', '#F8E1E7'],
    ['#2A1414', '#E53935', '#81C784', '#FFB74D', '#7986CB', '#F06292', '#4DB6AC', '#F8E1E7',
     '#5D3030', '#EF5350', '#A5D6A7', '#FFCC80', '#9FA8DA', '#F48FB1', '#80CBC4', '#FFFFFF']),
  theme(['github-dark', 'GitHub Dark', true, '#0D1117', '#C9D1D9', '#C9D1D9', '#264F78', '#FFFFFF'],
    ['#484F58', '#FF7B72', '#3FB950', '#D29922', '#58A6FF', '#BC8CFF', '#39C5CF', '#B1BAC4',
     '#6E7681', '#FFA198', '#56D364', '#E3B341', '#79C0FF', '#D2A8FF', '#56D4DD', '#F0F6FC']),
  theme(['gruvbox-dark', 'Gruvbox Dark', true, '#282828', '#EBDBB2', '#EBDBB2', '#504945', '#EBDBB2'],
    ['#282828', '#CC241D', '#98971A', '#D79921', '#458588', '#B16286', '#689D6A', '#A89984',
     '#928374', '#FB4934', '#B8BB26', '#FABD2F', '#83A598', '#D3869B', '#8EC07C', '#EBDBB2']),
  theme(['nord-light', 'Nord Light', false, '#ECEFF4', '#3B4252', '#5E81AC', '#D8DEE9', '#2E3440'],
    ['#3B4252', '#BF616A', '#A3BE8C', '#D08770', '#5E81AC', '#B48EAD', '#88C0D0', '#D8DEE9',
     '#4C566A', '#BF616A', '#A3BE8C', '#EBCB8B', '#81A1C1', '#B48EAD', '#8FBCBB', '#E5E9F0']),
  theme(['material-light', 'Material Light', false, '#FFFFFF', '#202124', '#6200EE', '#C8E6FF', '#202124'],
    ['#000000', '#E53935', '#91B859', '#F6A434', '#6182B8', '#7C4DFF', '#39ADB5', '#90A4AE',
     '#546E7A', '#FF5370', '#C3E88D', '#FFCB6B', '#82AAFF', '#C792EA', '#89DDFF', '#CFD8DC']),
  theme(['solarized-light', 'Solarized Light', false, '#FDF6E3', '#657B83', '#586E75', '#EEE8D5', '#586E75'],
    ['#073642', '#DC322F', '#859900', '#B58900', '#268BD2', '#D33682', '#2AA198', '#EEE8D5',
     '#002B36', '#CB4B16', '#586E75', '#657B83', '#839496', '#6C71C4', '#93A1A1', '#FDF6E3']),
  theme(['github-light', 'GitHub Light', false, '#FFFFFF', '#24292F', '#24292F', '#B6E3FF', '#24292F'],
    ['#24292F', '#CF222E', '#116329', '#4D2D00', '#0969DA', '#8250DF', '#1B7C83', '#6E7781',
     '#57606A', '#A40E26', '#1A7F37', '#633C01', '#218BFF', '#A475F9', '#3192AA', '#8C959F']),
  theme(['one-light', 'One Light', false, '#FAFAFA', '#383A42', '#526EFF', '#E5E5E6', '#383A42'],
    ['#383A42', '#E45649', '#50A14F', '#C18401', '#4078F2', '#A626A4', '#0184BC', '#A0A1A7',
     '#4F525E', '#E06C75', '#98C379', '#E5C07B', '#61AFEF', '#C678DD', '#56B6C2', '#FFFFFF']),
  theme(['catppuccin-latte', 'Catppuccin Latte', false, '#EFF1F5', '#4C4F69', '#DC8A78', '#CCD0DA', '#4C4F69'],
    ['#5C5F77', '#D20F39', '#40A02B', '#DF8E1D', '#1E66F5', '#EA76CB', '#179299', '#ACB0BE',
     '#6C6F85', '#D20F39', '#40A02B', '#DF8E1D', '#1E66F5', '#EA76CB', '#179299', '#BCC0CC']),
];

export const DEFAULT_THEME_ID = 'tokyo-night';
export const FIRST_LIGHT_THEME_ID = 'catppuccin-latte';

/** The theme with that id, or the first of the list when there is none. */
export function getTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export const DARK_THEMES: readonly Theme[] = THEMES.filter((t) => t.isDark);
export const LIGHT_THEMES: readonly Theme[] = THEMES.filter((t) => !t.isDark);

/** Order of the picker: the page's default of each kind first, then list order. */
export function pickerOrder(themes: readonly Theme[], firstId: string): Theme[] {
  const first = themes.filter((t) => t.id === firstId);
  return [...first, ...themes.filter((t) => t.id !== firstId)];
}

export interface InterfacePalette {
  bg: string;
  bgPrimary: string;
  bgElevated: string;
  bgSecondary: string;
  bgTertiary: string;
  bgHover: string;
  hover: string;
  bgActive: string;
  active: string;
  text: string;
  foreground: string;
  textSecondary: string;
  textMuted: string;
  textInverse: string;
  border: string;
  borderSubtle: string;
  borderFocus: string;
  primary: string;
  success: string;
  warning: string;
  danger: string;
  info: string;
}

export function derivePalette(theme: Theme): InterfacePalette {
  const { background, foreground } = theme.colors;
  const dark = theme.isDark;
  const tint = (alpha: number) => (dark ? `rgba(255, 255, 255, ${alpha})` : `rgba(0, 0, 0, ${alpha})`);
  const hover = dark ? tint(0.09) : tint(0.06);
  const active = dark ? tint(0.13) : tint(0.09);
  const accent = dark ? '#818cf8' : '#4f46e5';
  return {
    bg: background,
    bgPrimary: background,
    bgElevated: background,
    bgSecondary: dark ? tint(0.04) : tint(0.025),
    bgTertiary: dark ? tint(0.07) : tint(0.045),
    bgHover: hover,
    hover,
    bgActive: active,
    active,
    text: foreground,
    foreground,
    textSecondary: tint(0.65),
    textMuted: tint(0.42),
    textInverse: dark ? '#18181b' : '#fafafa',
    border: tint(0.09),
    borderSubtle: tint(0.05),
    borderFocus: dark ? 'rgba(129, 140, 248, 0.4)' : 'rgba(79, 70, 229, 0.4)',
    primary: accent,
    success: dark ? '#4ade80' : '#16a34a',
    warning: dark ? '#fbbf24' : '#d97706',
    danger: dark ? '#f87171' : '#dc2626',
    info: accent,
  };
}

/** Three channels of a "#rrggbb" text; a pair that cannot be read counts as 0. */
export function hexChannels(hex: string | null | undefined): [number, number, number] {
  const text = (hex || '#18181b').replace(/^#/, '');
  const channel = (at: number) => {
    const value = Number.parseInt(text.slice(at, at + 2), 16);
    return Number.isFinite(value) ? value : 0;
  };
  return [channel(0), channel(2), channel(4)];
}

/** A panel colour a little lighter than a dark background, a little darker than a light one. */
export function panelBackground(background: string | null | undefined): string {
  const channels = hexChannels(background);
  const mean = (channels[0] + channels[1] + channels[2]) / 3;
  const shift = mean < 128 ? 18 : -8;
  const [r, g, b] = channels.map((c) => Math.min(255, Math.max(0, c + shift)));
  return `rgb(${r}, ${g}, ${b})`;
}

export interface TerminalWidgetTheme extends Omit<ThemeColors, 'cursorAccent'> {
  cursorAccent?: string;
}

export function terminalWidgetTheme(theme: Theme, hasBackgroundMedia = false): TerminalWidgetTheme {
  const c = theme.colors;
  return { ...c, background: hasBackgroundMedia ? 'transparent' : c.background };
}

const PRIMARY_SCALE: Array<[string, string]> = [
  ['--primary-300-rgb', '#a5b4fc'],
  ['--primary-400-rgb', '#818cf8'],
  ['--primary-500-rgb', '#6366f1'],
  ['--primary-600-rgb', '#4f46e5'],
];

/** The CSS custom properties of a theme, as set on the document root. */
export function themeVariables(theme: Theme): Record<string, string> {
  const p = derivePalette(theme);
  const c = theme.colors;
  const vars: Record<string, string> = {
    '--terminal-bg': c.background,
    '--terminal-fg': c.foreground,
    '--terminal-cursor': c.cursor,
    '--terminal-selection': c.selectionBackground,
    '--theme-bg': p.bg,
    '--theme-bg-secondary': p.bgSecondary,
    '--theme-bg-tertiary': p.bgTertiary,
    '--theme-bg-hover': p.bgHover,
    '--theme-bg-active': p.bgActive,
    '--theme-bg-elevated': p.bgElevated,
    '--theme-text': p.text,
    '--theme-text-secondary': p.textSecondary,
    '--theme-text-muted': p.textMuted,
    '--theme-border': p.border,
    '--theme-border-subtle': p.borderSubtle,
    '--theme-border-focus': p.borderFocus,
    '--theme-hover': p.hover,
    '--theme-active': p.active,
    '--theme-primary': p.primary,
    '--theme-success': p.success,
    '--theme-warning': p.warning,
    '--theme-danger': p.danger,
    '--theme-info': p.info,
    '--terminal-bg-secondary': p.bgSecondary,
    '--terminal-bg-tertiary': p.bgTertiary,
    '--terminal-border': p.border,
    '--terminal-border-subtle': p.borderSubtle,
    '--terminal-text-muted': p.textMuted,
    '--terminal-text-secondary': p.textSecondary,
    '--terminal-hover': p.hover,
    '--terminal-active': p.active,
    '--terminal-is-dark': theme.isDark ? '1' : '0',
    '--theme-is-dark': theme.isDark ? '1' : '0',
    // Not a palette slot: the panel colour that cards and side bars are drawn in.
    '--theme-panel-bg': panelBackground(c.background),
  };
  for (const [name, hex] of PRIMARY_SCALE) vars[name] = hexChannels(hex).join(' ');
  return vars;
}
