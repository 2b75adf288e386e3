// The widget's options and renderer choice: DOM, canvas or WebGL (one WebGL context in the
// whole page, for the active pane of the active tab; none for a pane out of sight), and the
// wheel-zoom rules.
import type { ITerminalAddon, ITerminalOptions, ITheme } from '@xterm/xterm';
import { composeFontStack, type TerminalSettings } from '../settings/terminalSettings';
import type { Platform } from './sessionArgs';

export function systemTextScale(root: HTMLElement | null = typeof document === 'undefined' ? null : document.documentElement): number {
  if (!root) return 1;
  const value = Number.parseFloat(getComputedStyle(root).getPropertyValue('--calvex-system-text-scale'));
  return Number.isFinite(value) && value >= 1 ? value : 1;
}

/** Canvas is fine unless text is scaled in a Linux WebKit browser that is not one of the big ones. */
export function canvasAllowed(scale: number, userAgent: string, platform: Platform): boolean {
  if (scale <= 1.01) return true;
  const webkitOnLinux = platform === 'linux' && /AppleWebKit/i.test(userAgent) && !/Chrome|Chromium|Edg|Firefox|OPR|Opera/i.test(userAgent);
  return !webkitOnLinux;
}

// Renderers that draw WebGL on the processor: with one of these (or no WebGL at all) the
// canvas renderer is the slowest of the three in both engines, and the DOM renderer is used.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software rasterizer/i;

/** Whether a WebGL renderer's name is that of a hardware GPU. */
export function isHardwareRenderer(name: string | null | undefined): boolean {
  return !!name && !SOFTWARE_RENDERER.test(name);
}

let gpuProbe: boolean | null = null;
let rendererName: string | null = null;

/** The name WebGL gives its renderer (unmasked where the engine tells it), null without WebGL. */
export function webglRendererName(): string | null {
  hasHardwareGpu();
  return rendererName;
}

/**
 * Whether the page draws on a hardware GPU: WebGL's unmasked renderer (or its plain one where
 * the engine hides it) names no software rasterizer. The desktop window's web engine names
 * every renderer "Apple GPU"; there the core says which renderer the display has. Asked once
 * per page.
 */
export function hasHardwareGpu(): boolean {
  if (gpuProbe !== null) return gpuProbe;
  gpuProbe = false;
  const told = (window as { __marvoltGpuRenderer?: unknown }).__marvoltGpuRenderer;
  if (typeof told === 'string' && told) {
    rendererName = told;
    gpuProbe = isHardwareRenderer(told);
    return gpuProbe;
  }
  try {
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
      rendererName = typeof name === 'string' ? name : null;
      gpuProbe = isHardwareRenderer(rendererName);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    gpuProbe = false;
  }
  return gpuProbe;
}

/** Tests set what the probe found; null asks again. */
export function setHardwareGpuForTests(value: boolean | null): void {
  gpuProbe = value;
}

/** The renderer a pane starts with: canvas where the canvas may be used on a hardware GPU, else DOM. */
export function initialRenderer(canvasOk: boolean, gpu: boolean): 'canvas' | 'dom' {
  return canvasOk && gpu ? 'canvas' : 'dom';
}

export interface WebglInputs {
  /** The page draws on a hardware GPU (hasHardwareGpu). */
  gpu: boolean;
  backgroundImage: boolean;
  enableWebgl: boolean;
  canvasAllowed: boolean;
  platform: Platform;
  lightTheme: boolean;
  fontFamily: string;
  flags: { mac: boolean; macNerdFont: boolean; linux: boolean };
  active: boolean;
  tabActive: boolean;
  inUseElsewhere: boolean;
}

/** "load", "release" (a refusal that gives WebGL back) or "keep" (nothing changes). */
export function webglDecision(i: WebglInputs): 'load' | 'release' | 'keep' {
  if (!i.gpu) return 'release';
  if (i.backgroundImage) return 'release';
  if (!i.enableWebgl) return 'keep';
  if (!i.canvasAllowed) return 'release';
  if (i.platform === 'macos' && !i.flags.mac) return 'release';
  if (i.lightTheme) return 'release';
  const nerd = /meslolgs|nerd font|\bnf\b/i.test(i.fontFamily);
  if (i.platform === 'macos' && nerd && !i.flags.macNerdFont) return 'release';
  if ((i.platform === 'linux' && !i.flags.linux) || !i.active || !i.tabActive || i.inUseElsewhere) return 'keep';
  return 'load';
}

