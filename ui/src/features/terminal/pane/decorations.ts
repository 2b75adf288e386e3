// Decorations drawn over a pane's text: keyword highlights, rainbow brackets and the
// cursor-line tint. Each pass works only on the rows around the viewport and keeps the
// decorations that did not change.
import type { IDecoration, IMarker, Terminal } from '@xterm/xterm';
import { compileRules, matchLine, rainbowBrackets, type CompiledRule, type HighlightRule } from '../search/highlightRules';
import { FLOOD_DRAW_INTERVAL_MS } from './render';

interface Placed {
  marker: IMarker;
  decoration: IDecoration | undefined;
}

/** String offsets of a buffer line mapped to cell columns (wide characters take two). */
function lineText(term: Terminal, y: number): { text: string; columns: number[] } | null {
  const line = term.buffer.active.getLine(y);
  if (!line) return null;
  let text = '';
  const columns: number[] = [];
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x);
    if (!cell) break;
    const chars = cell.getChars();
    if (cell.getWidth() === 0) continue;
    const piece = chars || ' ';
    for (let k = 0; k < piece.length; k++) columns.push(x);
    text += piece;
  }
  columns.push(line.length);
  return { text: text.replace(/\s+$/, ''), columns };
}

class DecorationSet {
  private placed = new Map<string, Placed>();
  /** `gone` is told when the widget drops a marker of this set (a cleared buffer). */
  constructor(
    private readonly term: Terminal,
    private readonly gone?: () => void,
  ) {}

  apply(wanted: Map<string, { y: number; x: number; width: number; color: string; layer: 'top' | 'bottom'; background?: boolean }>): void {
    for (const [key, placed] of this.placed) {
      // A full scrollback drops its oldest line for every new one and the markers move up
      // with the text: a decoration kept under the same key would then stand on a line above.
      if (!wanted.has(key) || placed.marker.isDisposed || placed.marker.line !== wanted.get(key)!.y) {
        this.placed.delete(key);
        placed.decoration?.dispose();
        placed.marker.dispose();
      }
    }
    const buffer = this.term.buffer.active;
    const cursorAbs = buffer.baseY + buffer.cursorY;
    for (const [key, w] of wanted) {
      if (this.placed.has(key)) continue;
      const marker = this.term.registerMarker(w.y - cursorAbs);
      if (!marker) continue;
      const decoration = this.term.registerDecoration({
        marker,
        x: w.x,
        width: w.width,
        layer: w.layer,
        ...(w.background ? { backgroundColor: w.color } : { foregroundColor: w.color }),
      });
      this.placed.set(key, { marker, decoration });
      const gone = this.gone;
      if (gone) marker.onDispose(() => this.placed.get(key)?.marker === marker && gone());
    }
  }

  clear(): void {
    const all = [...this.placed.values()];
    this.placed.clear();
    for (const placed of all) {
      placed.decoration?.dispose();
      placed.marker.dispose();
    }
  }
}

export interface HighlightOptions {
  extraScanRows: number;
  maxDecorationsPerUpdate: number;
  maxLineLength: number;
  debounceMs: number;
  updateOnScroll: boolean;
  skipInAltScreen: boolean;
}

// A trailing delay that keeps one timer however often it is pushed back: the cursor moves
// with every line of a flood, and a timer cleared and set again for each costs the page's
// main thread more than the work it defers.
export class Deferred {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private due = 0;

  constructor(private readonly run: () => void) {}

  push(ms: number): void {
    this.due = Date.now() + ms;
    if (!this.timer) this.arm(ms);
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(ms: number): void {
    this.timer = setTimeout(() => {
      const left = this.due - Date.now();
      if (left > 0) return this.arm(left);
      this.timer = null;
      this.run();
    }, ms);
  }
}

export class PaneDecorations {
  private readonly keywords: DecorationSet;
  private readonly brackets: DecorationSet;
  private readonly cursorLine: DecorationSet;
  private rules: CompiledRule[] = [];
  private rainbow = false;
  private cursorColor: string | null = null;
  private readonly highlight = new Deferred(() => this.run());
  private readonly cursor = new Deferred(() => this.placeCursorLine());
  private pass = 0;
  private readonly subscriptions: Array<{ dispose(): void }> = [];
  private scrollSubscription: { dispose(): void } | null = null;

  /**
   * `isFlooded` tells whether the widget's drawing is held by a flood (it draws at an interval
   * then): the cursor's row then moves with every write, and a tint that followed it would
   * make the page lay out and draw between the held drawings, so it waits for the flood's end.
   */
  constructor(
    private readonly term: Terminal,
    private options: HighlightOptions,
    private readonly isTopGuarded: () => boolean,
    private readonly isFlooded: () => boolean = () => false,
  ) {
    this.keywords = new DecorationSet(term);
    this.brackets = new DecorationSet(term);
    this.cursorLine = new DecorationSet(term, () => this.scheduleCursor());
    this.subscriptions.push(term.onWriteParsed(() => this.schedule()));
    // The widget tells every line a flood scrolls: only a pass that follows the viewport
    // listens to that. The cursor's row moves by output (told once per parsed write), by
    // the cursor's own moves and by a resize; a scroll of the view leaves it where it is.
    const cursor = () => this.scheduleCursor();
    this.subscriptions.push(term.onCursorMove(cursor), term.onWriteParsed(cursor), term.onResize(cursor));
    this.followScroll();
  }

