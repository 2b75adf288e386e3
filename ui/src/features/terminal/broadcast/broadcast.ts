// Where one input goes when it goes to many sessions: broadcast groups, the paste
// confirmation, the batch dialog's text, and the snippet menu's grouping.
import type { Snippet, SnippetGroup } from '../../../models/records';
import type { SessionRecord } from '../workspace/records';

export const BROADCAST_GROUPS = ['A', 'B', 'C', 'D'] as const;
export type BroadcastGroup = (typeof BROADCAST_GROUPS)[number];
export const BATCH_SLICE = 8_192;
export const BROADCAST_FAILURE_WINDOW_MS = 600;

/** Sessions that can take broadcast input: created natively, not VNC. */
export function broadcastCapable(sessions: Iterable<SessionRecord>, created: (id: string) => boolean): string[] {
  const out: string[] = [];
  for (const s of sessions) if (s.kind !== 'Vnc' && created(s.id)) out.push(s.id);
  return out;
}

export function groupOf(id: string, groups: ReadonlyMap<string, BroadcastGroup>): BroadcastGroup {
  return groups.get(id) ?? 'A';
}

/** The pane's targets: every capable session of its group, itself included. */
export function broadcastTargets(
  sourceId: string,
  sessions: ReadonlyMap<string, SessionRecord>,
  capable: string[],
  groups: ReadonlyMap<string, BroadcastGroup>,
): string[] {
  const source = sessions.get(sourceId);
  if (!source || source.kind === 'Vnc') return [];
  const group = groupOf(sourceId, groups);
  return capable.filter((id) => groupOf(id, groups) === group);
}

/** Group entries of sessions that are gone or VNC are dropped. */
export function pruneGroups(groups: ReadonlyMap<string, BroadcastGroup>, sessions: ReadonlyMap<string, SessionRecord>): Map<string, BroadcastGroup> {
  const out = new Map<string, BroadcastGroup>();
  for (const [id, group] of groups) {
    const s = sessions.get(id);
    if (s && s.kind !== 'Vnc' && group !== 'A') out.set(id, group);
  }
  return out;
}

const DANGEROUS = [
  /(?:^|[^\w-])rm\s+-[rf]{1,2}\b/i,
  /\b(?:shutdown|reboot|poweroff|halt)\b/i,
  /\bmkfs(?:\.\w+)?\b/i,
  /\bdd\s+if=/i,
  /\bkill\s+-9\s+1\b/i,
  /(?:^|\s):\s*>\s*\/dev\//i,
];

export function isDangerousCommand(text: string): boolean {
  return DANGEROUS.some((re) => re.test(text));
}

/** Why a broadcast paste asks first, or null when it goes out at once. */
export function pasteConfirmationReason(text: string, targets: number, atPasswordPrompt: boolean, broadcasting: boolean): 'danger' | 'multiline' | null {
  if (!broadcasting || targets <= 1 || atPasswordPrompt) return null;
  if (isDangerousCommand(text)) return 'danger';
  if (/[\r\n]/.test(text)) return 'multiline';
  return null;
}

/** Lines of the batch dialog joined with CR and a final CR; empty when nothing is left. */
export function batchText(text: string): string {
  const lines = text
    .split('\n')
    .map((line) => line.replace(/\r/g, ''))
    .filter((line) => line.trim() !== '');
  return lines.length === 0 ? '' : `${lines.join('\r')}\r`;
}

export function slices(text: string, size = BATCH_SLICE): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length; at += size) {
    let end = Math.min(text.length, at + size);
    const code = text.charCodeAt(end - 1);
    if (end < text.length && code >= 0xd800 && code <= 0xdbff) end--;
    out.push(text.slice(at, end));
    at = end - size;
  }
  return out;
}

/** Writes one text to every target at once, in slices with a turn of the event loop between. */
export async function writeInSlices(targets: string[], text: string, write: (id: string, data: string) => Promise<unknown>, onError: (id: string, error: unknown) => void): Promise<void> {
  const parts = slices(text);
  await Promise.all(
    targets.map(async (id) => {
      try {
        for (let i = 0; i < parts.length; i++) {
          if (i > 0) await new Promise((resolve) => setTimeout(resolve, 0));
          await write(id, parts[i]);
        }
      } catch (error) {
        onError(id, error);
      }
    }),
  );
}

export interface SnippetMenuGroup {
  id: string;
  name: string;
  snippets: Snippet[];
}

/** Snippets by group in the groups' order; unknown or empty groups count as "default", listed last. */
export function groupSnippets(snippets: Snippet[], groups: SnippetGroup[], ungrouped = 'Ungrouped'): SnippetMenuGroup[] {
  const known = new Set(groups.map((g) => g.id));
  const byGroup = new Map<string, Snippet[]>();
  for (const s of snippets) {
    const id = s.groupId && s.groupId !== '0' && known.has(s.groupId) ? s.groupId : 'default';
    byGroup.set(id, [...(byGroup.get(id) ?? []), s]);
  }
  const out: SnippetMenuGroup[] = [];
  for (const g of groups) {
    const list = byGroup.get(g.id);
    if (list?.length) out.push({ id: g.id, name: g.name, snippets: list });
  }
  if (!known.has('default') && byGroup.get('default')?.length) out.push({ id: 'default', name: ungrouped, snippets: byGroup.get('default')! });
  return out;
}
