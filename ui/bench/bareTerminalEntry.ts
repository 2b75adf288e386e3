// The terminal bench's bare widget with the pane's own pieces, one at a time: the bench opens
// an xterm.js of the flooded pane's size and renderer in a page of its own and feeds it the
// flood's lines by its write callback, once with each option the pane gives its widget, so
// that what a pane costs over a bare widget shows piece by piece.
import { CanvasAddon } from '@xterm/addon-canvas';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
// The page's own terminal font, as the app loads it.
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import { installCsiClamp } from '../src/features/terminal/output/csiClamp';
import { cursorLineColor, PaneDecorations } from '../src/features/terminal/pane/decorations';
import { RenderPacer, widgetOptions } from '../src/features/terminal/pane/render';
import { presetRules } from '../src/features/terminal/search/highlightRules';
import { defaultTerminalSettings } from '../src/features/terminal/settings/terminalSettings';
import { DEFAULT_THEME_ID, THEMES, terminalWidgetTheme } from '../src/features/themes/themes';
import { floodWidget } from '../src/features/terminal/probe/widgetFlood';

/**
 * What the pane gives its widget beyond a bare one, by name:
 *   unicode11        the Unicode 11 width provider, active
 *   convertEol, scrollback, allowProposedApi   the pane's values of these options
 *   widget           the rest of the pane's options (fonts, line height, contrast, theme);
 *                    widget.<name> one of them alone (widget.fontFamily)
 *   csiClamp         the count bounds in front of the widget's control-sequence handlers
 *   hooks            the pane's own parser handlers (cursor style, clipboard)
 *   decorations      keyword highlights and the cursor-line tint, as the pane sets them up
 *   addons           the search and link add-ons
 *   pacer            drawing paced as while a pane is flooded
 *   pane             all of them
 */
export const BARE_OPTIONS = ['unicode11', 'convertEol', 'scrollback', 'allowProposedApi', 'widget', 'csiClamp', 'hooks', 'decorations', 'addons', 'pacer'] as const;
export type BareOption = (typeof BARE_OPTIONS)[number] | 'pane';

function open(el: HTMLElement, renderer: string, chosen: Set<string>): { term: Terminal; dispose(): void } {
  const settings = defaultTerminalSettings();
  const theme = THEMES.find((t) => t.id === DEFAULT_THEME_ID) ?? THEMES[0];
  const pane = widgetOptions(settings, terminalWidgetTheme(theme), 1, 'linux', false);
  const options: ITerminalOptions = { scrollback: 5000, fontSize: 13 };
  if (chosen.has('widget')) Object.assign(options, pane, { convertEol: false, scrollback: 5000, allowProposedApi: false });
  // One of them alone: "widget.fontFamily" and so on.
  for (const name of chosen) {
    const key = name.startsWith('widget.') ? (name.slice(7) as keyof ITerminalOptions) : null;
    if (key) Object.assign(options, { [key]: pane[key] });
  }
  if (chosen.has('convertEol')) options.convertEol = pane.convertEol;
  if (chosen.has('scrollback')) options.scrollback = pane.scrollback;
  if (chosen.has('allowProposedApi')) options.allowProposedApi = pane.allowProposedApi;
  // The Unicode add-on and the decorations need the proposed interface.
  if (chosen.has('unicode11') || chosen.has('decorations')) options.allowProposedApi = true;
  const term = new Terminal(options);
  const undo: Array<() => void> = [];
  if (chosen.has('csiClamp')) undo.push(installCsiClamp(term).dispose);
  const fit = new FitAddon();
  term.loadAddon(fit);
  if (chosen.has('unicode11')) {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
  }
  term.open(el);
  if (renderer === 'canvas') term.loadAddon(new CanvasAddon());
  if (renderer === 'webgl') term.loadAddon(new WebglAddon());
  if (chosen.has('hooks')) {
    undo.push(term.parser.registerCsiHandler({ intermediates: ' ', final: 'q' }, () => true).dispose);
    undo.push(term.parser.registerOscHandler(52, () => true).dispose);
  }
  if (chosen.has('decorations')) {
    const h = settings.highlight;
    const decorations = new PaneDecorations(term, { ...h.performance, updateOnScroll: h.updateOnScroll, skipInAltScreen: settings.skipHighlightInAltScreen }, () => false);
    decorations.setRules(presetRules());
    decorations.setRainbow(false);
    if (settings.appearance.cursorLineHighlight) decorations.setCursorLine(cursorLineColor(settings.appearance.cursorLineHighlightColor, theme.colors.background, theme.isDark));
    undo.push(() => decorations.dispose());
  }
  if (chosen.has('addons')) {
    term.loadAddon(new SearchAddon());
    term.loadAddon(new WebLinksAddon());
  }
  if (chosen.has('pacer')) {
    const pacer = new RenderPacer(term);
    pacer.hold();
    undo.push(() => pacer.dispose());
  }
  fit.fit();
  return {
    term,
    dispose: () => {
      undo.forEach((u) => u());
      term.dispose();
    },
  };
}

/**
 * Characters parsed per second over `ms` of the flood's lines, 32 KiB per write while under
 * 1 MiB is unparsed, in a widget of `width` x `height` at the page's top left (over whatever
 * the page shows).
 */
async function run(width: number, height: number, renderer: string, ms: number, names: string[]): Promise<{ mchars: number; cols: number; rows: number }> {
  // The widget measures its cells when opened: the font is there first.
  await Promise.all(['400', '500'].map((weight) => document.fonts.load(`${weight} 13px "JetBrains Mono"`)));
  const chosen = new Set<string>(names.includes('pane') ? BARE_OPTIONS : names);
  const el = document.createElement('div');
  el.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:100000;background:#000`;
  document.body.appendChild(el);
  const widget = open(el, renderer, chosen);
  const dispose = () => {
    widget.dispose();
    el.remove();
  };
  const { term } = widget;
  const mchars = await floodWidget(term, ms);
  const figures = { mchars, cols: term.cols, rows: term.rows };
  dispose();
  return figures;
}

(window as unknown as { __bareTerminal: { run: typeof run } }).__bareTerminal = { run };
