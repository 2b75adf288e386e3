// The top processes of the remote host by CPU or memory, with refresh, auto refresh and a
// confirmed kill.
import { RefreshCw, X } from 'lucide-react';
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../components/Modal';
import { warn } from '../../lib/logger';
import type { TerminalBridge } from '../terminal/lib/bridge';
import { normalizeFailure } from './monitorFormat';

export interface ProcessInfo {
  pid: number;
  user: string;
  cpu: number | null;
  mem: number | null;
  memMb: number | null;
  command: string;
  name: string;
}

export const PROCESS_LIMIT = 15;
export const AUTO_REFRESH_CHOICES = [1, 2, 3, 5, 10] as const;
export const REFETCH_AFTER_KILL_MS = 500;

/** Entries whose pid is a positive whole number. */
export function usableProcesses(list: unknown): ProcessInfo[] {
  if (!Array.isArray(list)) return [];
  return list.filter((p): p is ProcessInfo => !!p && typeof p === 'object' && Number.isInteger((p as ProcessInfo).pid) && (p as ProcessInfo).pid > 0);
}

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Its own figures only: a new sample of the panel around it does not draw it again.
export const ProcessList = memo(function ProcessList({ sessionId, order, title, bridge }: { sessionId: string | null; order: 'cpu' | 'memory'; title: string; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  const [list, setList] = useState<ProcessInfo[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [auto, setAuto] = useState(false);
  const [every, setEvery] = useState<number>(3);
  const [confirm, setConfirm] = useState<number | null>(null);
  const request = useRef(0);
  const session = useRef(sessionId);
  session.current = sessionId;

  const fetchList = useCallback(async () => {
    const id = session.current;
    if (!id) return;
    const mine = ++request.current;
    setLoading(true);
    try {
      const answer = await bridge.invoke<unknown>(order === 'cpu' ? 'get_top_cpu_processes' : 'get_top_memory_processes', { sessionId: id, limit: PROCESS_LIMIT });
      // Only the newest fetch of the same session is shown.
      if (mine === request.current && session.current === id) setList(usableProcesses(answer));
    } catch (error) {
      warn('[monitor] process list failed', normalizeFailure(error));
    } finally {
      if (mine === request.current) setLoading(false);
    }
  }, [bridge, order]);

  useEffect(() => {
    setList(null);
    request.current += 1;
    if (sessionId) void fetchList();
  }, [sessionId, fetchList]);

  useEffect(() => {
    if (!auto || !sessionId) return;
    const timer = setInterval(() => void fetchList(), every * 1000);
    return () => clearInterval(timer);
  }, [auto, every, sessionId, fetchList]);

  const kill = async (pid: number) => {
    setConfirm(null);
    const id = session.current;
    if (!id) return;
    try {
      await bridge.invoke('kill_process', { sessionId: id, pid, force: false });
      setTimeout(() => void fetchList(), REFETCH_AFTER_KILL_MS);
    } catch (error) {
      warn('[monitor] kill_process failed', normalizeFailure(error));
    }
  };

  return (
    <div className="mon-section mon-procs" data-testid={`process-list-${order}`}>
      <div className="mon-section-head">
        <span>{title}</span>
        <label className="mon-auto">
          <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} data-testid="auto-refresh" />
          {t('monitor.proc.autoRefresh')}
        </label>
        <select value={every} onChange={(e) => setEvery(Number(e.target.value))} aria-label={t('monitor.proc.autoRefresh')}>
          {AUTO_REFRESH_CHOICES.map((s) => (
            <option key={s} value={s}>
              {t('monitor.proc.every', { count: s })}
            </option>
          ))}
        </select>
        <button type="button" className="icon-btn" title={t('monitor.proc.refresh')} aria-label={t('monitor.proc.refresh')} disabled={!sessionId || loading} onClick={() => void fetchList()} data-testid="process-refresh">
          <RefreshCw size={12} className={loading ? 'spin' : undefined} />
        </button>
      </div>
      {!sessionId ? (
        <div className="mon-empty">{t('monitor.proc.noSession')}</div>
      ) : list === null ? (
        <div className="mon-empty">{t('monitor.proc.clickRefresh')}</div>
      ) : (
        <table className="mon-table">
          <thead>
            <tr>
              <th>{t('monitor.proc.pid')}</th>
              <th>{t('monitor.proc.name')}</th>
              <th>{t('monitor.proc.cpu')}</th>
              <th>{t('monitor.proc.mem')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((p) => (
              <tr key={p.pid} data-testid="process-row" data-pid={p.pid}>
                <td>{p.pid}</td>
                <td className="mon-proc-name" title={p.command}>
                  {p.name}
                </td>
                <td className={num(p.cpu) > 50 ? 'mon-red' : 'mon-green'}>{num(p.cpu).toFixed(1)}%</td>
                <td>{num(p.mem).toFixed(1)}%</td>
                <td>
                  <button type="button" className="icon-btn mon-kill" title={t('monitor.proc.kill')} aria-label={t('monitor.proc.kill')} onClick={() => setConfirm(p.pid)} data-testid="process-kill">
                    <X size={11} />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {confirm !== null && (
        <ConfirmDialog
          title={t('monitor.proc.confirmTitle')}
          message={t('monitor.proc.confirmText', { pid: confirm })}
          confirmLabel={t('monitor.proc.confirm')}
          cancelLabel={t('monitor.proc.cancel')}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => void kill(confirm)}
        />
      )}
    </div>
  );
});
