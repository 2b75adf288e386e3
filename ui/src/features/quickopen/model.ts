// Quick open: the index of everything the user can go to, the fuzzy match score, the ranking
// with priorities and recent choices, and the list shown for an empty query.
import type { Note, NoteGroup, Snippet, SnippetGroup } from '../../models/records';
import type { Screen } from '../shell/screens';
import { readStorage, writeStorage } from '../../store/util';

export type EntryType = 'action' | 'host' | 'snippet' | 'settings';
export type Section = 'navigate' | 'openTabs' | 'hosts' | 'snippets' | 'notes' | 'settings' | 'recent';

export interface EntryPayload {
  screen?: Screen;
  sqlAction?: 'history' | 'new-connection';
  tabId?: string;
  host?: QuickOpenHost;
  snippetId?: string;
  snippetGroupId?: string;
  noteId?: string;
  noteGroupId?: string | null;
  settingsTab?: string;
  terminalSection?: string;
}

export interface QuickOpenEntry {
  id: string;
  type: EntryType;
  section: Section;
  title: string;
  subtitle: string;
  badge: string;
  keywords: string[];
  priority: number;
  payload: EntryPayload;
  /** Normalised texts, made once when the index is built. */
  match: { title: string; subtitle: string; keywords: string[] };
  /** The title's place in locale order among all entries (for ties). */
  titleRank: number;
}

export interface QuickOpenHost {
  id: string;
  name?: string;
  ip?: string;
  port?: number;
  username?: string;
  group?: string;
  tags?: string[];
  protocol?: string;
  lastConnectTimestamp?: number | null;
}

export interface TerminalTabInfo {
  id: string;
  title?: string;
  active?: boolean;
  kind?: string;
  displayName?: string;
  hostId?: string;
  host?: string;
  port?: number;
  username?: string;
}

export type Translate = (key: string, fallback: string) => string;

export interface IndexSources {
  t: Translate;
  enableSqlManager: boolean;
  enableDockerManager: boolean;
  tabs: readonly TerminalTabInfo[];
  activeTabId?: string | null;
  hosts: readonly QuickOpenHost[];
  snippets: readonly Snippet[];
  snippetGroups: readonly SnippetGroup[];
  notes: readonly Note[];
  noteGroups: readonly NoteGroup[];
  /** The settings pages and single settings (label already translated). */
  settingsPages: ReadonlyArray<{ tab: string; title: string; keywords: string[] }>;
  settingsItems: ReadonlyArray<{ id: string; tab: string; label: string; keywords: string[]; terminalSection?: string }>;
}

export const RECENT_KEY = 'calvex_quick_open_recent_v2';
const collator = new Intl.Collator();
export const RECENT_LIMIT = 8;
export const RESULT_LIMIT = 80;

/** Lower case, runs of white space as one blank, trimmed. */
export function normalize(text: unknown): string {
  return typeof text === 'string' ? text.toLowerCase().replace(/\s+/g, ' ').trim() : '';
}

/** The match score of a normalised query against a normalised text. */
export function matchScore(q: string, a: string): number {
  if (q === '') return 1;
  if (a === '') return 0;
  if (a === q) return 1800;
  if (a.startsWith(q)) return 1300 + 4 * q.length;
  if (a.includes(q)) return 800 + (120 * q.length) / Math.max(a.length, 1);
  let p = -1;
  let s = 0;
  let r = 0;
  for (let i = 0; i < q.length; i += 1) {
    const found = a.indexOf(q[i], p + 1);
    if (found < 0) return 0;
    const gap = found - p - 1;
    r = gap === 0 ? r + 1 : 0;
    s += Math.max(8, 110 - 10 * gap) + 18 * r;
    p = found;
  }
  return s;
}

export function hostAddress(user: unknown, address: unknown, port: unknown, protocol?: unknown): string {
  const u = typeof user === 'string' && user ? `${user}@` : '';
  const a = typeof address === 'string' ? address : '';
  const withPort = protocol !== 'SERIAL' && port !== undefined && port !== null && port !== '' && port !== 0;
  return `${u}${a}${withPort ? `:${port}` : ''}`;
}

const join = (...parts: Array<string | undefined>) => parts.filter((p) => p && p.trim()).join('  ');
const texts = (...values: unknown[]) => values.filter((v): v is string => typeof v === 'string' && v.trim() !== '');

