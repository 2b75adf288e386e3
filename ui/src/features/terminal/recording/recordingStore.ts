// Where recordings live: one JSON file each in the recordings folder, through the core's
// recording commands; browser storage when those fail.
import { warn } from '../../../lib/logger';
import { terminalBridge } from '../lib/bridge';
import {
  DATA_PREFIX,
  INDEX_KEY,
  MAX_INDEX,
  listEntryOf,
  newRecordingId,
  parseRecording,
  type ListEntry,
  type Recording,
} from './recording';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readIndex(): ListEntry[] {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(INDEX_KEY) ?? '[]');
    return Array.isArray(value) ? (value.filter((e) => e && typeof e === 'object' && typeof e.id === 'string') as ListEntry[]).slice(0, MAX_INDEX) : [];
  } catch {
    return [];
  }
}

function writeIndex(list: ListEntry[]): void {
  storage()?.setItem(INDEX_KEY, JSON.stringify(list));
}

function saveToBrowser(id: string, recording: Recording): void {
  const store = storage();
  try {
    if (!store) throw new Error('no storage');
    store.setItem(DATA_PREFIX + id, JSON.stringify(recording));
    const index = [listEntryOf(id, recording), ...readIndex().filter((e) => e.id !== id)];
    for (const gone of index.slice(MAX_INDEX)) store.removeItem(DATA_PREFIX + gone.id);
    writeIndex(index.slice(0, MAX_INDEX));
  } catch {
    throw new Error('Failed to save recording: storage full');
  }
}

async function recordingDir(): Promise<string> {
  try {
    const dir = await terminalBridge().invoke<string | null>('ensure_recording_dir');
    return typeof dir === 'string' ? dir : '';
  } catch {
    return '';
  }
}

/** Saves under a new identifier and returns it. */
export async function saveRecording(recording: Recording): Promise<string> {
  const id = newRecordingId();
  if (await recordingDir()) {
    try {
      await terminalBridge().invoke('save_recording', { id, content: JSON.stringify(recording, null, 2) });
      return id;
    } catch (error) {
      warn('[recordings] save_recording failed, keeping it in browser storage', error);
    }
  }
  saveToBrowser(id, recording);
  return id;
}

export async function listRecordings(): Promise<ListEntry[]> {
  let names: string[];
  try {
    names = await terminalBridge().invoke<string[]>('list_recordings');
  } catch {
    return readIndex().sort((a, b) => b.timestamp - a.timestamp);
  }
  const out: ListEntry[] = [];
  for (const name of Array.isArray(names) ? names : []) {
    if (typeof name !== 'string' || !name.startsWith('rec_') || !name.endsWith('.json')) continue;
    const id = name.slice(0, -'.json'.length);
    try {
      const text = await terminalBridge().invoke<string>('load_recording', { id });
      const recording = parseRecording(text);
      if (recording) out.push(listEntryOf(id, recording));
    } catch {
      // A recording that cannot be read is left out.
    }
  }
  return out.sort((a, b) => b.timestamp - a.timestamp);
}

export async function loadRecording(id: string): Promise<Recording | null> {
  try {
    const recording = parseRecording(await terminalBridge().invoke<string>('load_recording', { id }));
    if (recording) return recording;
  } catch {
    // the browser copy below
  }
  const text = storage()?.getItem(DATA_PREFIX + id);
  return text ? parseRecording(text) : null;
}

export async function deleteRecording(id: string): Promise<void> {
  try {
    await terminalBridge().invoke('delete_recording', { id });
  } catch {
    storage()?.removeItem(DATA_PREFIX + id);
    writeIndex(readIndex().filter((e) => e.id !== id));
  }
}

export async function renameRecording(id: string, title: string): Promise<void> {
  const recording = await loadRecording(id);
  if (!recording) throw new Error('Failed to load recording');
  recording.meta.title = title;
  try {
    await terminalBridge().invoke('save_recording', { id, content: JSON.stringify(recording) });
  } catch {
    const store = storage();
    if (store?.getItem(DATA_PREFIX + id)) store.setItem(DATA_PREFIX + id, JSON.stringify(recording));
    writeIndex(readIndex().map((e) => (e.id === id ? { ...e, title } : e)));
  }
}
