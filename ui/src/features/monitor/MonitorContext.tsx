// The monitor state of the page: the monitored session, its status, the latest view and a
// short history, with a per-session cache kept for the life of the page so that returning to
// a session shows its figures at once.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { historyPoint, retain, type HistoryPoint } from './monitorFormat';
import { DEFAULT_MONITOR_INTERVAL_MS, type CpuRaw, type MonitorParseResult, type MonitorView } from './monitorParser';

export type MonitorStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface MonitorState {
  sessionId: string | null;
  status: MonitorStatus;
  error: string | null;
  /** What the monitor task said when it stopped itself; the last figures stay under it. */
  notice: string | null;
  data: MonitorView | null;
  history: HistoryPoint[];
  lastRawData: MonitorParseResult | null;
  lastCpuRaw: CpuRaw | null;
  interval: number;
  cpuCoreCount: number | null;
  /** Samples taken since the state was last reset: tells a new sample from a full history. */
  samples: number;
}

interface Cached {
  data: MonitorView | null;
  history: HistoryPoint[];
  lastRawData: MonitorParseResult | null;
  lastCpuRaw: CpuRaw | null;
}

export interface MonitorActions {
  /** Makes `id` the monitored session (restoring its cache), or none. */
  select(id: string | null): void;
  addSample(id: string, view: MonitorView, raw: MonitorParseResult, at?: number): void;
  setStatus(status: MonitorStatus, error?: string | null): void;
  setNotice(id: string, notice: string | null): void;
  setCoreCount(count: number): void;
  reset(): void;
}

export type MonitorContextValue = MonitorState & MonitorActions & { current: () => MonitorState };

const MonitorCtx = createContext<MonitorContextValue | null>(null);

export const INITIAL_MONITOR_STATE: MonitorState = {
  sessionId: null,
  status: 'disconnected',
  error: null,
  notice: null,
  data: null,
  history: [],
  lastRawData: null,
  lastCpuRaw: null,
  interval: DEFAULT_MONITOR_INTERVAL_MS,
  cpuCoreCount: null,
  samples: 0,
};

export function MonitorProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<MonitorState>(INITIAL_MONITOR_STATE);
  const live = useRef(state);
  const cache = useRef(new Map<string, Cached>());
  const update = useCallback((f: (s: MonitorState) => MonitorState) => {
    setState((prev) => {
      const next = f(prev);
      live.current = next;
      return next;
    });
  }, []);

  const select = useCallback(
    (id: string | null) =>
      update((s) => {
        if (id === null) return { ...INITIAL_MONITOR_STATE, cpuCoreCount: s.cpuCoreCount };
        if (s.sessionId === id) return { ...s, error: null, status: s.data ? 'connected' : 'connecting' };
        const c = cache.current.get(id);
        return {
          ...s,
          sessionId: id,
          status: c?.data ? 'connected' : 'connecting',
          error: null,
          notice: null,
          data: c?.data ?? null,
          history: c?.history ?? [],
          lastRawData: c?.lastRawData ?? null,
          lastCpuRaw: c?.lastCpuRaw ?? null,
        };
      }),
    [update],
  );

  // A sample is drawn in the task that brought it: one short piece of work every few seconds,
  // not a render queued behind whatever else the page has scheduled.
  const addSample = useCallback(
    (id: string, view: MonitorView, raw: MonitorParseResult, at: number = Date.now()) => {
      const add = (s: MonitorState): MonitorState => {
        if (s.sessionId !== id) return s;
        const history = retain([...s.history, historyPoint(view, at)], at);
        cache.current.set(id, { data: view, history, lastRawData: raw, lastCpuRaw: raw.cpuRaw });
        return {
          ...s,
          data: view,
          history,
          samples: s.samples + 1,
          lastRawData: raw,
          lastCpuRaw: raw.cpuRaw,
          status: s.status === 'connecting' ? 'connected' : s.status,
          error: null,
          notice: null,
        };
      };
      flushSync(() => update(add));
    },
    [update],
  );

  const setStatus = useCallback((status: MonitorStatus, error: string | null = null) => update((s) => ({ ...s, status, error })), [update]);
  const setNotice = useCallback((id: string, notice: string | null) => update((s) => (s.sessionId === id ? { ...s, notice } : s)), [update]);
  const setCoreCount = useCallback((count: number) => update((s) => (s.cpuCoreCount === count ? s : { ...s, cpuCoreCount: count })), [update]);
  const reset = useCallback(() => update((s) => ({ ...INITIAL_MONITOR_STATE, cpuCoreCount: s.cpuCoreCount })), [update]);
  const current = useCallback(() => live.current, []);

  const value = useMemo<MonitorContextValue>(
    () => ({ ...state, select, addSample, setStatus, setNotice, setCoreCount, reset, current }),
    [state, select, addSample, setStatus, setNotice, setCoreCount, reset, current],
  );
  return <MonitorCtx.Provider value={value}>{children}</MonitorCtx.Provider>;
}

export function useMonitorContext(): MonitorContextValue {
  const value = useContext(MonitorCtx);
  if (!value) throw new Error('useMonitorContext must be used within a MonitorProvider');
  return value;
}
