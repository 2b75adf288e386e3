// Texts whose Chinese form is the key. Many screens state their Chinese text where it is
// used (it is the text the Parts give, byte for byte); its English twin sits in a table of
// the feature, keyed by that Chinese text:
//
//   (features/x/twins.ts)  export const X_TWINS = { '已复制 {{count}} 项': 'Copied {{count}} item(s)' };
//   (i18n/twinTables.ts)   lists X_TWINS
//   toast.show(tw('已复制 {{count}} 项', { count: 3 }));
//
// Values are written {{name}} in both forms. The Chinese interface shows the text as given;
// the English one its twin (a text without a twin shows as given: the tables' test catches it).

import i18next from 'i18next';
import { TWIN_TABLES } from './twinTables';

const english = new Map<string, string>();
for (const table of TWIN_TABLES) registerTwins(table);

/** Adds a feature's twins: Chinese text -> English text. */
export function registerTwins(table: Record<string, string>): void {
  for (const [zh, en] of Object.entries(table)) english.set(zh, en);
}

/** The English twin of a Chinese text, when a table has one. */
export function twinOf(zh: string): string | undefined {
  return english.get(zh);
}

function fill(text: string, values?: Record<string, unknown>): string {
  if (!values) return text;
  return text.replace(/\{\{\s*(\w+)\s*\}\}/g, (all, name: string) => (name in values ? String(values[name]) : all));
}

/** The text in the interface's language. */
export function tw(zh: string, values?: Record<string, unknown>): string {
  // The library's language (not this folder's index, which would start the library again).
  const text = i18next.language === 'en-US' ? (english.get(zh) ?? zh) : zh;
  return fill(text, values);
}
