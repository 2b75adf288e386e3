// Every text key the page's code names exists in both interface languages, and no English
// text holds Chinese. The keys are read from the sources (calls of t(...) with a literal
// key); a key built at run time is not seen here (the browser tests' scan of the English
// screens covers what those show).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import i18n from '.';
import { twinOf } from './twins';
import { TWIN_TABLES } from './twinTables';

// Every feature's own text table joins the library when its module loads (after the
// library itself: loaded in beforeAll).
const tables = import.meta.glob(['../features/**/texts.ts', '../features/**/*Texts.ts']);

beforeAll(async () => {
  for (const load of Object.values(tables)) {
    const module = (await load()) as Record<string, unknown>;
    for (const [name, value] of Object.entries(module)) {
      // Tables registered by a function of their module (the tunnel screens' texts).
      if (typeof value === 'function' && /^register/.test(name) && value.length === 0) (value as () => void)();
    }
  }
});

const SRC = resolve(__dirname, '..');
const HAN = /[\u4e00-\u9fff]/;

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|tsx)$/.test(name) && !/\.test\.|\.property\./.test(name)) out.push(path);
  }
  return out;
}

interface Use {
  file: string;
  /** The text given in the call for when the key is missing, if any. */
  fallback?: string;
}

/** key -> where the code names it: t('a.b'), i18n.t("a.b", 'text'), tr('a.b'), … */
function usedKeys(): Map<string, Use> {
  const keys = new Map<string, Use>();
  const call = /(?<![\w$.])(?:i18n\.t|t|tr)\(\s*(['"])([A-Za-z][\w-]*(?:\.[\w-]+)*)\1\s*(?:,\s*(['"])((?:\\.|(?!\3).)*)\3)?/g;
  // A file's own `t` that prefixes every key: const t = (key: string) => i18n.t(`a.b.${key}`).
  const prefixed = /const t = \(key: string\) => i18n\.t\(`([\w.]+)\.\$\{key\}`\)/;
  for (const file of sources(SRC)) {
    const text = readFileSync(file, 'utf8');
    const prefix = prefixed.exec(text)?.[1];
    for (const match of text.matchAll(call)) {
      let key = match[2];
      if (prefix && !match[0].startsWith('i18n.t')) key = `${prefix}.${key}`;
      if (!key.includes('.')) continue;
      const use = keys.get(key) ?? { file: relative(SRC, file) };
      if (match[4] !== undefined && use.fallback === undefined) use.fallback = match[4];
      keys.set(key, use);
    }
  }
  return keys;
}

function leaves(tree: unknown, prefix = '', out = new Map<string, string>()): Map<string, string> {
  if (typeof tree === 'string') out.set(prefix, tree);
  else if (tree && typeof tree === 'object') {
    for (const [k, v] of Object.entries(tree)) leaves(v, prefix ? `${prefix}.${k}` : k, out);
  }
  return out;
}

describe('the text tables', () => {
  const keys = usedKeys();

  it('finds the keys the code uses', () => {
    expect(keys.size).toBeGreaterThan(500);
  });

  // A key may be missing from a table when its call gives that language's text itself (the
  // Chinese text as the call's default, the way most screens name their keys).
  it.each([
    ['en-US', (text: string) => !HAN.test(text)],
    ['zh-CN', (text: string) => HAN.test(text)],
  ] as const)('%s has every key the code uses', (language, inLanguage) => {
    const table = leaves(i18n.getResourceBundle(language, 'translation'));
    const missing = [...keys]
      .filter(([key, use]) => !table.has(key) && !table.has(`${key}_one`) && !(use.fallback !== undefined && inLanguage(use.fallback)))
      .map(([key, use]) => `${key} (${use.file})`);
    expect(missing).toEqual([]);
  });

  it('English texts hold no Chinese', () => {
    const chinese = [...leaves(i18n.getResourceBundle('en-US', 'translation'))].filter(([, text]) => HAN.test(text)).map(([key, text]) => `${key}: ${text}`);
    expect(chinese).toEqual([]);
  });

  // Texts a screen states in Chinese where it uses them (see twins.ts).
  it('every Chinese text given to tw() has its English twin', () => {
    const call = /(?<![\w$.])tw\(\s*'((?:\\.|[^'\\])*)'/g;
    const missing: string[] = [];
    for (const file of sources(SRC)) {
      for (const match of readFileSync(file, 'utf8').matchAll(call)) {
        const text = match[1].replace(/\\n/g, '\n').replace(/\\(.)/g, '$1');
        if (twinOf(text) === undefined) missing.push(`${text} (${relative(SRC, file)})`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('English twins hold no Chinese and keep the values of their Chinese text', () => {
    const wrong: string[] = [];
    const names = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort().join(',');
    for (const table of TWIN_TABLES) {
      for (const [zh, en] of Object.entries(table)) {
        if (HAN.test(en) || names(zh) !== names(en)) wrong.push(`${zh} -> ${en}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
