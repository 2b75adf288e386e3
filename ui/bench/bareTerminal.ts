// The bare widget of the terminal bench (bareTerminalEntry.ts) as one script and its style
// sheet, opened in a page of its own.
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';
import { build } from 'vite';

const ENTRY = fileURLToPath(new URL('./bareTerminalEntry.ts', import.meta.url));

export interface BarePage {
  code: string;
  css: string;
}

export async function bundleBare(): Promise<BarePage> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    // Everything inline (the fonts too): the page has no server behind it.
    build: { write: false, minify: false, cssCodeSplit: false, assetsInlineLimit: Number.MAX_SAFE_INTEGER, lib: { entry: ENTRY, formats: ['iife'], name: 'bareTerminal', fileName: 'bare-terminal' } },
  });
  const outputs = ((Array.isArray(out) ? out : [out]) as { output: { type: string; fileName: string; code?: string; source?: string | Uint8Array }[] }[]).flatMap((o) => o.output);
  const code = outputs.find((o) => o.type === 'chunk')?.code;
  const css = outputs.find((o) => o.type === 'asset' && o.fileName.endsWith('.css'))?.source;
  if (!code || !css) throw new Error('the bare terminal page did not bundle');
  return { code, css: typeof css === 'string' ? css : new TextDecoder().decode(css) };
}

/** Empties `page` and loads the bare widget's script into it. */
export async function loadBare(page: Page, bare: BarePage) {
  await page.setContent('<!doctype html><body style="margin:0"></body>');
  await page.addStyleTag({ content: bare.css });
  await page.addScriptTag({ content: bare.code });
}

type Run = (width: number, height: number, renderer: string, ms: number, options: string[]) => Promise<{ mchars: number; cols: number; rows: number }>;

/**
 * A bare xterm.js of `width` x `height` and `renderer` with the pane's `options` (none: a
 * plain widget), fed the flood's lines by its write callback for `ms`: characters parsed per
 * second. The page is emptied for it, unless `inPlace` (the script is there already).
 */
export async function bareXterm(page: Page, bare: BarePage, width: number, height: number, renderer: string, ms: number, options: string[] = [], inPlace = false) {
  if (!inPlace) await loadBare(page, bare);
  return page.evaluate(
    ([w, h, kind, duration, names]) => (window as unknown as { __bareTerminal: { run: Run } }).__bareTerminal.run(w, h, kind, duration, names),
    [width, height, renderer, ms, options] as const,
  );
}
