// The VNC viewer of a workspace pane: noVNC on the program's local proxy, a toolbar with the
// status and the actions, and an overlay while connecting or after the connection ended.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { shownNativeText } from '../../i18n/nativeTexts';
import { exportVncDiagnostics } from '../monitor/diagnosticsExport';
import { terminalBridge } from '../terminal/lib/bridge';
import { readClipboardText, writeClipboardText } from '../terminal/lib/files';
import { VncAttempt, type AttemptDeps, type AttemptState, type RfbConstructor, type VncInputs, type VncStatus } from './vncAttempt';
import './texts';
import './vnc.css';

/** noVNC's ES modules, loaded the first time a VNC attempt needs them. */
export async function loadNoVnc(): Promise<RfbConstructor> {
  const module = await import('@novnc/novnc');
  return module.default as unknown as RfbConstructor;
}

interface Props extends VncInputs {
  onStatus?: (status: VncStatus) => void;
  onClose: () => void;
  /** Tests hand in a scripted noVNC. */
  loadRfb?: () => Promise<RfbConstructor>;
}

export function VncViewer(props: Props) {
  const { t } = useTranslation();
  const { hostId, hostName, vncHost, vncPort, password, username, onStatus, onClose } = props;
  const loadRfb = props.loadRfb ?? loadNoVnc;
  const rootRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const attemptRef = useRef<VncAttempt | null>(null);
  const [state, setState] = useState<AttemptState>({ status: 'connecting' });
  const [retry, setRetry] = useState(0);
  const [fullscreen, setFullscreen] = useState(false);
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;

  useEffect(() => {
    const bridge = terminalBridge();
    const deps: AttemptDeps = {
      invoke: (cmd, args) => bridge.invoke(cmd, args),
      loadRfb,
      writeClipboard: (text) => writeClipboardText(text).then(() => undefined),
      readClipboard: readClipboardText,
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (h) => window.clearTimeout(h as number),
    };
    let alive = true;
    const attempt = new VncAttempt({ hostId, hostName, vncHost, vncPort, password, username }, deps, (next) => {
      if (!alive) return;
      setState(next);
      statusRef.current?.(next.status);
    }, retry);
    attemptRef.current = attempt;
    if (canvasRef.current) void attempt.start(canvasRef.current);
    return () => {
      alive = false;
      attempt.cleanup();
      if (attemptRef.current === attempt) attemptRef.current = null;
    };
    // loadRfb is fixed for a viewer's life
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [retry, hostId, hostName, vncHost, vncPort, password, username]);

  useEffect(() => {
    const changed = () => setFullscreen(document.fullscreenElement === rootRef.current && !!rootRef.current);
    document.addEventListener('fullscreenchange', changed);
    return () => document.removeEventListener('fullscreenchange', changed);
  }, []);

  const reconnect = useCallback(() => {
    attemptRef.current?.userReconnect();
    setState({ status: 'connecting' });
    setRetry((n) => n + 1);
  }, []);

  const disconnect = useCallback(() => {
    attemptRef.current?.userDisconnect();
    onClose();
  }, [onClose]);

  const exportDiagnostics = useCallback(() => {
    const id = state.session?.diagnosticId ?? state.diagnosticId ?? attemptRef.current?.currentDiagnosticId;
    if (!id) return;
    exportVncDiagnostics(id, hostName || vncHost, { bridge: terminalBridge() }).catch((e) => console.warn('[VNC] failed to export diagnostics:', e));
  }, [state, hostName, vncHost]);

  const toggleFullscreen = useCallback(() => {
    const root = rootRef.current;
    if (!root) return;
    if (document.fullscreenElement) void document.exitFullscreen?.();
    else void root.requestFullscreen?.();
  }, []);

  const { status } = state;
  const ended = status === 'error' || status === 'disconnected';
  const errorShown = state.error
    ? state.error.key
      ? t(state.error.key, { reason: state.error.reason ?? t('vnc.error.unknownReason') })
      : shownNativeText(state.error.text ?? '')
    : '';

  return (
    <div className="vnc-viewer" ref={rootRef} data-testid="vnc-viewer" data-status={status}>
      <div className="vnc-toolbar">
        <span className="vnc-host" title={hostName}>{hostName}</span>
        <span className={`vnc-dot ${status}`} />
        <span className="vnc-status" data-testid="vnc-status">{t(`vnc.status.${status}`)}</span>
        <span className="vnc-spacer" />
        <button type="button" disabled={status !== 'connected'} onClick={() => attemptRef.current?.ctrlAltDel()}>
          Ctrl+Alt+Del
        </button>
        {state.diagnosticId && (
          <button type="button" title={t('vnc.diagnosticsHint')} onClick={exportDiagnostics}>
            {t('vnc.diagnostics')}
          </button>
        )}
        <button type="button" title={fullscreen ? t('vnc.exitFullscreenHint') : t('vnc.fullscreen')} onClick={toggleFullscreen}>
          {fullscreen ? t('vnc.exitFullscreen') : t('vnc.fullscreen')}
        </button>
        {ended ? (
          <button type="button" onClick={reconnect}>{t('vnc.reconnect')}</button>
        ) : (
          <button type="button" onClick={disconnect}>{t('vnc.disconnect')}</button>
        )}
        <button type="button" className="vnc-close" title={t('vnc.closePanel')} aria-label={t('vnc.closePanel')} onClick={onClose}>
          ×
        </button>
      </div>
      <div
        className="vnc-canvas"
        ref={canvasRef}
        data-testid="vnc-canvas"
        tabIndex={-1}
        onFocus={() => void attemptRef.current?.sendLocalClipboard()}
        onPointerDown={() => void attemptRef.current?.sendLocalClipboard()}
        onPaste={(e) => attemptRef.current?.sendClipboard(e.clipboardData.getData('text/plain'), true)}
      />
      {status === 'connecting' && (
        <div className="vnc-overlay">
          <div className="vnc-spinner" />
          <p>{t('vnc.connectingTo', { target: `${vncHost}:${vncPort}` })}</p>
        </div>
      )}
      {ended && (
        <div className="vnc-overlay" data-testid="vnc-ended">
          <h3>{status === 'error' ? t('vnc.failedTitle') : t('vnc.closedTitle')}</h3>
          {errorShown && <p className="vnc-error" data-testid="vnc-error">{errorShown}</p>}
          <div className="vnc-overlay-actions">
            <button type="button" onClick={reconnect}>{t('vnc.reconnectAgain')}</button>
            <button type="button" onClick={exportDiagnostics}>{t('vnc.exportDiagnostics')}</button>
          </div>
        </div>
      )}
    </div>
  );
}
