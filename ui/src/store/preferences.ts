// The preference half of the global store: values kept in the web view's local storage,
// read once when the store is created and written again whenever they change.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../lib/bridge';
import { DEFAULT_THEME_ID, getTheme, themeVariables } from '../features/themes/themes';
import { hexChannels } from '../features/themes/themes';
import { defaultShortcuts, type ShortcutBinding } from '../features/shell/shortcuts';
import { readStoredShortcuts } from '../features/settings/shortcutModel';
import { readStorage, writeStorage } from './util';

export const THEME_KEY = 'kestro_terminal_theme';
export const GENERAL_SETTINGS_KEY = 'kestro_general_settings';
export const PRIVACY_KEY = 'kestro_privacy_mode';
export const SHORTCUTS_ENABLED_KEY = 'kestro_shortcuts_enabled';
export const SHORTCUTS_KEY = 'kestro_shortcuts';

export const TERMINAL_SETTINGS_KEY = 'kestro_terminal_settings';

/** What the host form takes from the terminal settings (the rest belongs to the terminals). */
export interface HostFormTerminalSettings {
  sessionLogDefaults: { enabled: boolean; mode: 'printable' | 'all'; logDir: string | null; autoFilename: boolean };
  /** Sent with every connection test; absent until the user chose algorithms. */
  sshAlgorithms?: unknown;
}

/**
 * The host form's share of the stored terminal settings, normalised as the settings are:
 * session logging off, "printable", the default folder and generated names unless stored
 * otherwise; the algorithm preferences as stored.
 */
export function hostFormTerminalSettings(text: string | null): HostFormTerminalSettings {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // a broken object gives the defaults
  }
  const log = (stored.sessionLogDefaults && typeof stored.sessionLogDefaults === 'object' ? stored.sessionLogDefaults : {}) as Record<string, unknown>;
  const out: HostFormTerminalSettings = {
    sessionLogDefaults: {
      enabled: typeof log.enabled === 'boolean' ? log.enabled : false,
      mode: log.mode === 'all' ? 'all' : 'printable',
      logDir: typeof log.logDir === 'string' && log.logDir !== '' ? log.logDir : null,
      autoFilename: typeof log.autoFilename === 'boolean' ? log.autoFilename : true,
    },
  };
  if (stored.sshAlgorithms && typeof stored.sshAlgorithms === 'object') out.sshAlgorithms = stored.sshAlgorithms;
  return out;
}

export type CloseAction = 'ask' | 'minimize' | 'quit';

export interface GeneralSettings {
  enableNotes: boolean;
  enableSqlManager: boolean;
  enableDockerManager: boolean;
  closeAction: CloseAction;
}

export const DEFAULT_GENERAL_SETTINGS: GeneralSettings = {
  enableNotes: true,
  enableSqlManager: false,
  enableDockerManager: true,
  closeAction: 'ask',
};

/** The stored object laid over the defaults field by field. */
export function readGeneralSettings(text: string | null): GeneralSettings {
  if (!text) return { ...DEFAULT_GENERAL_SETTINGS };
  try {
    const stored = JSON.parse(text) as Partial<GeneralSettings>;
    if (!stored || typeof stored !== 'object') return { ...DEFAULT_GENERAL_SETTINGS };
    return { ...DEFAULT_GENERAL_SETTINGS, ...stored };
  } catch {
    console.error('Failed to parse general settings');
    return { ...DEFAULT_GENERAL_SETTINGS };
  }
}

function readShortcutsEnabled(): boolean {
  const text = readStorage(SHORTCUTS_ENABLED_KEY);
  if (text === null) return true;
  try {
    return JSON.parse(text) !== false;
  } catch {
    console.error('Failed to parse shortcut enabled state');
    return true;
  }
}

/** Paints the theme: CSS properties on the document root and the native window's background. */
export function applyTheme(id: string, root: HTMLElement = document.documentElement): void {
  const theme = getTheme(id);
  for (const [name, value] of Object.entries(themeVariables(theme))) root.style.setProperty(name, value);
  // Native controls (the selects' menus, scroll bars, date pickers) follow the theme too: in
  // the window they otherwise stay light on a dark page.
  root.style.colorScheme = theme.isDark ? 'dark' : 'light';
  const [r, g, b] = hexChannels(theme.colors.background);
  invoke('plugin:window|set_background_color', { label: 'main', value: [r, g, b, 255] }).catch(() => {});
}

export interface Preferences {
  terminalThemeId: string;
  setTerminalTheme(id: string): void;
  generalSettings: GeneralSettings;
  setGeneralSettings(settings: GeneralSettings): void;
  privacyMode: boolean;
  setPrivacyMode(on: boolean): void;
  togglePrivacyMode(): void;
  shortcutsEnabled: boolean;
  setShortcutsEnabled(on: boolean): void;
  shortcuts: ShortcutBinding[];
  updateShortcut(id: string, keys: string[]): void;
  /** The platform's default bindings, and the master switch on. */
  resetShortcuts(): void;
}

export function usePreferences(): Preferences {
  const [terminalThemeId, setTerminalTheme] = useState<string>(() => readStorage(THEME_KEY) || DEFAULT_THEME_ID);
  const [generalSettings, setGeneralSettingsState] = useState<GeneralSettings>(() =>
    readGeneralSettings(readStorage(GENERAL_SETTINGS_KEY)),
  );
  const [privacyMode, setPrivacyMode] = useState<boolean>(() => readStorage(PRIVACY_KEY) === 'true');
  const [shortcutsEnabled, setShortcutsEnabled] = useState<boolean>(readShortcutsEnabled);
  // Migrated once against the current actions; the result is written back below.
  const [shortcuts, setShortcuts] = useState<ShortcutBinding[]>(() => readStoredShortcuts(readStorage(SHORTCUTS_KEY)).list);

  // An id that names no theme stays stored as it is; the screens show the fallback theme.
  useEffect(() => {
    writeStorage(THEME_KEY, terminalThemeId);
    applyTheme(terminalThemeId);
  }, [terminalThemeId]);
  useEffect(() => writeStorage(PRIVACY_KEY, privacyMode ? 'true' : 'false'), [privacyMode]);
  useEffect(() => writeStorage(SHORTCUTS_ENABLED_KEY, shortcutsEnabled ? 'true' : 'false'), [shortcutsEnabled]);
  useEffect(() => writeStorage(SHORTCUTS_KEY, JSON.stringify(shortcuts)), [shortcuts]);

  const setGeneralSettings = useCallback((settings: GeneralSettings) => {
    setGeneralSettingsState(settings);
    writeStorage(GENERAL_SETTINGS_KEY, JSON.stringify(settings));
  }, []);
  const togglePrivacyMode = useCallback(() => setPrivacyMode((on) => !on), []);
  const updateShortcut = useCallback((id: string, keys: string[]) => {
    setShortcuts((list) => list.map((b) => (b.id === id ? { ...b, keys: [...keys] } : b)));
  }, []);
  const resetShortcuts = useCallback(() => {
    setShortcuts(defaultShortcuts());
    setShortcutsEnabled(true);
  }, []);

  return useMemo(
    () => ({
      terminalThemeId,
      setTerminalTheme,
      generalSettings,
      setGeneralSettings,
      privacyMode,
      setPrivacyMode,
      togglePrivacyMode,
      shortcutsEnabled,
      setShortcutsEnabled,
      shortcuts,
      updateShortcut,
      resetShortcuts,
    }),
    [terminalThemeId, generalSettings, setGeneralSettings, privacyMode, togglePrivacyMode, shortcutsEnabled, shortcuts, updateShortcut, resetShortcuts],
  );
}