  private followScroll(): void {
    const wanted = this.options.updateOnScroll || this.rainbow;
    if (wanted && !this.scrollSubscription) this.scrollSubscription = this.term.onScroll(() => this.schedule());
    if (!wanted && this.scrollSubscription) {
      this.scrollSubscription.dispose();
      this.scrollSubscription = null;
    }
  }

  setRules(rules: HighlightRule[]): void {
    this.rules = compileRules(rules);
    this.schedule();
  }

  setRainbow(on: boolean): void {
    this.rainbow = on;
    this.followScroll();
    if (!on) this.brackets.clear();
    this.schedule();
  }

  setOptions(options: HighlightOptions): void {
    this.options = options;
    this.followScroll();
    this.schedule();
  }

  /** The cursor row's tint; null switches it off. */
  setCursorLine(color: string | null): void {
    this.cursorColor = color;
    this.scheduleCursor();
  }

  private schedule(): void {
    this.highlight.push(this.options.debounceMs);
  }

  private scheduleCursor(): void {
    if (this.isFlooded()) {
      // The tint goes at once (not left on a row the flood scrolls away) and each write of
      // the flood pushes its return further: it comes back once the flood is over.
      this.cursorLine.clear();
      this.cursor.push(FLOOD_DRAW_INTERVAL_MS);
      return;
    }
    this.cursor.push(16);
  }

  private placeCursorLine(): void {
    const wanted = new Map();
    const alt = this.term.buffer.active.type === 'alternate';
    if (this.cursorColor && !alt && !this.isFlooded()) {
      const b = this.term.buffer.active;
      // The key holds the colour and the width: a new theme or a resize replaces the tint.
      wanted.set(`c:${b.baseY + b.cursorY}:${this.cursorColor}:${this.term.cols}`, { y: b.baseY + b.cursorY, x: 0, width: this.term.cols, color: this.cursorColor, layer: 'bottom', background: true });
    }
    this.cursorLine.apply(wanted);
  }

  private rows(extra: number): [number, number] {
    const b = this.term.buffer.active;
    const top = Math.max(0, b.viewportY - extra);
    const bottom = Math.min(b.length - 1, b.viewportY + this.term.rows - 1 + extra);
    return [top, bottom];
  }

  private run(): void {
    const pass = ++this.pass;
    const alt = this.term.buffer.active.type === 'alternate';
    const o = this.options;
    if (this.rules.length === 0 || (alt && o.skipInAltScreen && !this.isTopGuarded()) || o.maxDecorationsPerUpdate === 0) this.keywords.clear();
    else {
      const wanted = new Map();
      const [top, bottom] = this.rows(o.extraScanRows);
      for (let y = top; y <= bottom && wanted.size < o.maxDecorationsPerUpdate; y++) {
        if (pass !== this.pass) return;
        const line = lineText(this.term, y);
        if (!line || !line.text.trim() || line.text.length > o.maxLineLength) continue;
        for (const m of matchLine(line.text, this.rules, o.maxDecorationsPerUpdate - wanted.size)) {
          const x = line.columns[m.start];
          const end = line.columns[Math.min(line.columns.length - 1, m.start + m.length)];
          if (x === undefined || end === undefined || end <= x) continue;
          wanted.set(`${y}:${x}:${end - x}:${m.ruleId}:${m.color}`, { y, x, width: end - x, color: m.color, layer: 'top' });
        }
      }
      this.keywords.apply(wanted);
    }
    if (this.rainbow && !alt) {
      const [top, bottom] = this.rows(100);
      const lines: Array<{ text: string; columns: number[] } | null> = [];
      for (let y = top; y <= bottom; y++) lines.push(lineText(this.term, y));
      const marks = rainbowBrackets(lines.map((l) => l?.text ?? ''));
      const wanted = new Map();
      for (const m of marks) {
        const x = lines[m.line]?.columns[m.start];
        if (x === undefined) continue;
        wanted.set(`${top + m.line}:${x}:${m.color}`, { y: top + m.line, x, width: 1, color: m.color, layer: 'top' });
      }
      this.brackets.apply(wanted);
    } else this.brackets.clear();
  }

  dispose(): void {
    this.highlight.cancel();
    this.cursor.cancel();
    this.pass++;
    for (const s of this.subscriptions) s.dispose();
    this.scrollSubscription?.dispose();
    this.scrollSubscription = null;
    this.keywords.clear();
    this.brackets.clear();
    this.cursorLine.clear();
  }
}

/** The cursor row's tint: the configured colour, else the background mixed toward white or black. */
export function cursorLineColor(configured: string | undefined, background: string, dark: boolean): string {
  if (configured) return configured;
  const m = /^#([0-9a-f]{6})$/i.exec(background);
  if (!m) return dark ? '#1F2937' : '#E5E7EB';
  const n = parseInt(m[1], 16);
  const mix = (c: number) => Math.round(dark ? c + (255 - c) * 0.08 : c * 0.94);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map(mix);
  return `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, '0').toUpperCase()}`;
}
