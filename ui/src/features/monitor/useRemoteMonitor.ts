// Starts and stops the remote monitor of the active SSH session, receives the monitor's
// events and feeds the monitor state. Samples of other monitored sessions keep their
// session's previous record current without reaching the state.
import { useCallback, useEffect, useRef } from 'react';
import { debug, warn } from '../../lib/logger';
import { listenWindowEvent } from '../../lib/windowEvents';
import { terminalBridge, type TerminalBridge } from '../terminal/lib/bridge';
import { useMonitorContext } from './MonitorContext';
import { failureText, normalizeFailure } from './monitorFormat';
import { buildMonitorView, isCompleteMonitorOutput, parseMonitorOutput, type MonitorParseResult } from './monitorParser';

export const START_RETRY_MS = 500;
export const LAST_ATTEMPT = 5;
export const RECONNECT_RESTART_MS = 300;

interface DataEvent {
  id?: string;
  raw_output?: string;
}
interface StatusEvent {
  id?: string;
  status?: string;
  message?: string;
  code?: string;
}

export interface RemoteMonitorControls {
  stop(): Promise<void>;
  setIntervalSecs(secs: number): Promise<void>;
}

export function useRemoteMonitor(sessionId: string | null, intervalSecs: number, autoStart: boolean, enabled: boolean, bridge: TerminalBridge = terminalBridge()): RemoteMonitorControls {
  const ctx = useMonitorContext();
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  const live = useRef({ sessionId, enabled, intervalSecs, bridge });
  live.current = { sessionId, enabled, intervalSecs, bridge };

  const running = useRef(new Set<string>());
  const starting = useRef(new Set<string>());
  const retries = useRef(0);
  const previous = useRef(new Map<string, MonitorParseResult>());
  const lastStarted = useRef<string | null>(null);

  const forget = (id: string) => {
    running.current.delete(id);
    starting.current.delete(id);
  };

  /** One start attempt; true when it counts as done (no retry needed). */
  const attempt = useCallback(async (id: string, n: number): Promise<boolean> => {
    const c = ctxRef.current;
    const b = live.current.bridge;
    const stillActive = () => ctxRef.current.current().sessionId === id;
    c.select(id);
    if (running.current.has(id)) {
      try {
        if (await b.invoke<boolean>('monitor_is_running', { sessionId: id })) return true;
      } catch (e) {
        debug('[monitor] monitor_is_running failed', e);
      }
      running.current.delete(id);
    }
    if (starting.current.has(id)) return true;
    starting.current.add(id);
    try {
      await b.invoke('monitor_start', { sessionId: id, intervalSecs: live.current.intervalSecs });
      running.current.add(id);
      starting.current.delete(id);
      retries.current = 0;
      lastStarted.current = id;
      if (stillActive()) ctxRef.current.setStatus('connected');
      return true;
    } catch (error) {
      const f = normalizeFailure(error);
      starting.current.delete(id);
      if (f.code === 'ALREADY_RUNNING') {
        running.current.add(id);
        retries.current = 0;
        lastStarted.current = id;
        if (stillActive()) ctxRef.current.setStatus('connected');
        return true;
      }
      if (f.code === 'SESSION_NOT_FOUND' && n < LAST_ATTEMPT) {
        retries.current += 1;
        return false;
      }
      if (f.code === 'AUTO_DISABLED') {
        forget(id);
        retries.current = 0;
        return true;
      }
      warn('[monitor] start failed', failureText(f));
      if (stillActive()) ctxRef.current.setStatus('error', failureText(f));
      return false;
    }
  }, []);

  const stopSession = useCallback(async (id: string) => {
    try {
      await live.current.bridge.invoke('monitor_stop', { sessionId: id });
    } catch (e) {
      debug('[monitor] monitor_stop failed', e);
    }
    forget(id);
    ctxRef.current.reset();
  }, []);

  // The events, for the life of the hook.
  useEffect(() => {
    const b = live.current.bridge;
    const offs: Array<() => void> = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      void p.then((off) => (gone ? off() : offs.push(off))).catch((e) => warn('[monitor] listen failed', e));

    keep(
      b.listen<DataEvent>('monitor-data', (p) => {
        const id = typeof p?.id === 'string' ? p.id : null;
        const raw = typeof p?.raw_output === 'string' ? p.raw_output : null;
        if (!id || raw === null || !isCompleteMonitorOutput(raw)) return;
        const record = parseMonitorOutput(raw);
        if (record.parseErrors.length) debug('[monitor] parse errors', record.parseErrors);
        const before = previous.current.get(id);
        if (before && before.cpuRaw.total === record.cpuRaw.total) return;
        const c = ctxRef.current;
        const active = c.current().sessionId === id;
        const logical = record.cpuCores.logical;
        if (active && logical > 0 && logical !== c.current().cpuCoreCount) c.setCoreCount(logical);
        const view = buildMonitorView(record, before, logical > 0 ? logical : c.current().cpuCoreCount);
        previous.current.set(id, record);
        if (active) c.addSample(id, view, record);
      }),
    );
    keep(
      b.listen<StatusEvent>('monitor-status', (p) => {
        const id = typeof p?.id === 'string' ? p.id : null;
        if (!id) return;
        if (ctxRef.current.current().sessionId === id) debug('[monitor] status', p.status, p.code, p.message);
        // The task's own end: it no longer runs, whatever the page believed.
        if (p.code === 'disconnected') {
          forget(id);
          if (ctxRef.current.current().sessionId === id) {
            ctxRef.current.setStatus('disconnected');
            ctxRef.current.setNotice(id, typeof p.message === 'string' ? p.message : null);
          }
        }
      }),
    );
    keep(
      b.listen<StatusEvent>('monitor-error', (p) => {
        if (typeof p?.id === 'string' && ctxRef.current.current().sessionId === p.id) debug('[monitor] error', p.code, p.message);
      }),
    );
    return () => {
      gone = true;
      for (const off of offs) off();
    };
  }, []);

  // A session that reconnected under its id gets one new start 300 ms later.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = listenWindowEvent('calvex:ssh-reconnected', (d) => {
      const id = typeof d?.sessionId === 'string' ? d.sessionId : null;
      if (!id) return;
      forget(id);
      if (id !== live.current.sessionId || !live.current.enabled) return;
      retries.current = 0;
      clearTimeout(timer);
      timer = setTimeout(() => void attempt(id, 0), RECONNECT_RESTART_MS);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, [attempt]);

  // The life of the hook's session.
  useEffect(() => {
    if (!enabled) {
      const started = lastStarted.current;
      lastStarted.current = null;
      retries.current = 0;
      // Nothing of another session stays on show.
      if (started) void stopSession(started);
      else ctxRef.current.reset();
      return;
    }
    if (!sessionId) {
      retries.current = 0;
      ctxRef.current.reset();
      return;
    }
    ctxRef.current.select(sessionId);
    if (!autoStart) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = async (n: number) => {
      const done = await attempt(sessionId, n);
      if (cancelled || done || n >= LAST_ATTEMPT) return;
      timer = setTimeout(() => void run(n + 1), START_RETRY_MS);
    };
    void run(0);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [sessionId, enabled, autoStart, attempt, stopSession]);

  return {
    stop: async () => {
      const id = live.current.sessionId;
      if (id) await stopSession(id);
    },
    setIntervalSecs: async (secs: number) => {
      const id = live.current.sessionId;
      if (!id) return;
      try {
        await live.current.bridge.invoke('monitor_set_interval', { sessionId: id, intervalSecs: secs });
      } catch (e) {
        warn('[monitor] monitor_set_interval failed', normalizeFailure(e));
      }
    },
  };
}
