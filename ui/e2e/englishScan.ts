// The English interface shows no Chinese: a scan of what a screen puts on the page (visible
// text, and the titles, placeholders and labels a user meets) for Han characters. Every
// browser test that opens a screen in English can call it; a screen's own data (names the
// user or a server gave, the store's default group and tags) is left out by listing it.
//
//   await expectNoChinese(page, 'the file manager', { allow: ['报告 v2.txt'] });
//
// Areas that show a remote program's output or a file's contents (the terminal, the
// editor's text) are not the interface and are skipped; a screen may mark more such areas
// with the attribute data-user-text.
import { expect, type Page } from '@playwright/test';

/** What the local store creates as data, not as interface text. */
export const STORE_DATA: readonly string[] = ['默认分组', '开发', '测试', '生产'];

/** The language choice names each language in that language. */
export const LANGUAGE_NAMES: readonly string[] = ['简体中文', '中文'];

const SKIPPED = ['.xterm', '.cm-content', '.cm-gutters', '[data-user-text]'];

export interface ScanOptions {
  /** Data shown on the screen (file, host or tag names, server texts) that may hold Chinese. */
  allow?: ReadonlyArray<string | RegExp>;
  /** More areas to skip (CSS selectors). */
  skip?: readonly string[];
}

export interface ChineseFound {
  text: string;
  where: string;
}

/** The interface texts with Han characters now on the page, with where each sits. */
export async function chineseOnPage(page: Page, options: ScanOptions = {}): Promise<ChineseFound[]> {
  const found = await page.evaluate((skip) => {
    const han = /[\u4e00-\u9fff]/;
    const out: Array<{ text: string; where: string }> = [];
    const skipped = (el: Element | null) => !!el && skip.some((s) => el.closest(s));
    const path = (el: Element) => {
      const parts: string[] = [];
      for (let e: Element | null = el; e && parts.length < 4; e = e.parentElement) {
        const id = e.getAttribute('data-testid');
        parts.unshift(id ? `[data-testid=${id}]` : e.className && typeof e.className === 'string' ? `${e.tagName.toLowerCase()}.${e.className.split(' ')[0]}` : e.tagName.toLowerCase());
      }
      return parts.join(' > ');
    };
    const visible = (el: Element) => {
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none' && el.getClientRects().length > 0;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      const el = node.parentElement;
      if (!el || !han.test(text) || skipped(el) || !visible(el)) continue;
      out.push({ text: text.trim(), where: path(el) });
    }
    for (const el of Array.from(document.querySelectorAll('[title],[placeholder],[aria-label],[alt]'))) {
      if (skipped(el) || !visible(el)) continue;
      for (const attr of ['title', 'placeholder', 'aria-label', 'alt']) {
        const value = el.getAttribute(attr);
        if (value && han.test(value)) out.push({ text: value, where: `${path(el)} @${attr}` });
      }
    }
    // The options of a list box are read though only the chosen one shows.
    for (const option of Array.from(document.querySelectorAll('select option'))) {
      const select = option.closest('select');
      if (!select || skipped(select) || !visible(select)) continue;
      if (han.test(option.textContent ?? '')) out.push({ text: (option.textContent ?? '').trim(), where: `${path(select)} option` });
    }
    return out;
  }, [...SKIPPED, ...(options.skip ?? [])]);
  const allow = [...STORE_DATA, ...LANGUAGE_NAMES, ...(options.allow ?? [])];
  const strip = (text: string) =>
    allow.reduce<string>((t, a) => (typeof a === 'string' ? t.split(a).join('') : t.replace(new RegExp(a.source, a.flags.includes('g') ? a.flags : `${a.flags}g`), '')), text);
  return found.filter((f) => /[\u4e00-\u9fff]/.test(strip(f.text)));
}

/**
 * Fails, listing each text and where it is, when the screen shows Chinese in English. With
 * ENGLISH_SCAN_LIST=1 in the environment it only prints them (to gather a screen's texts).
 */
export async function expectNoChinese(page: Page, screen: string, options: ScanOptions = {}): Promise<void> {
  const found = await chineseOnPage(page, options);
  if (process.env.ENGLISH_SCAN_LIST) {
    for (const f of found) console.log(`[${screen}] ${f.text}  ←  ${f.where}`);
    return;
  }
  expect(found.map((f) => `${f.text}  ←  ${f.where}`), `Chinese on ${screen} in the English interface`).toEqual([]);
}