function entry(fields: Omit<QuickOpenEntry, 'match' | 'titleRank'>): QuickOpenEntry {
  const keywords = texts(...fields.keywords);
  const title = normalize(fields.title);
  // A keyword equal to the title never beats the title (0.9 of the same score): left out,
  // and each other keyword scored once.
  const matchKeywords = [...new Set(keywords.map(normalize))].filter((k) => k !== title);
  return { ...fields, keywords, match: { title, subtitle: normalize(fields.subtitle), keywords: matchKeywords }, titleRank: 0 };
}

const SCREEN_ENTRIES: Array<{ key: string; screen: Screen; keywords: string[] }> = [
  { key: 'hosts', screen: 'HOSTS', keywords: ['host', 'hosts', 'server', 'ssh', 'machine', 'mainframe', 'zhuji'] },
  { key: 'terminal', screen: 'TERMINAL', keywords: ['terminal', 'shell', 'console', 'ssh', 'term'] },
  { key: 'snippets', screen: 'SNIPPETS', keywords: ['snippet', 'snippets', 'command', 'commands', 'code'] },
  { key: 'sql', screen: 'SQL_MANAGER', keywords: ['sql', 'database', 'db', 'sqlite', 'mysql', 'postgres'] },
  { key: 'docker', screen: 'DOCKER', keywords: ['docker', 'container', 'containers', 'image', 'images', 'compose'] },
  { key: 'notes', screen: 'NOTES', keywords: ['note', 'notes', 'notebook', 'markdown'] },
  { key: 'ai', screen: 'AI_ASSISTANT', keywords: ['ai', 'assistant', 'chat', 'agent'] },
  { key: 'settings', screen: 'SETTINGS', keywords: ['setting', 'settings', 'preferences', 'config'] },
];

const SCREEN_TITLES: Record<string, [string, string, string, string]> = {
  // go-to key, default, name key, default
  hosts: ['app.quickOpen.actions.gotoHosts', 'Go to Hosts', 'app.nav.hosts', 'Hosts'],
  terminal: ['app.quickOpen.actions.gotoTerminal', 'Go to Terminal', 'app.nav.terminal', 'Terminal'],
  snippets: ['app.quickOpen.actions.gotoSnippets', 'Go to Snippets', 'app.nav.snippets', 'Snippets'],
  sql: ['app.quickOpen.actions.gotoSql', 'Go to SQL Manager', 'app.nav.sqlManager', 'SQL Manager'],
  docker: ['app.quickOpen.actions.gotoDocker', 'Go to Docker', 'app.nav.docker', 'Docker'],
  settings: ['app.quickOpen.actions.gotoSettings', 'Go to Settings', 'app.nav.settings', 'Settings'],
};