/** WebGL renderers in use in the page; at most one. */
export const webglCount = { value: 0 };

type WithDprMonitor = { _core?: { _coreBrowserService?: { _screenDprMonitor?: { dispose?(): void } } } };

/**
 * Disposes a widget and what it leaves behind. xterm.js 5.5 never disposes the monitor of the
 * device pixel ratio it makes when opened: a media query listener and a window "resize"
 * listener per widget would stay for every closed pane, so the monitor goes here with it.
 */
export function disposeWidget(term: { dispose(): void }): void {
  const monitor = (term as WithDprMonitor)._core?._coreBrowserService?._screenDprMonitor;
  term.dispose();
  try {
    monitor?.dispose?.();
  } catch {
    // a later xterm.js that disposes it itself
  }
}

/** What a pane's renderers need of its widget. */
export interface RendererTerminal {
  loadAddon(addon: ITerminalAddon): void;
  refresh(start: number, end: number): void;
  readonly rows: number;
}

export interface RendererFactories {
  canvas(): ITerminalAddon;
  /** A WebGL renderer; `lost` is called when its context is lost. */
  webgl(lost: () => void): ITerminalAddon;
}

/**
 * A pane's renderer addons: the canvas renderer where the pane may draw on a GPU, WebGL in its
 * place for the active pane, and neither while the pane is out of sight (its tab in the
 * background, or the terminal screen hidden). Their canvases, texture atlas and GPU context go
 * with them and are made again when the pane is shown; the buffer, scrollback, selection and
 * search live in the widget and stay. Without either addon the widget draws with its own DOM
 * renderer.
 */
export class PaneRenderers {
  private canvas: ITerminalAddon | null = null;
  private webgl: ITerminalAddon | null = null;
  private canvasWanted = false;
  private webglFailed = false; // WebGL could not be made in this pane: not tried again
  private shown = true;
  private disposed = false;

  constructor(
    private readonly term: RendererTerminal,
    private readonly make: RendererFactories,
  ) {}

  /** Starts with the canvas renderer when `canvasWanted`, once the pane is shown. */
  start(canvasWanted: boolean, shown: boolean): void {
    this.canvasWanted = canvasWanted;
    this.shown = shown;
    this.loadCanvas();
  }

  get hasCanvas(): boolean {
    return this.canvas !== null;
  }

  get hasWebgl(): boolean {
    return this.webgl !== null;
  }

  hide(): void {
    if (!this.shown) return;
    this.shown = false;
    this.releaseWebgl(false);
    this.dropCanvas();
  }

  show(): void {
    if (this.shown || this.disposed) return;
    this.shown = true;
    this.loadCanvas();
    this.redraw();
  }

  /** Puts WebGL in the canvas renderer's place; false when the pane is hidden or WebGL fails. */
  loadWebgl(): boolean {
    if (!this.shown || this.disposed || this.webgl || this.webglFailed) return false;
    // An addon's disposal hands the widget back to the DOM renderer, so the canvas renderer
    // goes first, not after WebGL took over.
    this.dropCanvas();
    try {
      const webgl = this.make.webgl(() => this.releaseWebgl());
      this.term.loadAddon(webgl);
      this.webgl = webgl;
      webglCount.value++;
      return true;
    } catch {
      this.webglFailed = true;
      this.loadCanvas();
      return false;
    }
  }

  /** Gives WebGL back (its context goes with it); the canvas renderer returns where wanted. */
  releaseWebgl(redraw = true): void {
    const webgl = this.webgl;
    if (!webgl) return;
    this.webgl = null;
    webglCount.value = Math.max(0, webglCount.value - 1);
    try {
      webgl.dispose();
    } catch {
      // a lost context may fail to tear down; the addon is gone either way
    }
    this.loadCanvas();
    if (redraw) this.redraw();
  }

  dispose(): void {
    this.releaseWebgl(false);
    this.dropCanvas();
    this.disposed = true;
  }

