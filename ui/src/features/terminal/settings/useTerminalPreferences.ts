// The terminal half of the page's preferences in the global store: terminal settings,
// export settings, terminal shortcuts and the last working directory per terminal. Each is
// read once when the store is created, written back right after start (so an unreadable
// value is replaced at once) and again after every change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { readStorage, writeStorage } from '../../../store/util';
import {
  DEFAULT_EXPORT_SETTINGS,
  EXPORT_SETTINGS_KEY,
  TERMINAL_SETTINGS_KEY,
  normalizeTerminalSettings,
  readExportSettings,
  readTerminalSettings,
  type ExportSettings,
  type TerminalSettings,
} from './terminalSettings';
import {
  TERMINAL_SHORTCUTS_KEY,
  defaultTerminalShortcuts,
  readTerminalShortcuts,
  type ConflictMode,
  type TerminalShortcut,
} from './terminalShortcuts';

export const CWD_MAP_KEY = 'kestro_terminal_cwd_map';
/** Entries of the working-directory map kept in storage; the oldest go first. */
export const CWD_MAP_LIMIT = 500;

export function readCwdMap(text: string | null): Map<string, string> {
  const map = new Map<string, string>();
  if (!text) return map;
  try {
    const stored: unknown = JSON.parse(text);
    if (!Array.isArray(stored)) return map;
    for (const pair of stored) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string') map.set(pair[0], pair[1]);
    }
  } catch {
    console.error('Failed to parse terminal cwd map');
  }
  return map;
}

export function writeCwdMap(map: Map<string, string>): string {
  const pairs = [...map.entries()];
  return JSON.stringify(pairs.slice(Math.max(0, pairs.length - CWD_MAP_LIMIT)));
}

export interface TerminalPreferences {
  terminalSettings: TerminalSettings;
  setTerminalSettings(value: TerminalSettings | ((current: TerminalSettings) => TerminalSettings)): void;
  resetTerminalSettings(): void;
  exportSettings: ExportSettings;
  setExportSettings(value: ExportSettings): void;
  resetExportSettings(): void;
  terminalShortcuts: TerminalShortcut[];
  updateTerminalShortcut(id: string, keys: string[], conflictMode?: ConflictMode): void;
  resetTerminalShortcuts(): void;
  terminalCwdMap: ReadonlyMap<string, string>;
  setTerminalCwd(key: string, dir: string): void;
  clearTerminalCwd(key: string): void;
  getTerminalCwd(key: string): string | undefined;
}

export function useTerminalPreferences(): TerminalPreferences {
  const [terminalSettings, setSettingsState] = useState<TerminalSettings>(() => readTerminalSettings(readStorage(TERMINAL_SETTINGS_KEY)));
  const [exportSettings, setExportState] = useState<ExportSettings>(() => readExportSettings(readStorage(EXPORT_SETTINGS_KEY)));
  const [terminalShortcuts, setShortcuts] = useState<TerminalShortcut[]>(() => readTerminalShortcuts(readStorage(TERMINAL_SHORTCUTS_KEY)).list);
  const [terminalCwdMap, setCwdMap] = useState<Map<string, string>>(() => readCwdMap(readStorage(CWD_MAP_KEY)));
  const cwdRef = useRef(terminalCwdMap);
  cwdRef.current = terminalCwdMap;

  useEffect(() => writeStorage(TERMINAL_SETTINGS_KEY, JSON.stringify(terminalSettings)), [terminalSettings]);
  useEffect(() => writeStorage(EXPORT_SETTINGS_KEY, JSON.stringify(exportSettings)), [exportSettings]);
  useEffect(() => writeStorage(TERMINAL_SHORTCUTS_KEY, JSON.stringify(terminalShortcuts)), [terminalShortcuts]);
  useEffect(() => writeStorage(CWD_MAP_KEY, writeCwdMap(terminalCwdMap)), [terminalCwdMap]);

  const setTerminalSettings = useCallback<TerminalPreferences['setTerminalSettings']>((value) => {
    setSettingsState((current) => normalizeTerminalSettings(typeof value === 'function' ? value(current) : value));
  }, []);
  const resetTerminalSettings = useCallback(() => setSettingsState(normalizeTerminalSettings(undefined)), []);
  const resetExportSettings = useCallback(() => setExportState({ ...DEFAULT_EXPORT_SETTINGS }), []);
  const updateTerminalShortcut = useCallback((id: string, keys: string[], conflictMode?: ConflictMode) => {
    setShortcuts((list) => list.map((b) => (b.id === id ? { ...b, keys: [...keys], conflictMode: conflictMode ?? b.conflictMode } : b)));
  }, []);
  const resetTerminalShortcuts = useCallback(() => setShortcuts(defaultTerminalShortcuts()), []);
  // One change of the map: the key moved to the newest place with its folder, or removed.
  const editCwd = useCallback((key: string, dir: string | null) => {
    const current = cwdRef.current.get(key);
    if (!key || (dir === null ? current === undefined : current === dir)) return;
    setCwdMap((map) => {
      const next = new Map(map);
      next.delete(key);
      if (dir !== null) next.set(key, dir);
      return next;
    });
  }, []);
  const setTerminalCwd = useCallback((key: string, dir: string) => editCwd(key, dir), [editCwd]);
  const clearTerminalCwd = useCallback((key: string) => editCwd(key, null), [editCwd]);
  const getTerminalCwd = useCallback((key: string) => cwdRef.current.get(key), []);

  const preferences: TerminalPreferences = {
    terminalSettings,
    setTerminalSettings,
    resetTerminalSettings,
    exportSettings,
    setExportSettings: setExportState,
    resetExportSettings,
    terminalShortcuts,
    updateTerminalShortcut,
    resetTerminalShortcuts,
    terminalCwdMap,
    setTerminalCwd,
    clearTerminalCwd,
    getTerminalCwd,
  };
  // A new object only when one of its values changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => preferences, Object.values(preferences));
}
