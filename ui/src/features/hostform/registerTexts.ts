// Feature texts live beside their features and join the shared i18next instance here,
// without touching the frame's language tables (existing keys there win).
import i18n from 'i18next';

/** key -> [en-US, zh-CN] */
export type TextTable = Record<string, [string, string]>;

function nest(table: TextTable, index: 0 | 1): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, texts] of Object.entries(table)) {
    const parts = key.split('.');
    let node = out;
    for (const part of parts.slice(0, -1)) {
      node[part] = (node[part] as Record<string, unknown>) ?? {};
      node = node[part] as Record<string, unknown>;
    }
    node[parts[parts.length - 1]] = texts[index];
  }
  return out;
}

export function registerTexts(table: TextTable): void {
  i18n.addResourceBundle('en-US', 'translation', nest(table, 0), true, false);
  i18n.addResourceBundle('zh-CN', 'translation', nest(table, 1), true, false);
}
