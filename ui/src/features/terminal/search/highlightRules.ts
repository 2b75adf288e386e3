// Keyword highlight rules: the presets, the stored list and its merge with them, and the
// per-line matching the pane's highlighter draws from. Also the rainbow-bracket colours.

export const RULES_KEY = 'terminal-highlight-rules';
export const RAINBOW_KEY = 'terminal-rainbow-brackets-enabled';

export interface HighlightRule {
  id: string;
  name: string;
  pattern: string;
  color: string;
  enabled: boolean;
  isPreset: boolean;
}

const PRESETS: Array<[string, string, string]> = [
  ['URL/URI', '#3b82f6', "(https?|ftp|file):\\/\\/[-A-Za-z0-9+&@#/%?=~_|!:,.;]*[-A-Za-z0-9+&@#/%=~_|]"],
  ['IPv4', '#22c55e', '\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b'],
  ['IPv6', '#14b8a6', '(?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}|(?:[0-9a-fA-F]{1,4}:){1,7}:|(?:[0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}'],
  ['Email', '#8b5cf6', '[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}'],
  ['ISO Date (YYYY-MM-DD)', '#f97316', '\\b\\d{4}[-/](?:0[1-9]|1[0-2])[-/](?:0[1-9]|[12]\\d|3[01])\\b'],
  [
    'Unix Date (Mon Jan 01)',
    '#eab308',
    '(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\s+(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\s+(?:[0-2]?\\d|3[01])\\s+(?:[01]?\\d|2[0-3]):[0-5]\\d:[0-5]\\d\\s+\\d{4}',
  ],
  ['Time (HH:MM:SS)', '#06b6d4', '\\b(?:[01]?\\d|2[0-3]):[0-5]\\d(?::[0-5]\\d)?(?:\\.\\d+)?\\b'],
  ['Syslog Date', '#ec4899', '(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\s+(?:[0-2]?\\d|3[01])\\s+(?:[01]?\\d|2[0-3]):[0-5]\\d:[0-5]\\d'],
  ['UUID', '#f43f5e', '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}'],
  ['Error/Failed', '#ef4444', '\\b(?:error|failed|failure|exception|fatal|critical)\\b'],
  ['Warning', '#eab308', '\\b(?:warning|warn|caution)\\b'],
  ['Info', '#0ea5e9', '\\binfo(?:rmation)?\\b'],
  ['Debug/Trace', '#94a3b8', '\\b(?:debug|trace|verbose)\\b'],
  ['Success/OK', '#22c55e', '\\b(?:success|succeeded|ok|passed|done|complete|completed)\\b'],
  ['Number', '#06b6d4', '\\b\\d+(?:\\.\\d+)?\\b'],
  [
    'File Path',
    '#8b5cf6',
    '(?<![\\w.@+-])(?!(?:\\d+(?:\\.\\d+)?[KMGTPE](?:i?B|i))\\/)(?:(?:~|\\.{1,2}|[A-Za-z0-9_][\\w.@+-]*)?\\/(?:[\\w.@+~-]+\\/)*[\\w.@+~-]+\\/?|[A-Za-z]:\\\\(?:[\\w.@+ -]+\\\\)*[\\w.@+ -]*)',
  ],
  ['Memory Size', '#a855f7', '\\b\\d+(?:\\.\\d+)?\\s*[KMGTPE](?:i?B|i)(?:(?:\\s*\\/\\s*)\\d+(?:\\.\\d+)?\\s*[KMGTPE](?:i?B|i))?\\b'],
  ['Table Separators', '#64748b', '(?:\\+[-=]+)+(?:\\+)?|[-=]{3,}|[|│┃]|[┌┬┐├┼┤└┴┘─━]{2,}'],
  ['MAC Address', '#14b8a6', '(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}'],
];

export const PALETTE = [
  '#ef4444', '#f97316', '#f59e0b', '#eab308', '#84cc16', '#22c55e', '#10b981', '#14b8a6', '#06b6d4',
  '#0ea5e9', '#3b82f6', '#6366f1', '#8b5cf6', '#a855f7', '#d946ef', '#ec4899', '#f43f5e', '#94a3b8',
];

export const RAINBOW_COLORS = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#8b5cf6'];

export function presetId(name: string): string {
  return `preset-${name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')}`;
}

export function presetRules(): HighlightRule[] {
  return PRESETS.map(([name, color, pattern]) => ({ id: presetId(name), name, pattern, color, enabled: true, isPreset: true }));
}

const MAX_STORED_RULES = 500;
const MAX_PATTERN = 2_000;

