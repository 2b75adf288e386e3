// The ZMODEM panel of one SSH terminal: it answers the core's requests for upload files or a
// download folder with the window's pickers or the browser's file input and downloads, shows the transfer's progress in a box at the
// bottom right of the window, and cancels on request. It only reacts to the core's events
// for its own session; the detection is the core's.
import { AlertTriangle, Check, Download, Loader2, Upload, X } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import type {
  ZmodemCompletePayload,
  ZmodemDetectedPayload,
  ZmodemFileStartPayload,
  ZmodemFinishedPayload,
  ZmodemProgressPayload,
  ZmodemRequestPayload,
} from '../../models/records';
import { browserPort, LocalFiles, type ChosenPaths, type DownloadPlace } from '../../lib/localFiles';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { terminalBridge, type Unlisten } from '../terminal/lib/bridge';
import type { ThemeColors } from '../themes/themes';
import './texts';
import './zmodem.css';
import {
  barWidth,
  detected,
  fileCompleted,
  fileStarted,
  formatSize,
  INITIAL_ZMODEM_STATE,
  percentText,
  progressed,
  remainingSeconds,
  shownPercent,
  type ZmodemMode,
  type ZmodemPanelState,
} from './zmodemState';

export const ZMODEM_UPLOAD_COMPLETE_EVENT = 'calvex:zmodem-upload-complete' as const;
const RESET_AFTER_SUCCESS_MS = 1000;
const RESET_AFTER_FAILURE_MS = 2000;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** The last component of a local path, either separator; "file" when there is none. */
export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() || 'file';
}

export interface ZmodemPanelProps {
  sessionId: string;
  colors: ThemeColors;
  /** Writes one line of its own into the session's terminal (a cancelled transfer says why). */
  notice?(text: string): void;
}