export function buildIndex(src: IndexSources): QuickOpenEntry[] {
  const { t } = src;
  const out: QuickOpenEntry[] = [];
  const go = t('app.quickOpen.badges.go', 'Go');

  for (const s of SCREEN_ENTRIES) {
    if (s.screen === 'SQL_MANAGER' && !src.enableSqlManager) continue;
    if (s.screen === 'DOCKER' && !src.enableDockerManager) continue;
    let title: string;
    let subtitle: string;
    if (s.key === 'notes') {
      title = t('app.nav.notes', 'Notes');
      subtitle = t('app.quickOpen.actionHint', 'Navigate');
    } else if (s.key === 'ai') {
      title = t('app.nav.aiAssistant', 'AI Assistant');
      subtitle = t('app.quickOpen.actionHint', 'Navigate');
    } else {
      const [goKey, goText, nameKey, nameText] = SCREEN_TITLES[s.key];
      title = t(goKey, goText);
      subtitle = t(nameKey, nameText);
    }
    out.push(entry({ id: `action:${s.key}`, type: 'action', section: 'navigate', title, subtitle, badge: go, keywords: s.keywords, priority: 110, payload: { screen: s.screen } }));
  }

  if (src.enableSqlManager) {
    const sqlName = t('app.nav.sqlManager', 'SQL Manager');
    out.push(
      entry({
        id: 'action:sql-history',
        type: 'action',
        section: 'navigate',
        title: t('app.quickOpen.actions.sqlHistory', 'SQL Query History'),
        subtitle: sqlName,
        badge: go,
        keywords: ['sql history', 'query history', 'database history', 'sql', 'history', '查询历史', 'SQL历史'],
        priority: 104,
        payload: { screen: 'SQL_MANAGER', sqlAction: 'history' },
      }),
      entry({
        id: 'action:sql-new-connection',
        type: 'action',
        section: 'navigate',
        title: t('app.quickOpen.actions.sqlNewConnection', 'New SQL Connection'),
        subtitle: sqlName,
        badge: go,
        keywords: ['sql connection', 'new database', 'mysql', 'postgres', 'sqlite', '新建连接', '数据库连接'],
        priority: 104,
        payload: { screen: 'SQL_MANAGER', sqlAction: 'new-connection' },
      }),
    );
  }

  for (const tab of src.tabs) {
    const active = tab.id === src.activeTabId || tab.active === true;
    const address = tab.host ? hostAddress(tab.username, tab.host, tab.port) : '';
    out.push(
      entry({
        id: `terminal-tab:${tab.id}`,
        type: 'action',
        section: 'openTabs',
        title: tab.title || tab.displayName || t('app.quickOpen.terminalTab.untitled', 'Terminal tab'),
        subtitle: join(tab.kind, address),
        badge: active ? t('app.quickOpen.badges.active', 'Active') : t('app.quickOpen.badges.tab', 'Tab'),
        keywords: [tab.title, tab.displayName, tab.kind, tab.host, tab.username, address].filter((v): v is string => typeof v === 'string'),
        priority: active ? 125 : 90,
        payload: { tabId: tab.id },
      }),
    );
  }

  for (const h of src.hosts) {
    const address = hostAddress(h.username, h.ip, h.port, h.protocol);
    const tags = Array.isArray(h.tags) ? h.tags.filter((x) => typeof x === 'string' && x) : [];
    const title = h.name || address || t('app.quickOpen.untitled', '(untitled)');
    out.push(
      entry({
        id: `host:${h.id}`,
        type: 'host',
        section: 'hosts',
        title,
        subtitle: join(address, h.group, tags.length ? `#${tags.join(' ')}` : ''),
        badge: h.protocol || 'SSH',
        keywords: [title, h.name, h.ip, h.username, h.group, h.protocol, ...tags, address].filter((v): v is string => typeof v === 'string'),
        priority: 80 + Math.min(40, Math.floor((Number(h.lastConnectTimestamp) || 0) / 1e11)),
        payload: { host: h },
      }),
    );
  }

  const snippetGroupName = new Map(src.snippetGroups.map((g) => [g.id, g.name]));
  for (const s of src.snippets) {
    const group = snippetGroupName.get(s.groupId) ?? '';
    const firstLine = (s.content ?? '').split('\n')[0].slice(0, 120);
    out.push(
      entry({
        id: `snippet:${s.id}`,
        type: 'snippet',
        section: 'snippets',
        title: s.name || t('app.quickOpen.untitled', '(untitled)'),
        subtitle: join(group, s.content ? firstLine : s.description),
        badge: t('app.quickOpen.badges.snippet', 'Snippet'),
        keywords: [s.name, s.description, s.content, group, ...(s.tags ?? [])],
        priority: 50,
        payload: { snippetId: s.id, snippetGroupId: s.groupId },
      }),
    );
  }
  for (const g of src.snippetGroups) {
    out.push(
      entry({
        id: `snippet-group:${g.id}`,
        type: 'action',
        section: 'snippets',
        title: g.name,
        subtitle: t('app.quickOpen.groupHint.snippet', 'Snippet group'),
        badge: t('app.quickOpen.badges.group', 'Group'),
        keywords: [g.name, 'snippet group', 'command group'],
        priority: 44,
        payload: { screen: 'SNIPPETS', snippetGroupId: g.id },
      }),
    );
  }

  const noteGroupName = new Map(src.noteGroups.map((g) => [g.id, g.name]));
  for (const n of src.notes) {
    const group = noteGroupName.get(n.groupId) ?? '';
    out.push(
      entry({
        id: `note:${n.id}`,
        type: 'action',
        section: 'notes',
        title: n.title || t('app.quickOpen.untitled', '(untitled)'),
        subtitle: join(group, (n.plainText ?? '').slice(0, 120)),
        badge: n.type === 1 ? 'MD' : t('app.quickOpen.badges.note', 'Note'),
        keywords: [n.title, n.plainText, group, ...(n.tags ?? [])],
        priority: 54,
        payload: { screen: 'NOTES', noteId: n.id, noteGroupId: n.groupId === 'default' ? null : n.groupId },
      }),
    );
  }
  for (const g of src.noteGroups) {
    if (g.id === 'default') continue;
    out.push(
      entry({
        id: `note-group:${g.id}`,
        type: 'action',
        section: 'notes',
        title: g.name,
        subtitle: t('app.quickOpen.groupHint.note', 'Note group'),
        badge: t('app.quickOpen.badges.group', 'Group'),
        keywords: [g.name, 'note group', 'folder'],
        priority: 42,
        payload: { screen: 'NOTES', noteGroupId: g.id },
      }),
    );
  }

  const settingsBadge = t('app.quickOpen.badges.settings', 'Settings');
  for (const p of src.settingsPages) {
    out.push(
      entry({
        id: `settings:${p.tab}`,
        type: 'settings',
        section: 'settings',
        title: p.title,
        subtitle: t('app.quickOpen.settingsHint', 'Settings'),
        badge: settingsBadge,
        keywords: [p.title, ...p.keywords],
        priority: 30,
        payload: { settingsTab: p.tab },
      }),
    );
  }
  for (const item of src.settingsItems) {
    out.push(
      entry({
        id: `settings-item:${item.id}`,
        type: 'settings',
        section: 'settings',
        title: item.label,
        subtitle: t('app.quickOpen.settingsItemHint', 'Settings item'),
        badge: settingsBadge,
        keywords: [item.label, ...item.keywords],
        priority: 36,
        payload: { settingsTab: item.tab, terminalSection: item.terminalSection },
      }),
    );
  }
  const byTitle = out.map((_e, i) => i).sort((a, b) => collator.compare(out[a].title, out[b].title));
  byTitle.forEach((at, rank) => (out[at].titleRank = rank));
  return out;
}

