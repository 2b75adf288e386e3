// The stored global bindings brought up to the current set of actions, and the key
// combination the Shortcuts tab records from a key press.
import { defaultShortcuts, isApplePlatform, type ShortcutBinding, type ShortcutCategory } from '../shell/shortcuts';

const SYNC_IDS = new Set(['SYNC_UPLOAD', 'SYNC_BACKUP', 'CLOUD_SYNC', 'CLOUD_SYNC_UPLOAD', 'UPLOAD_BACKUP']);
const SYNC_LABELS = [/上传.*备份/, /云同步/, /upload.*backup/, /cloud.*sync/];
const OLD_SYNC_KEYS = new Set(['alt+shift+u', 'meta+shift+u']);
const SYNC_KEYS = new Set(['alt+shift+s', 'meta+shift+s']);

const keyText = (keys: readonly string[]) => keys.map((k) => k.toLowerCase()).join('+');

function isSyncUpload(b: { id: string; label?: unknown; category?: unknown }): boolean {
  if (SYNC_IDS.has(b.id)) return true;
  if (b.category !== 'SYSTEM' || typeof b.label !== 'string') return false;
  const label = b.label.toLowerCase().replace(/\s+/g, '');
  return SYNC_LABELS.some((p) => p.test(label));
}

function asBinding(value: unknown): { id: string; label: string; keys: string[]; category?: unknown } | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || !Array.isArray(v.keys)) return null;
  return { id: v.id, label: typeof v.label === 'string' ? v.label : '', keys: v.keys.map(String), category: v.category };
}

/** The stored list migrated against the platform's defaults. */
export function migrateShortcuts(stored: unknown, apple = isApplePlatform()): ShortcutBinding[] {
  const defaults = defaultShortcuts(apple);
  const byId = new Map(defaults.map((d) => [d.id, d]));
  const out: ShortcutBinding[] = [];
  const list = Array.isArray(stored) ? stored : [];
  for (const raw of list) {
    const b = asBinding(raw);
    if (!b) continue;
    const sync = isSyncUpload(b);
    const id = sync ? 'SYNC_UPLOAD' : b.id;
    const def = byId.get(id);
    if (!def) continue;
    let keys = b.keys;
    if (sync && OLD_SYNC_KEYS.has(keyText(keys))) keys = [...def.keys];
    const binding: ShortcutBinding = { id, label: b.label || def.label, category: def.category as ShortcutCategory, keys };
    const at = out.findIndex((x) => x.id === id);
    if (at < 0) out.push(binding);
    else if (sync && SYNC_KEYS.has(keyText(keys)) && !SYNC_KEYS.has(keyText(out[at].keys))) out[at] = binding;
  }
  for (const d of defaults) if (!out.some((b) => b.id === d.id)) out.push(d);
  return out;
}

export interface StoredShortcuts {
  list: ShortcutBinding[];
  /** The migrated list differs from what was stored, so it is written back. */
  changed: boolean;
}

export function readStoredShortcuts(text: string | null, apple = isApplePlatform()): StoredShortcuts {
  const defaults = defaultShortcuts(apple);
  if (!text) return { list: defaults, changed: false };
  try {
    const stored: unknown = JSON.parse(text);
    const list = migrateShortcuts(stored, apple);
    return { list, changed: JSON.stringify(list) !== JSON.stringify(stored) };
  } catch {
    console.error('Failed to parse shortcuts');
    return { list: defaults, changed: false };
  }
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'Command', 'OS']);

/** The combination a key-down records: held modifiers (Ctrl, Meta, Alt, Shift), then the key. */
export function combinationOf(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string[] {
  const keys: string[] = [];
  if (e.ctrlKey) keys.push('Ctrl');
  if (e.metaKey) keys.push('Meta');
  if (e.altKey) keys.push('Alt');
  if (e.shiftKey) keys.push('Shift');
  if (!MODIFIER_KEYS.has(e.key)) {
    let key = e.key;
    if (key === ' ') key = 'Space';
    else if (key.startsWith('Arrow')) key = key.slice(5);
    else if (key.length === 1) key = key.toUpperCase();
    if (key) keys.push(key);
  }
  return keys;
}

/** Set while the Shortcuts tab records a combination: the global handler then acts on nothing. */
export const shortcutRecording = { active: false };
