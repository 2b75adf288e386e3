// The terminal preferences every pane reads, their defaults and the normaliser that every
// load and every write passes through, and the export options of recordings.
import { normalizeSshAlgorithms, type SshAlgorithmPreferences } from './sshAlgorithms';

export const TERMINAL_SETTINGS_KEY = 'kestro_terminal_settings';
export const EXPORT_SETTINGS_KEY = 'kestro_export_settings';

export const DEFAULT_FONT_FAMILY =
  '"JetBrains Mono", "Microsoft YaHei Mono", "Courier New", Consolas, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", sans-serif';

type Extra = { [key: string]: unknown };

export interface TerminalSettings extends Extra {
  appearance: {
    fontFamily: string;
    fontSize: number;
    fontSizeMin: number;
    fontSizeMax: number;
    fontWeight: string;
    fontWeightBold: string;
    letterSpacing: number;
    lineHeight: number;
    ctrlWheelZoom: boolean;
    cursorBlink: boolean;
    cursorStyle: 'block' | 'underline' | 'bar';
    cursorLineHighlight: boolean;
    cursorLineHighlightColor?: string;
  } & Extra;
  xterm: {
    scrollback: number;
    convertEol: boolean;
    preserveScrollbackOnCtrlL: boolean;
    allowProposedApi: boolean;
    allowOsc52Clipboard: boolean;
    minimumContrastRatio?: number;
  } & Extra;
  renderer: { enableWebgl: boolean } & Extra;
  search: {
    decorations: {
      matchOverviewRuler: string;
      activeMatchColorOverviewRuler: string;
      matchBackground?: string;
      matchBorder?: string;
      activeMatchBackground?: string;
      activeMatchBorder?: string;
    } & Extra;
  } & Extra;
  highlight: {
    updateOnScroll: boolean;
    performance: { extraScanRows: number; maxDecorationsPerUpdate: number; maxLineLength: number; debounceMs: number } & Extra;
  } & Extra;
  skipHighlightInAltScreen: boolean;
  systemMonitor: { enabled: boolean } & Extra;
  autocomplete: {
    enabled: boolean;
    minChars: number;
    maxSuggestions: number;
    showHistory: boolean;
    showCommands: boolean;
    showSnippets: boolean;
    showAi: boolean;
    panelLineHeightFallback: number;
    panelFontSize: number;
    enableForSerial: boolean;
  } & Extra;
  autocompleteEnabled: boolean;
  aiSuggestEnabled: boolean;
  mouse: {
    copyOnSelect: boolean;
    rightClickPaste: 'disabled' | 'always' | 'ifContent';
    middleClickPaste: boolean;
    openLinksOnCtrlClick: boolean;
  } & Extra;
  lineNumbers: { enabled: boolean; width?: number; color?: string; backgroundColor?: string } & Extra;
  wideMode: { enabled: boolean; cols: number } & Extra;
  restoreTabsOnStartup: boolean;
  background: {
    imagePath?: string;
    mediaType: 'image' | 'video';
    opacity: number;
    size: 'cover' | 'contain' | 'auto' | 'stretch';
    position: 'center' | 'top' | 'bottom' | 'left' | 'right';
  } & Extra;
  localPty: { envMode: 'system' | 'clean' } & Extra;
  sshAlgorithms: SshAlgorithmPreferences;
  sessionLogDefaults: { enabled: boolean; mode: 'printable' | 'all'; logDir: string | null; autoFilename: boolean };
}

