import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useToast } from '../components/Toast';
import { useInventory, type Inventory } from './inventory';
import { usePreferences, type Preferences } from './preferences';
import { useTerminalPreferences, type TerminalPreferences } from '../features/terminal/settings/useTerminalPreferences';

// The page's global store, created before the first screen renders: the inventory lists
// with their operations, and the user's preferences.
export type GlobalState = Inventory & Preferences & TerminalPreferences;

const GlobalContext = createContext<GlobalState | null>(null);

export function GlobalProvider({ children }: { children: ReactNode }) {
  const { show } = useToast();
  const inventory = useInventory(show);
  const preferences = usePreferences();
  const terminal = useTerminalPreferences();
  const value = useMemo<GlobalState>(() => ({ ...inventory, ...preferences, ...terminal }), [inventory, preferences, terminal]);
  return <GlobalContext.Provider value={value}>{children}</GlobalContext.Provider>;
}

export function useGlobalStore(): GlobalState {
  const value = useContext(GlobalContext);
  if (!value) throw new Error('useGlobalStore must be used within GlobalProvider');
  return value;
}

/** Same store; the older name. */
export const useGlobal = useGlobalStore;

export type { PageHost, HostDraft } from './hostNormalize';
