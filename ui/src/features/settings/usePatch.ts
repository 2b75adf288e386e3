// The store's updater of the terminal settings, as the Terminal tab's panels use it.
import { useCallback } from 'react';
import { useGlobalStore } from '../../store/GlobalProvider';
import type { TerminalSettings } from '../terminal/settings/terminalSettings';

export type Patch = (fn: (s: TerminalSettings) => TerminalSettings) => void;

export function usePatch(): Patch {
  const { setTerminalSettings } = useGlobalStore();
  return useCallback((fn) => setTerminalSettings((s) => fn(s)), [setTerminalSettings]);
}
