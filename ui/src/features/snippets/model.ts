// Rules of the snippets screen: group order, the list shown, and default-group checks.
import type { Host, Snippet, SnippetGroup } from '../../models/records';

export const DEFAULT_SNIPPET_GROUP = 'default';
export const isDefaultGroup = (id: string | null | undefined) => id === DEFAULT_SNIPPET_GROUP || id === '0';

/** The saved setting text as a list of identifiers, or null when it is not a JSON array. */
export function readOrder(text: string | null | undefined): string[] | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.map(String) : null;
  } catch {
    return null;
  }
}

/** Saved identifiers of existing groups without repeats, then the other groups in store order. */
export function effectiveOrder(saved: string[] | null, groups: SnippetGroup[]): string[] {
  const ids = groups.map((g) => g.id);
  const existing = new Set(ids);
  const out: string[] = [];
  for (const id of saved ?? []) if (existing.has(id) && !out.includes(id)) out.push(id);
  for (const id of ids) if (!out.includes(id)) out.push(id);
  return out;
}

/** `dragged` taken out and put right before `target`. */
export function moveBefore(order: string[], dragged: string, target: string): string[] {
  if (dragged === target) return order;
  const rest = order.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return order;
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

export function visibleSnippets(snippets: Snippet[], group: string | null, search: string): Snippet[] {
  const needle = search.toLowerCase();
  return snippets
    .filter((s) => group === null || s.groupId === group)
    .filter(
      (s) =>
        !needle ||
        s.name.toLowerCase().includes(needle) ||
        s.content.toLowerCase().includes(needle) ||
        s.tags.some((t) => t.toLowerCase().includes(needle)),
    )
    .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
}

/** Hosts matching the search (name and description ignoring case, address exactly), connected first. */
export function hostChoices(hosts: Host[], search: string, active: ReadonlySet<string>): Host[] {
  const needle = search.toLowerCase();
  const matches = hosts.filter(
    (h) =>
      !search ||
      h.name.toLowerCase().includes(needle) ||
      h.ip.includes(search) ||
      (h.description ?? '').toLowerCase().includes(needle),
  );
  return [...matches.filter((h) => active.has(h.id)), ...matches.filter((h) => !active.has(h.id))];
}