/** The entry's score for a normalised, non-empty query; 0 or less hides it. */
export function scoreEntry(e: QuickOpenEntry, q: string, recent: readonly string[]): number {
  let best = matchScore(q, e.match.title);
  const sub = 0.72 * matchScore(q, e.match.subtitle);
  if (sub > best) best = sub;
  let kw = 0;
  for (const k of e.match.keywords) {
    const s = matchScore(q, k);
    if (s > kw) kw = s;
  }
  if (0.9 * kw > best) best = 0.9 * kw;
  if (best <= 0) return 0;
  const i = recent.indexOf(e.id);
  const recency = i >= 0 ? Math.max(0, 220 - 24 * i) : 0;
  return best + e.priority + recency;
}

export interface ResultRow {
  entry: QuickOpenEntry;
  section: Section;
}

export function rankEntries(index: readonly QuickOpenEntry[], query: string, recent: readonly string[]): ResultRow[] {
  const q = normalize(query);
  if (q) {
    const scored: Array<{ e: QuickOpenEntry; s: number }> = [];
    for (const e of index) {
      const s = scoreEntry(e, q, recent);
      if (s > 0) scored.push({ e, s });
    }
    scored.sort((a, b) => b.s - a.s || a.e.titleRank - b.e.titleRank);
    return scored.slice(0, RESULT_LIMIT).map(({ e }) => ({ entry: e, section: e.section }));
  }
  const byId = new Map(index.map((e) => [e.id, e]));
  const rows: ResultRow[] = [];
  const seen = new Set<string>();
  const add = (e: QuickOpenEntry, section: Section) => {
    if (seen.has(e.id)) return;
    seen.add(e.id);
    rows.push({ entry: e, section });
  };
  let recentShown = 0;
  for (const id of recent) {
    const e = byId.get(id);
    if (e) {
      recentShown += 1;
      add(e, 'recent');
    }
  }
  index.filter((e) => e.section === 'openTabs').slice(0, 4).forEach((e) => add(e, e.section));
  index.filter((e) => e.section === 'navigate').slice(0, 6).forEach((e) => add(e, e.section));
  const hosts = index
    .map((e, i) => [e, i] as const)
    .filter(([e]) => e.type === 'host')
    .sort((a, b) => (Number(b[0].payload.host?.lastConnectTimestamp) || 0) - (Number(a[0].payload.host?.lastConnectTimestamp) || 0) || a[1] - b[1])
    .slice(0, Math.max(3, 8 - recentShown));
  hosts.forEach(([e]) => add(e, e.section));
  return rows.slice(0, RESULT_LIMIT);
}

export function readRecent(text: string | null = readStorage(RECENT_KEY)): string[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every((v) => typeof v === 'string') ? value.slice(0, RECENT_LIMIT) : [];
  } catch {
    return [];
  }
}

/** The id at the front, its other place removed, at most eight kept; stored (failures ignored). */
export function pushRecent(list: readonly string[], id: string): string[] {
  const next = [id, ...list.filter((x) => x !== id)].slice(0, RECENT_LIMIT);
  writeStorage(RECENT_KEY, JSON.stringify(next));
  return next;
}
