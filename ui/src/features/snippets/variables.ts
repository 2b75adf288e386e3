// Snippet parameters: the placeholders found in a snippet's content, the built-in time
// variables, and the placeholders that the execution on hosts asks for.

export interface SnippetParam {
  name: string;
  label?: string;
  defaultValue: string;
  description?: string;
}

export const BUILT_INS = ['now', 'datetime', 'date', 'time', 'timestamp', 'epoch', 'iso'];
const isBuiltIn = (name: string) => BUILT_INS.includes(name.trim().toLowerCase());

export function detectParams(content: string, params: unknown[] = []): SnippetParam[] {
  const given = params.filter((p): p is SnippetParam => !!p && typeof p === 'object' && !!(p as SnippetParam).name);
  if (given.length > 0) return given.map((p) => ({ ...p, defaultValue: p.defaultValue ?? '' }));
  const out: SnippetParam[] = [];
  const seen = new Set<string>();
  const add = (name: string, defaultValue: string) => {
    if (!name || isBuiltIn(name) || seen.has(name)) return;
    seen.add(name);
    out.push({ name, defaultValue });
  };
  for (const m of content.matchAll(/\{\{([^}:]*)(?::([^}]*))?\}\}/g)) add(m[1].trim(), m[2] ?? '');
  for (const m of content.matchAll(/\{\[([^\]]*)\]\}/g)) add(m[1].trim(), '');
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function builtInValues(now: Date): Record<string, string> {
  const pad = (n: number) => String(n).padStart(2, '0');
  const ymd = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const hms = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return {
    now: `${ymd}-${hms}`,
    datetime: `${ymd}-${hms}`,
    date: `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`,
    time: `${pad(now.getHours())}-${pad(now.getMinutes())}-${pad(now.getSeconds())}`,
    timestamp: String(now.getTime()),
    epoch: String(Math.floor(now.getTime() / 1000)),
    iso: now.toISOString(),
  };
}

/** Replaces the placeholders of the given values, then the built-ins; the rest stay. */
export function fillSnippet(content: string, values: Record<string, string> = {}, now = new Date()): string {
  let out = content;
  const replace = (name: string, value: string) => {
    const n = escape(name);
    out = out.replace(new RegExp(`\\{\\{\\s*${n}\\s*(?::[^}]*)?\\}\\}`, 'g'), () => value);
    out = out.replace(new RegExp(`\\{\\[\\s*${n}\\s*\\]\\}`, 'g'), () => value);
  };
  for (const [name, value] of Object.entries(values)) if (value !== '') replace(name, value);
  for (const [name, value] of Object.entries(builtInValues(now))) replace(name, value);
  return out;
}

export interface HostPlaceholder {
  /** The whole text between the markers, default included. */
  text: string;
  defaultValue: string;
}

/** The distinct "{[$...]}" placeholders of a command, in order of appearance. */
export function hostPlaceholders(command: string): HostPlaceholder[] {
  const out: HostPlaceholder[] = [];
  for (const m of command.matchAll(/\{\[\$([^\]]*)\]\}/g)) {
    if (out.some((p) => p.text === m[1])) continue;
    const colon = m[1].indexOf(':');
    out.push({ text: m[1], defaultValue: colon >= 0 ? m[1].slice(colon + 1) : '' });
  }
  return out;
}

/** Each placeholder token replaced by its value (empty when none). */
export function applyHostPlaceholders(command: string, values: Record<string, string>, keepUnfilled = false): string {
  return command.replace(/\{\[\$([^\]]*)\]\}/g, (token, text: string) => {
    // Own entries only: "{[$constructor]}" must not find Object's member.
    const value = Object.hasOwn(values, text) ? values[text] : '';
    return keepUnfilled && value === '' ? token : value;
  });
}

/** The command sent to the hosts: placeholders filled, then only the built-ins. */
export function finalHostCommand(command: string, values: Record<string, string>, now = new Date()): string {
  return fillSnippet(applyHostPlaceholders(command, values), {}, now);
}
