// The dialog an RDP host opens: the client check, the options of this one launch (starting
// from the host's saved ones, never saved back), the launch, its error and its diagnostic
// export. The desktop runs in the client's own window.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { shownNativeText } from '../../i18n/nativeTexts';
import { resolveOptions, type ResolvedRdpOptions } from '../../models/rdpOptions';
import { tw } from '../../i18n/twins';
import { connectionLabel, exportConnectionDiagnostics, rdpDiagnosticId } from '../monitor/diagnosticsExport';
import { terminalBridge } from '../terminal/lib/bridge';
import { checkClient, launchRdp, type RdpClientInfo, type RdpHostLike } from './rdpService';
import { RdpLaunchOptions } from './RdpLaunchOptions';
import './texts';

interface Props {
  host: RdpHostLike;
  onClose: () => void;
  toast: (text: string, kind: 'success' | 'error' | 'info') => void;
}

export function RdpConnectDialog({ host, onClose, toast }: Props) {
  const { t } = useTranslation();
  const invoke = terminalBridge().invoke;
  const [client, setClient] = useState<RdpClientInfo | null | 'failed'>(null);
  const [error, setError] = useState('');
  const [running, setRunning] = useState(false);
  const [captureId, setCaptureId] = useState<string | null>(null);
  const [platform, setPlatform] = useState('linux');
  const [options, setOptions] = useState<ResolvedRdpOptions>(() => resolveOptions(host.rdpOptions as never, 'linux'));
  const [optionsOpen, setOptionsOpen] = useState(false);

  useEffect(() => {
    let alive = true;
    checkClient(invoke).then(
      (info) => {
        if (!alive) return;
        setClient(info);
        setPlatform(info.platform);
        setOptions(resolveOptions(host.rdpOptions as never, info.platform));
        if (!info.available) setError(t('rdp.clientNotFound'));
      },
      () => {
        if (!alive) return;
        setClient('failed');
        setError(t('rdp.checkFailed'));
      },
    );
    return () => {
      alive = false;
    };
    // checked once per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const launch = async () => {
    const id = rdpDiagnosticId();
    setCaptureId(id);
    setError('');
    setRunning(true);
    try {
      const result = await launchRdp(invoke, host, options, id);
      if (result.ok) {
        toast(t('rdp.started'), 'success');
        onClose();
      } else {
        const shown = shownNativeText(result.error);
        setError(shown);
        toast(shown || t('rdp.failed'), 'error');
      }
    } finally {
      setRunning(false);
    }
  };

  const ready = client !== null && client !== 'failed' && client.available;
  return (
    <Modal title={t('rdp.dialogTitle', { name: host.name ?? '' })} onClose={onClose} testId="rdp-dialog" width={460}>
      <div className="rdp-panel">
        {client === null ? (
          <p data-testid="rdp-checking">{t('rdp.checking')}</p>
        ) : (
          client !== 'failed' && (
            <div className={`rdp-status ${client.available ? 'ok' : 'missing'}`} data-testid="rdp-client">
              <strong>{client.available ? t('rdp.clientReady') : t('rdp.clientMissing')}</strong>
              <div className="small">{`${client.clientName} (${client.platform})`}</div>
            </div>
          )
        )}
        {error && (
          <p className="rdp-error" role="alert" data-testid="rdp-error">
            {error}
          </p>
        )}
        <button type="button" className="btn" aria-expanded={optionsOpen} onClick={() => setOptionsOpen(!optionsOpen)} data-testid="rdp-options-toggle">
          {tw('高级选项（显示 / 本地资源 / 体验 / 安全） ')}
          {optionsOpen ? '▲' : '▼'}
        </button>
        <button type="button" className="btn primary" disabled={!ready || running} onClick={() => void launch()} data-testid="rdp-connect">
          {running ? t('rdp.connecting') : t('rdp.connect')}
        </button>
        {optionsOpen && <RdpLaunchOptions options={options} platform={platform} onChange={setOptions} />}
        <div className="rdp-summary small">
          <div>{`${t('rdp.address')} ${host.ip ?? ''}:${host.port ?? ''}`}</div>
          <div>{`${t('rdp.username')} ${host.username ?? ''}`}</div>
          <div>{`${t('rdp.protocol')} ${host.protocol ?? 'RDP'}`}</div>
        </div>
        {captureId && error && (
          <button
            type="button"
            className="btn"
            onClick={() =>
              void exportConnectionDiagnostics(captureId, 'rdp', connectionLabel('rdp', { host: host.ip, port: host.port }), { bridge: terminalBridge() }).catch((e) =>
                console.warn('[RDP] failed to export diagnostics:', e),
              )
            }
          >
            {t('rdp.exportDiagnostics')}
          </button>
        )}
      </div>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={onClose}>
          {t('rdp.close')}
        </button>
      </div>
    </Modal>
  );
}