export function ZmodemTransferPanel({ sessionId, colors, notice }: ZmodemPanelProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<ZmodemPanelState>(INITIAL_ZMODEM_STATE);
  const busy = useRef(false);
  const mode = useRef<ZmodemMode | null>(null);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const texts = useRef(t);
  texts.current = t;
  const noticeRef = useRef(notice);
  noticeRef.current = notice;

  const clearReset = () => {
    if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    resetTimer.current = null;
  };
  const resetLater = (ms: number) => {
    clearReset();
    resetTimer.current = setTimeout(() => {
      resetTimer.current = null;
      mode.current = null;
      setState(INITIAL_ZMODEM_STATE);
    }, ms);
  };
  const handlers = useRef({ clearReset, resetLater });
  handlers.current = { clearReset, resetLater };

  useEffect(() => {
    const bridge = terminalBridge();
    const tr = (key: string, options?: Record<string, unknown>) => texts.current(key, options);
    let alive = true;
    const set = (next: ZmodemPanelState | ((s: ZmodemPanelState) => ZmodemPanelState)) => {
      if (alive) setState(next);
    };

    // The window's choosers, or the browser's file input and downloads.
    const files = new LocalFiles({ ...browserPort, invoke: (cmd, args) => bridge.invoke(cmd, args) });
    // The staged copies of an upload and the folder of a download, until the transfer ends.
    let chosen: ChosenPaths | null = null;
    let place: DownloadPlace | null = null;
    let deliveries: Promise<void> = Promise.resolve();
    const releaseAll = () => {
      const [c, p] = [chosen, place];
      chosen = null;
      place = null;
      void deliveries.then(() => Promise.all([c?.release(), p?.release()])).catch(() => {});
    };
    // The transfer cannot go on: the remote side is cancelled at once, so its shell comes back
    // instead of swallowing what is typed next, and the terminal says why.
    const giveUp = async (reason: string) => {
      noticeRef.current?.(tr('terminal.zmodem.messages.cancelledNotice', { reason }));
      await bridge.invoke('ssh_zmodem_cancel', { id: sessionId }).catch(() => {});
    };

    const chooseUpload = async () => {
      try {
        const picked = await files.choosePaths({ multiple: true, title: tr('terminal.zmodem.selectUploadFiles') });
        if (!alive) {
          await picked?.release();
          return;
        }
        if (!picked) {
          busy.current = false;
          set(INITIAL_ZMODEM_STATE);
          await giveUp(tr('terminal.zmodem.messages.nothingChosen'));
          return;
        }
        chosen = picked;
        const paths = picked.paths;
        mode.current = 'upload';
        set({
          ...INITIAL_ZMODEM_STATE,
          active: true,
          mode: 'upload',
          filename: paths.length === 1 ? baseName(paths[0]) : tr('terminal.zmodem.messages.uploadMultipleFilesName', { count: paths.length }),
          status: 'transferring',
          totalFiles: paths.length,
        });
        const entries = paths.map((path) => ({ path, name: baseName(path), size: 0, mtime: null }));
        await bridge.invoke('ssh_zmodem_send', { id: sessionId, files: entries });
      } catch (error) {
        set((s) => ({ ...s, active: true, status: 'error', error: tr('terminal.zmodem.messages.uploadError', { error: errorText(error) }) }));
        await giveUp(errorText(error));
      }
    };

    const chooseDownload = async () => {
      try {
        const picked = await files.downloadPlace('choose', { title: tr('terminal.zmodem.selectSaveDir') });
        if (!alive) {
          await picked?.release();
          return;
        }
        if (!picked) {
          busy.current = false;
          set(INITIAL_ZMODEM_STATE);
          await giveUp(tr('terminal.zmodem.messages.nothingChosen'));
          return;
        }
        place = picked;
        mode.current = 'download';
        set({ ...INITIAL_ZMODEM_STATE, active: true, mode: 'download', filename: tr('terminal.zmodem.messages.receiving'), status: 'transferring' });
        await bridge.invoke('ssh_zmodem_receive', { id: sessionId, dir: picked.folder });
      } catch (error) {
        set((s) => ({ ...s, active: true, status: 'error', error: tr('terminal.zmodem.messages.downloadError', { error: errorText(error) }) }));
        await giveUp(errorText(error));
      }
    };

    // A received file is handed on as soon as it is whole (a browser download in a tab).
    const received = (e: ZmodemCompletePayload) => {
      const target = place;
      if (!target || !e.success || !e.filename || target.userFolder !== null) return;
      deliveries = deliveries
        .then(() => target.deliver(`${target.folder}/${e.filename}`, e.filename))
        .catch((error) => noticeRef.current?.(tr('terminal.zmodem.messages.downloadError', { error: errorText(error) })));
    };

    const mine = <T extends { id: string }>(fn: (payload: T) => void) => (payload: T) => {
      if (alive && payload && payload.id === sessionId) fn(payload);
    };
    const subscriptions: Array<[string, (payload: never) => void]> = [
      [
        'zmodem-detected',
        mine<ZmodemDetectedPayload>((e) => {
          if (busy.current) return;
          handlers.current.clearReset();  // a new transfer outlives the last one's timed reset
          const next = detected(e.detection_type);
          mode.current = next.mode;
          set(next);
        }),
      ],
      [
        'zmodem-request',
        mine<ZmodemRequestPayload>((e) => {
          if (busy.current) return;
          busy.current = true;
          if (e.request_type === 'select_files') void chooseUpload();
          else void chooseDownload();
        }),
      ],
      ['zmodem-file-start', mine<ZmodemFileStartPayload>((e) => set((s) => fileStarted(s, e, Date.now())))],
      ['zmodem-progress', mine<ZmodemProgressPayload>((e) => set((s) => progressed(s, e, Date.now())))],
      [
        'zmodem-complete',
        mine<ZmodemCompletePayload>((e) => {
          received(e);
          set((s) => fileCompleted(s, e, tr('terminal.zmodem.status.error')));
        }),
      ],
      [
        'zmodem-finished',
        mine<ZmodemFinishedPayload>((e) => {
          busy.current = false;
          releaseAll();
          if (e.success) {
            if (mode.current === 'upload') dispatchWindowEvent(ZMODEM_UPLOAD_COMPLETE_EVENT, { sessionId, mode: 'upload', filesCount: e.files_count });
            set((s) => ({ ...s, status: 'complete' }));
            handlers.current.resetLater(RESET_AFTER_SUCCESS_MS);
          } else {
            set((s) => ({ ...s, status: 'error', error: s.error ?? tr('terminal.zmodem.messages.transferCanceled') }));
            handlers.current.resetLater(RESET_AFTER_FAILURE_MS);
          }
        }),
      ],
    ];
    const unlisten: Unlisten[] = [];
    for (const [event, callback] of subscriptions) {
      void bridge.listen(event, callback as (payload: unknown) => void).then((stop) => {
        if (alive) unlisten.push(stop);
        else stop();
      });
    }
    return () => {
      alive = false;
      for (const stop of unlisten) stop();
      handlers.current.clearReset();
      releaseAll();
    };
  }, [sessionId]);

  const cancel = async () => {
    try {
      await terminalBridge().invoke('ssh_zmodem_cancel', { id: sessionId });
      setState((s) => ({ ...s, status: 'error', error: t('terminal.zmodem.messages.transferCanceled') }));
      resetLater(RESET_AFTER_FAILURE_MS);
    } catch (error) {
      setState((s) => ({ ...s, status: 'error', error: t('terminal.zmodem.messages.cancelFailed', { error: errorText(error) }) }));
    }
  };
  const close = () => {
    clearReset();
    setState(INITIAL_ZMODEM_STATE);
  };

  if (!state.active) return null;
  const index = state.currentFileIndex + 1;
  const statusText = (() => {
    switch (state.status) {
      case 'waiting':
        return t('terminal.zmodem.status.waiting');
      case 'transferring':
        if (state.mode === 'upload') {
          return state.totalFiles > 1 ? t('terminal.zmodem.status.uploadMulti', { index, total: state.totalFiles }) : t('terminal.zmodem.status.uploadSingle');
        }
        return state.totalFiles > 1 ? t('terminal.zmodem.status.downloadMulti', { index, total: state.totalFiles }) : t('terminal.zmodem.status.downloadUnknown', { index });
      case 'complete':
        return t('terminal.zmodem.status.complete');
      default:
        return t('terminal.zmodem.status.error');
    }
  })();
  const percent = shownPercent(state);
  const remaining = remainingSeconds(state);
  const style = {
    '--zm-bg': colors.background,
    '--zm-fg': colors.foreground,
    '--zm-dim': colors.brightBlack,
    '--zm-accent': colors.blue,
    '--zm-ok': colors.green,
    '--zm-bad': colors.red,
  } as CSSProperties;

  return (
    <div className={`zmodem-panel${state.status === 'complete' ? ' passive' : ''}`} style={style} data-testid="zmodem-panel" data-status={state.status} role="status">
      <div className="zmodem-head">
        {state.status === 'waiting' || state.status === 'transferring' ? (
          <Loader2 size={14} className="zmodem-spin" aria-hidden="true" />
        ) : state.status === 'complete' ? (
          <Check size={14} className="zmodem-ok" aria-hidden="true" />
        ) : (
          <AlertTriangle size={14} className="zmodem-bad" aria-hidden="true" />
        )}
        {state.mode === 'upload' ? <Upload size={14} aria-hidden="true" /> : state.mode === 'download' ? <Download size={14} aria-hidden="true" /> : null}
        <span className="zmodem-status" data-testid="zmodem-status">
          {statusText}
        </span>
        <button type="button" className="zmodem-close" aria-label={t('common.close')} onClick={close}>
          <X size={13} />
        </button>
      </div>
      {state.filename !== '' && (
        <div className="zmodem-file" data-testid="zmodem-file">
          {state.totalFiles > 1 && <span className="zmodem-index">[{index}/{state.totalFiles}]</span>}
          {t('terminal.zmodem.labels.file')}: {state.filename}
        </div>
      )}
      {state.total > 0 && (
        <div className="zmodem-progress">
          <div className="zmodem-progress-text" data-testid="zmodem-progress">
            {t('terminal.zmodem.labels.progress')} {formatSize(state.transferred)} / {formatSize(state.total)} ({percentText(percent)}%)
          </div>
          <div className="zmodem-bar">
            <div className="zmodem-bar-fill" data-testid="zmodem-bar" style={{ width: `${barWidth(state)}%` }} />
          </div>
        </div>
      )}
      {state.speed > 0 && state.status === 'transferring' && (
        <div className="zmodem-speed" data-testid="zmodem-speed">
          <span>{formatSize(state.speed)}/s</span>
          {remaining !== null && <span>{t('terminal.zmodem.labels.remaining', { seconds: remaining })}</span>}
        </div>
      )}
      {state.error && (
        <div className="zmodem-error" data-testid="zmodem-error">
          {state.error}
        </div>
      )}
      {state.status === 'complete' && (
        <div className="zmodem-success">{t(state.mode === 'upload' ? 'terminal.zmodem.messages.uploadSuccess' : 'terminal.zmodem.messages.downloadSuccess')}</div>
      )}
      {state.status === 'transferring' && (
        <button type="button" className="btn btn-sm zmodem-cancel" onClick={() => void cancel()}>
          {t('terminal.zmodem.labels.cancel')}
        </button>
      )}
    </div>
  );
}
