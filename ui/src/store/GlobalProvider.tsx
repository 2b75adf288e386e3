import { createContext, useContext, useMemo, type ReactNode } from 'react';

// The page's global store. It is created before the first screen renders; the inventory
// lists and the user preferences join it as their screens arrive.
export interface GlobalState {
  ready: true;
}

const GlobalContext = createContext<GlobalState | null>(null);

export function GlobalProvider({ children }: { children: ReactNode }) {
  const value = useMemo<GlobalState>(() => ({ ready: true }), []);
  return <GlobalContext.Provider value={value}>{children}</GlobalContext.Provider>;
}

export function useGlobal(): GlobalState {
  const value = useContext(GlobalContext);
  if (!value) throw new Error('useGlobal must be used within GlobalProvider');
  return value;
}