  private loadCanvas(): void {
    if (!this.canvasWanted || !this.shown || this.disposed || this.canvas || this.webgl) return;
    try {
      const canvas = this.make.canvas();
      this.term.loadAddon(canvas);
      this.canvas = canvas;
    } catch {
      // The DOM renderer draws from here on.
      this.canvasWanted = false;
    }
  }

  private dropCanvas(): void {
    const canvas = this.canvas;
    this.canvas = null;
    canvas?.dispose();
  }

  private redraw(): void {
    this.term.refresh(0, Math.max(0, this.term.rows - 1));
  }
}

export function storageFlag(name: string): boolean {
  try {
    return window.localStorage.getItem(name) === '1';
  } catch {
    return false;
  }
}

export function widgetOptions(settings: TerminalSettings, theme: ITheme, scale: number, platform: Platform, transparent: boolean): ITerminalOptions {
  const a = settings.appearance;
  return {
    cursorBlink: a.cursorBlink,
    cursorStyle: a.cursorStyle,
    fontSize: a.fontSize / scale,
    fontFamily: composeFontStack(a.fontFamily),
    fontWeight: a.fontWeight as ITerminalOptions['fontWeight'],
    fontWeightBold: a.fontWeightBold as ITerminalOptions['fontWeightBold'],
    letterSpacing: a.letterSpacing,
    lineHeight: scale > 1.01 ? Math.max(1.25, a.lineHeight) : a.lineHeight,
    convertEol: settings.xterm.convertEol,
    scrollback: settings.xterm.scrollback,
    theme,
    allowProposedApi: settings.xterm.allowProposedApi,
    minimumContrastRatio: settings.xterm.minimumContrastRatio ?? 4.5,
    allowTransparency: transparent,
    rightClickSelectsWord: true,
    macOptionClickForcesSelection: platform === 'macos',
    fastScrollSensitivity: 1,
  };
}

/**
 * Ctrl/Cmd-wheel zoom: never within a second of plain scrolling, and not while a burst of
 * Ctrl-wheel events that began as scrolling goes on (a touchpad gesture).
 */
export class WheelZoomGate {
  private lastPlain = -Infinity;
  private lastCtrl = -Infinity;
  private suppressing = false;

  plain(now: number): void {
    this.lastPlain = now;
  }

  /** True when this Ctrl-wheel event may zoom. */
  ctrl(now: number): boolean {
    if (now - this.lastPlain < 1000) this.suppressing = true;
    else if (this.suppressing && now - this.lastCtrl > 300) this.suppressing = false;
    this.lastCtrl = now;
    return !this.suppressing;
  }
}

export function zoomed(size: number, deltaY: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, size + (deltaY < 0 ? 1 : -1)));
}

type RefreshRows = (start: number, end: number, redrawOnly?: boolean) => void;
type Cell = [number, number] | undefined;
type SelectionChanged = (start: Cell, end: Cell, columnSelectMode: boolean) => void;
type WithRenderService = {
  _core?: {
    _renderService?: { refreshRows?: RefreshRows; handleSelectionChanged?: SelectionChanged };
    viewport?: { _refresh?: (immediate: boolean) => void };
    _syncTextArea?: () => void;
  };
};

/** Milliseconds between two drawings of a widget while a flood holds it. */
export const FLOOD_DRAW_INTERVAL_MS = 100;

/**
 * Paces a widget's drawing while a flood lasts. The widget asks to draw the rows it changed
 * after every slice it parses, so a flood draws the whole screen on every frame, and on a page
 * whose main thread is also the widget's parser those frames take about half the time it
 * could parse in. While held, the rows asked for are gathered and drawn at most once per
 * interval; released (the widget has parsed all it was given), they are drawn at the next
 * frame, so an echo or a prompt shows at once. The widget's own pause for a screen out of
 * sight still applies to every drawing that goes through.
 *
 * The widget also asks its renderer to draw the selection again on every scroll, and its DOM
 * renderer then draws every row a second time, even with nothing selected before or after:
 * that request is dropped when there is no selection to draw or take away, and held with the
 * rows otherwise. A click into the pane (to focus it) leaves an empty selection, whose start
 * and end are the same cell: it draws nothing and counts as none. The scroll bar and the input field that follows the cursor (for an input
 * method) move with the held drawings: each move lays the page out again.
 *
 * xterm.js 5.5 has no public hook for this: its render service's `refreshRows` and
 * `handleSelectionChanged`, which every drawing goes through, are wrapped. Without them
 * (another version), `active` is false and the widget draws as it always did.
 */