/**
 * The stored list merged with the presets: each preset keeps a stored twin's id and enabled
 * flag but takes the current name, pattern and colour; custom rules follow in stored order.
 * A list where nothing is enabled gets the URL/URI and IPv4 presets switched on.
 */
export function mergeRules(stored: unknown): HighlightRule[] {
  const presets = presetRules();
  if (!Array.isArray(stored)) return presets;
  const valid = stored
    .slice(0, MAX_STORED_RULES)
    .filter((r): r is HighlightRule => !!r && typeof r === 'object' && typeof r.name === 'string' && typeof r.pattern === 'string')
    .map((r) => ({
      id: typeof r.id === 'string' && r.id ? r.id : `custom-${Date.now()}`,
      name: r.name.slice(0, 200),
      pattern: r.pattern.slice(0, MAX_PATTERN),
      color: typeof r.color === 'string' ? r.color : PALETTE[0],
      enabled: r.enabled !== false,
      isPreset: r.isPreset === true,
    }));
  const merged = presets.map((preset) => {
    const twin = valid.find((r) => r.isPreset && r.name === preset.name);
    return twin ? { ...preset, id: twin.id, enabled: twin.enabled } : preset;
  });
  const custom = valid.filter((r) => !r.isPreset);
  const out = [...merged, ...custom];
  if (out.length > 0 && !out.some((r) => r.enabled)) {
    for (const rule of out) if (rule.isPreset && (rule.name === 'URL/URI' || rule.name === 'IPv4')) rule.enabled = true;
  }
  return out;
}

export function loadRules(storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeStorage()): HighlightRule[] {
  let stored: unknown;
  try {
    stored = JSON.parse(storage?.getItem(RULES_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const rules = mergeRules(stored);
  try {
    storage?.setItem(RULES_KEY, JSON.stringify(rules));
  } catch {
    // The rules in use stay.
  }
  return rules;
}

export function saveRules(rules: HighlightRule[], storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
  try {
    storage?.setItem(RULES_KEY, JSON.stringify(rules));
  } catch {
    // ignored
  }
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The compile error of a pattern, or null when it compiles (an empty pattern has none). */
export function patternError(pattern: string): string | null {
  if (!pattern) return null;
  try {
    new RegExp(pattern, 'gi');
    return null;
  } catch (error) {
    return (error as Error).message;
  }
}

export interface CompiledRule {
  id: string;
  color: string;
  regex: RegExp;
}

/** "#abc" → "#AABBCC"; other forms upper-cased. */
export function normalizeColor(color: string): string {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(color);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toUpperCase();
  return color.toUpperCase();
}

export function compileRules(rules: HighlightRule[]): CompiledRule[] {
  const out: CompiledRule[] = [];
  for (const rule of rules) {
    if (!rule.enabled || !rule.pattern) continue;
    try {
      out.push({ id: rule.id, color: normalizeColor(rule.color), regex: new RegExp(rule.pattern, 'gi') });
    } catch {
      // A pattern that does not compile is never applied.
    }
  }
  return out;
}

export interface LineMatch {
  ruleId: string;
  color: string;
  start: number;
  length: number;
}

/** Matches of every rule in one line (string offsets), skipping empty matches; at most `limit`. */
export function matchLine(text: string, rules: CompiledRule[], limit: number): LineMatch[] {
  const out: LineMatch[] = [];
  for (const rule of rules) {
    rule.regex.lastIndex = 0;
    let m: RegExpExecArray | null;
    while ((m = rule.regex.exec(text)) !== null && out.length < limit) {
      if (m[0].length === 0) {
        rule.regex.lastIndex++;
        continue;
      }
      out.push({ ruleId: rule.id, color: rule.color, start: m.index, length: m[0].length });
    }
    if (out.length >= limit) break;
  }
  return out;
}

export interface BracketMark {
  line: number;
  start: number;
  color: string;
}

/** Colours for nested brackets over a list of lines (depth carried across lines). */
export function rainbowBrackets(lines: string[], maxLineLength = 2_000, limit = 2_000): BracketMark[] {
  const marks: BracketMark[] = [];
  let depth = 0;
  for (let l = 0; l < lines.length && marks.length < limit; l++) {
    const text = lines[l];
    if (text.length > maxLineLength) continue;
    for (let i = 0; i < text.length && marks.length < limit; i++) {
      const ch = text[i];
      if (ch === '(' || ch === '[' || ch === '{') {
        marks.push({ line: l, start: i, color: RAINBOW_COLORS[depth % 6] });
        depth++;
      } else if (ch === ')' || ch === ']' || ch === '}') {
        depth = Math.max(0, depth - 1);
        marks.push({ line: l, start: i, color: RAINBOW_COLORS[depth % 6] });
      }
    }
  }
  return marks;
}