export function defaultTerminalSettings(): TerminalSettings {
  return {
    appearance: {
      fontFamily: DEFAULT_FONT_FAMILY,
      fontSize: 13,
      fontSizeMin: 8,
      fontSizeMax: 32,
      fontWeight: 'normal',
      fontWeightBold: 'bold',
      letterSpacing: 0,
      lineHeight: 1,
      ctrlWheelZoom: true,
      cursorBlink: true,
      cursorStyle: 'block',
      cursorLineHighlight: true,
    },
    // A received LF returns to column 1; remote programs may not write the clipboard unless
    // the user allows it.
    xterm: { scrollback: 5000, convertEol: true, preserveScrollbackOnCtrlL: true, allowProposedApi: true, allowOsc52Clipboard: false },
    renderer: { enableWebgl: true },
    search: { decorations: { matchOverviewRuler: '#FFFF00', activeMatchColorOverviewRuler: '#FF6B00' } },
    highlight: {
      updateOnScroll: false,
      performance: { extraScanRows: 30, maxDecorationsPerUpdate: 2000, maxLineLength: 2000, debounceMs: 200 },
    },
    skipHighlightInAltScreen: true,
    systemMonitor: { enabled: true },
    autocomplete: {
      enabled: true,
      minChars: 2,
      maxSuggestions: 8,
      showHistory: true,
      showCommands: true,
      showSnippets: true,
      showAi: false,
      panelLineHeightFallback: 17,
      panelFontSize: 13,
      enableForSerial: false,
    },
    autocompleteEnabled: true,
    aiSuggestEnabled: false,
    mouse: { copyOnSelect: false, rightClickPaste: 'disabled', middleClickPaste: false, openLinksOnCtrlClick: true },
    lineNumbers: { enabled: false },
    wideMode: { enabled: false, cols: 300 },
    restoreTabsOnStartup: true,
    background: { mediaType: 'image', opacity: 30, size: 'cover', position: 'center' },
    localPty: { envMode: 'system' },
    sshAlgorithms: normalizeSshAlgorithms(undefined),
    sessionLogDefaults: { enabled: false, mode: 'printable', logDir: null, autoFilename: true },
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function group<T extends object>(defaults: T, stored: unknown): T {
  return isRecord(stored) ? ({ ...defaults, ...stored } as T) : { ...defaults };
}

/** The text-to-number rule: a finite result is clamped, anything else takes the default. */
export function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' || typeof value === 'boolean' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

const VIDEO = /\.(mp4|m4v|mov|webm|ogv)$/i;

/** The stored (or written) object made whole and within its ranges; unknown fields survive. */
export function normalizeTerminalSettings(input: unknown): TerminalSettings {
  const d = defaultTerminalSettings();
  const s = isRecord(input) ? input : {};
  const out = { ...d, ...s } as TerminalSettings;

  out.localPty = group(d.localPty, s.localPty);
  out.appearance = group(d.appearance, s.appearance);
  out.xterm = group(d.xterm, s.xterm);
  out.renderer = group(d.renderer, s.renderer);
  const search = group(d.search, s.search);
  search.decorations = group(d.search.decorations, isRecord(s.search) ? s.search.decorations : undefined);
  out.search = search;
  const highlight = group(d.highlight, s.highlight);
  const storedHighlight = isRecord(s.highlight) ? s.highlight : {};
  highlight.performance = group(d.highlight.performance, storedHighlight.performance);
  highlight.updateOnScroll = typeof storedHighlight.updateOnScroll === 'boolean' ? storedHighlight.updateOnScroll : false;
  out.highlight = highlight;
  out.systemMonitor = group(d.systemMonitor, s.systemMonitor);
  out.autocomplete = group(d.autocomplete, s.autocomplete);
  out.mouse = group(d.mouse, s.mouse);
  out.lineNumbers = group(d.lineNumbers, s.lineNumbers);
  out.wideMode = group(d.wideMode, s.wideMode);
  out.background = group(d.background, s.background);
  out.sshAlgorithms = normalizeSshAlgorithms(s.sshAlgorithms);

  const log = isRecord(s.sessionLogDefaults) ? s.sessionLogDefaults : {};
  out.sessionLogDefaults = {
    ...log,
    mode: log.mode === 'all' ? 'all' : 'printable',
    enabled: log.enabled === undefined ? false : log.enabled === true,
    autoFilename: log.autoFilename === undefined ? true : log.autoFilename !== false,
    logDir: typeof log.logDir === 'string' && log.logDir !== '' ? log.logDir : null,
  };

  out.wideMode.cols = clampNumber(out.wideMode.cols, 80, 1000, 300);

  // The older top-level switches follow the grouped ones; a stored old value counts only
  // where the grouped one was not stored.
  const storedAuto = isRecord(s.autocomplete) ? s.autocomplete : {};
  if (typeof s.autocompleteEnabled === 'boolean' && !('enabled' in storedAuto)) out.autocomplete.enabled = s.autocompleteEnabled;
  if (typeof s.aiSuggestEnabled === 'boolean' && !('showAi' in storedAuto)) out.autocomplete.showAi = s.aiSuggestEnabled;
  out.autocompleteEnabled = out.autocomplete.enabled;
  out.aiSuggestEnabled = out.autocomplete.showAi;

  const bool = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
  out.restoreTabsOnStartup = bool(out.restoreTabsOnStartup, true);
  out.appearance.ctrlWheelZoom = bool(out.appearance.ctrlWheelZoom, true);
  out.appearance.cursorLineHighlight = bool(out.appearance.cursorLineHighlight, true);
  out.xterm.preserveScrollbackOnCtrlL = bool(out.xterm.preserveScrollbackOnCtrlL, true);

  if (out.localPty.envMode !== 'clean' && out.localPty.envMode !== 'system') out.localPty.envMode = 'system';

  const a = out.appearance;
  a.fontSizeMin = clampNumber(a.fontSizeMin, 6, 64, 8);
  a.fontSizeMax = clampNumber(a.fontSizeMax, a.fontSizeMin, 96, 32);
  a.fontSize = clampNumber(a.fontSize, a.fontSizeMin, a.fontSizeMax, 13);
  a.lineHeight = clampNumber(a.lineHeight, 1, 3, 1);
  out.xterm.scrollback = clampNumber(out.xterm.scrollback, 100, 200000, 5000);
  const ac = out.autocomplete;
  ac.minChars = clampNumber(ac.minChars, 1, 20, 2);
  ac.maxSuggestions = clampNumber(ac.maxSuggestions, 1, 50, 8);
  ac.panelLineHeightFallback = clampNumber(ac.panelLineHeightFallback, 8, 80, 17);
  ac.panelFontSize = clampNumber(ac.panelFontSize, 8, 32, 13);
  const p = out.highlight.performance;
  p.extraScanRows = clampNumber(p.extraScanRows, 0, 500, 30);
  p.maxDecorationsPerUpdate = clampNumber(p.maxDecorationsPerUpdate, 0, 200000, 2000);
  p.maxLineLength = clampNumber(p.maxLineLength, 0, 200000, 2000);
  p.debounceMs = clampNumber(p.debounceMs, 0, 5000, 200);

  if (typeof a.fontFamily !== 'string' || a.fontFamily.trim() === '') a.fontFamily = DEFAULT_FONT_FAMILY;

  const bg = out.background as TerminalSettings['background'] & { image?: unknown };
  delete bg.image;
  const path = typeof bg.imagePath === 'string' ? bg.imagePath : '';
  bg.mediaType = bg.mediaType === 'video' || VIDEO.test(path) ? 'video' : 'image';
  bg.opacity = clampNumber(bg.opacity, 5, 100, 30);
  if (!bg.size) bg.size = 'cover';
  if (!bg.position) bg.position = 'center';
  return out;
}

/** Reads the stored text: unreadable JSON gives the defaults. */
export function readTerminalSettings(text: string | null): TerminalSettings {
  if (!text) return normalizeTerminalSettings(undefined);
  try {
    return normalizeTerminalSettings(JSON.parse(text));
  } catch {
    console.error('Failed to parse terminal settings');
    return normalizeTerminalSettings(undefined);
  }
}

export interface ExportSettings {
  quality: number;
  fps: number;
  enableWatermark: boolean;
  autoRecord: boolean;
}

export const DEFAULT_EXPORT_SETTINGS: ExportSettings = { quality: 10, fps: 10, enableWatermark: true, autoRecord: false };

export function readExportSettings(text: string | null): ExportSettings {
  if (!text) return { ...DEFAULT_EXPORT_SETTINGS };
  try {
    const stored: unknown = JSON.parse(text);
    return isRecord(stored) ? ({ ...DEFAULT_EXPORT_SETTINGS, ...stored } as ExportSettings) : { ...DEFAULT_EXPORT_SETTINGS };
  } catch {
    console.error('Failed to parse export settings');
    return { ...DEFAULT_EXPORT_SETTINGS };
  }
}

// The terminal font stack: the user's list with the symbol font before the first generic
// family and a generic family at the end when none is given.
export const SYMBOL_FONT = 'Calvex Terminal Symbols';
const GENERIC = new Set(
  'serif sans-serif monospace cursive fantasy system-ui ui-sans-serif ui-serif ui-monospace ui-rounded emoji math fangsong'.split(' '),
);

export function isGenericFamily(name: string): boolean {
  return GENERIC.has(name.toLowerCase());
}

/** Splits a CSS family list at commas outside quotes; one pair of outer quotes is removed. */
export function splitFontFamilies(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\' && i + 1 < text.length) {
      current += ch + text[++i];
    } else if (quote) {
      if (ch === quote) quote = null;
      current += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      current += ch;
    } else if (ch === ',') {
      parts.push(current);
      current = '';
    } else current += ch;
  }
  parts.push(current);
  return parts
    .map((part) => {
      let p = part.trim();
      if (p.length >= 2 && (p[0] === '"' || p[0] === "'") && p[p.length - 1] === p[0]) p = p.slice(1, -1);
      return p.replace(/\\(.)/g, '$1');
    })
    .filter((p) => p !== '');
}

export function composeFontStack(fontFamily: string | undefined): string {
  let parts = splitFontFamilies(fontFamily ?? '');
  if (parts.length === 0) parts = ['JetBrains Mono', 'monospace'];
  if (!parts.some((p) => p === SYMBOL_FONT)) {
    const at = parts.findIndex(isGenericFamily);
    if (at < 0) parts.push(SYMBOL_FONT);
    else parts.splice(at, 0, SYMBOL_FONT);
  }
  if (!parts.some(isGenericFamily)) parts.push('monospace');
  return parts
    .map((p) => (!isGenericFamily(p) && /[\s,'"\\]/.test(p) ? `"${p.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"` : p))
    .join(', ');
}