export class RenderPacer {
  readonly active: boolean;
  private held = false;
  private start = Infinity;
  private end = -1;
  private redrawOnly = true;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly refresh: RefreshRows | null = null;
  private readonly select: SelectionChanged | null = null;
  /** The selection the renderer has, and one waiting for the next drawing. */
  private selected = false;
  private selection: Parameters<SelectionChanged> | null = null;
  private scrollBar: (() => void) | null = null;
  private scrollBarDue = false;
  private textArea: (() => void) | null = null;
  private textAreaDue = false;

  constructor(
    term: unknown,
    private readonly intervalMs = FLOOD_DRAW_INTERVAL_MS,
  ) {
    const service = (term as WithRenderService)._core?._renderService;
    const refreshRows = service?.refreshRows;
    const selectionChanged = service?.handleSelectionChanged;
    if (!service || typeof refreshRows !== 'function' || typeof selectionChanged !== 'function') {
      this.active = false;
      return;
    }
    this.active = true;
    const refresh: RefreshRows = refreshRows.bind(service);
    const select: SelectionChanged = selectionChanged.bind(service);
    this.refresh = refresh;
    this.select = select;
    service.refreshRows = (start, end, redrawOnly = false) => {
      if (!this.held) return refresh(start, end, redrawOnly);
      this.start = Math.min(this.start, start);
      this.end = Math.max(this.end, end);
      this.redrawOnly &&= redrawOnly;
      this.arm();
    };
    service.handleSelectionChanged = (start, end, columnSelectMode) => {
      const selecting = !!start && !!end && (start[0] !== end[0] || start[1] !== end[1]);
      if (!selecting && !this.selected && !this.selection) return;
      if (!this.held) {
        this.selection = null;
        this.selected = selecting;
        return select(start, end, columnSelectMode);
      }
      this.selection = [start, end, columnSelectMode];
      this.arm();
    };
    const viewport = (term as WithRenderService)._core?.viewport;
    const sync = viewport?._refresh;
    if (viewport && typeof sync === 'function') {
      const refreshScrollBar = sync.bind(viewport);
      this.scrollBar = () => refreshScrollBar(false);
      viewport._refresh = (immediate) => {
        if (!this.held || immediate) return refreshScrollBar(immediate);
        this.scrollBarDue = true;
        this.arm();
      };
    }
    const core = (term as WithRenderService)._core;
    const syncTextArea = core?._syncTextArea;
    if (core && typeof syncTextArea === 'function') {
      const follow = syncTextArea.bind(core);
      this.textArea = follow;
      core._syncTextArea = () => {
        if (!this.held) return follow();
        this.textAreaDue = true;
        this.arm();
      };
    }
  }

  get isHeld(): boolean {
    return this.held;
  }

  /** From now on, the widget draws at most once per interval. */
  hold(): void {
    this.held = true;
  }

  /** The widget draws what it was asked to at the next frame, and as often as it asks again. */
  release(): void {
    if (!this.held) return;
    this.held = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.flush();
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.held = false;
  }

  private arm(): void {
    this.timer ??= setTimeout(() => {
      this.timer = null;
      this.flush();
    }, this.intervalMs);
  }

  private flush(): void {
    if (this.scrollBarDue) {
      this.scrollBarDue = false;
      this.scrollBar?.();
    }
    if (this.textAreaDue) {
      this.textAreaDue = false;
      this.textArea?.();
    }
    const selection = this.selection;
    this.selection = null;
    if (selection && this.select) {
      this.selected = !!selection[0] && !!selection[1];
      this.select(...selection);
    }
    if (!this.refresh || this.end < 0) return;
    const [start, end, redrawOnly] = [this.start, this.end, this.redrawOnly];
    this.start = Infinity;
    this.end = -1;
    this.redrawOnly = true;
    this.refresh(start, end, redrawOnly);
  }
}
