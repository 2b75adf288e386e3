// The terminal AI panel's conversations, one per target (a stored host, or an address), kept
// for the 20 most recently used targets.
import { readMessage, type AiChatMessage } from './conversations';

export const TERMINAL_HISTORY_KEY = 'calvex_terminal_ai_history';
export const MAX_TARGETS = 20;

export interface SessionTarget {
  id: string;
  hostId?: string;
  host?: string;
  port?: number;
  username?: string;
}

export function historyKey(session: SessionTarget | null): string {
  if (!session) return 'general';
  if (session.hostId) return `host:${session.hostId}`;
  return `address:${session.username ?? ''}@${(session.host ?? '').toLowerCase()}:${session.port ?? 22}`;
}

interface StoredEntry {
  updatedAt: string;
  messages: unknown[];
}

function readAll(storage: Storage): Record<string, StoredEntry> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(TERMINAL_HISTORY_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, StoredEntry> = {};
    for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
      const v = value as { updatedAt?: unknown; messages?: unknown };
      if (!v || typeof v.updatedAt !== 'string' || Number.isNaN(Date.parse(v.updatedAt)) || !Array.isArray(v.messages)) continue;
      out[key] = { updatedAt: v.updatedAt, messages: v.messages };
    }
    return out;
  } catch {
    return {};
  }
}

export function loadTargetHistory(key: string, storage: Storage = localStorage): AiChatMessage[] {
  const entry = readAll(storage)[key];
  if (!entry) return [];
  return entry.messages.map(readMessage).filter((m): m is AiChatMessage => m !== null);
}

/** Writes one target's messages (none removes its entry), keeping the 20 newest targets; throws when the storage refuses. */
export function saveTargetHistory(key: string, messages: AiChatMessage[], storage: Storage = localStorage, now = new Date()): void {
  const all = readAll(storage);
  if (messages.length === 0) delete all[key];
  else all[key] = { updatedAt: now.toISOString(), messages };
  const kept = Object.entries(all)
    .sort((a, b) => Date.parse(b[1].updatedAt) - Date.parse(a[1].updatedAt))
    .slice(0, MAX_TARGETS);
  storage.setItem(TERMINAL_HISTORY_KEY, JSON.stringify(Object.fromEntries(kept)));
}
