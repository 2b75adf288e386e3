// Font helpers of the settings pages: quoting a picked family, finding the family the
// browser really renders, loading the system's font list with a time limit, and preparing
// the terminal's fonts before a terminal renders with them.
import { invoke } from '../../lib/bridge';
import { warn } from '../../lib/logger';
import { SYMBOL_FONT, isGenericFamily, splitFontFamilies } from '../terminal/settings/terminalSettings';

export const DEFAULT_APP_FONT_STACK = 'Inter, Avenir, Helvetica, Arial, sans-serif';
export const FONT_LIST_TIMEOUT_MS = 5000;
export const FONT_PAGE = 50;

/** A family as CSS writes it: quoted (with \ and " escaped) when it needs quotes. */
export function quoteFamily(name: string): string {
  if (isGenericFamily(name) || !/[\s,"'\\]/.test(name)) return name;
  return `"${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/** "JetBrains Mono", "Inter" and the loaded families, once each, in locale order. */
export function fontCandidates(loaded: readonly string[]): string[] {
  const all = new Set<string>(['JetBrains Mono', 'Inter']);
  for (const f of loaded) if (typeof f === 'string' && f.trim()) all.add(f);
  return [...all].sort((a, b) => a.localeCompare(b));
}

export function filterFonts(candidates: readonly string[], search: string): string[] {
  const q = search.trim().toLowerCase();
  return q ? candidates.filter((f) => f.toLowerCase().includes(q)) : [...candidates];
}

/** `list_system_fonts` raced against five seconds; a result that is no list counts as empty. */
export async function loadSystemFonts(timeoutMs = FONT_LIST_TIMEOUT_MS): Promise<string[]> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('invoke timeout')), timeoutMs);
  });
  try {
    const list = await Promise.race([invoke<unknown>('list_system_fonts', {}), timeout]);
    return Array.isArray(list) ? list.filter((f): f is string => typeof f === 'string') : [];
  } finally {
    clearTimeout(timer);
  }
}

const SAMPLE = 'mmmmmmmmmmlliWW@#0123456789';
const BASES = ['monospace', 'serif', 'sans-serif'];

/**
 * The first family of the list the browser renders: a generic family is reported as its
 * name in parentheses; any other is measured against each generic family alone. Null when
 * nothing resolves (or no canvas is available).
 */
export function renderedFont(stack: string, canvas?: HTMLCanvasElement): string | null {
  const families = splitFontFamilies(stack);
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = (canvas ?? document.createElement('canvas')).getContext('2d');
  } catch {
    ctx = null;
  }
  for (const family of families) {
    if (isGenericFamily(family)) return `(${family})`;
    if (!ctx) continue;
    const quoted = quoteFamily(family);
    for (const base of BASES) {
      ctx.font = `72px ${base}`;
      const plain = ctx.measureText(SAMPLE).width;
      ctx.font = `72px ${quoted}, ${base}`;
      if (ctx.measureText(SAMPLE).width !== plain) return family;
    }
  }
  return null;
}

/** "normal" 400, "bold" 700, a number rounded and clamped to 100..900, else 400. */
export function fontWeightNumber(weight: unknown): number {
  if (weight === 'bold') return 700;
  const n = typeof weight === 'number' ? weight : typeof weight === 'string' && weight.trim() !== '' ? Number(weight) : NaN;
  if (!Number.isFinite(n)) return 400;
  return Math.min(900, Math.max(100, Math.round(n)));
}

/**
 * Asks the browser to load the terminal's stack in both weights and styles, so a terminal
 * measures its cells with the real font. (The system fonts of macOS are loaded beforehand
 * on that platform only; this build is not one.)
 */
export async function prepareTerminalFonts(stack: string, sizePx: number, weights: unknown[] = ['normal', 'bold']): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts?.load) return;
  const sample = 'MW\ue0b0';
  const jobs: Array<Promise<unknown>> = [];
  for (const w of weights) {
    for (const style of ['normal', 'italic']) {
      jobs.push(
        document.fonts.load(`${style} ${fontWeightNumber(w)} ${sizePx}px ${stack}`, sample).catch((error: unknown) => {
          warn('[terminal-fonts] Font load failed:', error);
        }),
      );
    }
  }
  await Promise.all(jobs);
}

export { SYMBOL_FONT };
