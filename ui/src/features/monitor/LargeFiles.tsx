// The DISK tab's large-file analysis: a scan of the remote host and the clean-up of a file,
// with warnings for system locations. The fields and the last results outlive the panel.
import { Copy, Check, Trash2, TriangleAlert } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { writeClipboard } from '../hostform/fileAccess';
import type { TerminalBridge } from '../terminal/lib/bridge';
import { normalizeFailure, protectedKind } from './monitorFormat';
import { localizeNative } from './nativeText';

export interface LargeFileEntry {
  path: string;
  size: string;
  sizeBytes: number;
}

interface Remembered {
  paths: string;
  minSize: string;
  topN: string;
  results: LargeFileEntry[] | null;
  error: string | null;
  sessionId: string | null;
}

// For the life of the page.
const remembered: Remembered = { paths: '/home /var /opt', minSize: '100', topN: '20', results: null, error: null, sessionId: null };

export const LargeFiles = memo(function LargeFiles({ sessionId, bridge }: { sessionId: string | null; bridge: TerminalBridge }) {
  const { t } = useTranslation();
  const [paths, setPaths] = useState(remembered.paths);
  const [minSize, setMinSize] = useState(remembered.minSize);
  const [topN, setTopN] = useState(remembered.topN);
  const [results, setResults] = useState<LargeFileEntry[] | null>(remembered.results);
  const [error, setError] = useState<string | null>(remembered.error);
  const [scanning, setScanning] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const [cleaning, setCleaning] = useState<LargeFileEntry | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);
  useEffect(() => {
    Object.assign(remembered, { paths, minSize, topN, results, error, sessionId });
  }, [paths, minSize, topN, results, error, sessionId]);

  const scan = async () => {
    if (!sessionId) return;
    setScanning(true);
    setResults(null);
    setError(null);
    try {
      const list = await bridge.invoke<LargeFileEntry[]>('scan_large_files', { sessionId, searchPaths: paths, minSizeMb: Number(minSize), topN: Number(topN) });
      if (mounted.current) setResults(Array.isArray(list) ? list : []);
      else remembered.results = Array.isArray(list) ? list : [];
    } catch (e) {
      const message = normalizeFailure(e).message || t('monitor.files.scanFailed');
      if (mounted.current) setError(message);
      else remembered.error = message;
    } finally {
      if (mounted.current) setScanning(false);
    }
  };

  const clean = async (entry: LargeFileEntry, action: 'truncate' | 'delete') => {
    setCleaning(null);
    try {
      await bridge.invoke('clean_file', { sessionId, filePath: entry.path, action });
      await scan();
    } catch (e) {
      setError(normalizeFailure(e).message || t('monitor.files.cleanFailed'));
    }
  };

  const copy = async (path: string) => {
    await writeClipboard(path).catch(() => {});
    setCopied(path);
    setTimeout(() => mounted.current && setCopied((c) => (c === path ? null : c)), 1500);
  };

  // A number field keeps its text; the core checks the ranges.
  const digits = (v: string) => v.replace(/[^\d]/g, '');
  return (
    <div className="mon-section mon-files" data-testid="large-files">
      <div className="mon-section-head">
        <span>{t('monitor.files.title')}</span>
      </div>
      <div className="mon-files-form">
        <label>
          {t('monitor.files.path')}
          <input value={paths} onChange={(e) => setPaths(e.target.value)} data-testid="files-paths" />
        </label>
        <label>
          {t('monitor.files.minSize')}
          <input value={minSize} inputMode="numeric" onChange={(e) => setMinSize(digits(e.target.value))} data-testid="files-min" />
        </label>
        <label>
          {t('monitor.files.topN')}
          <input value={topN} inputMode="numeric" onChange={(e) => setTopN(digits(e.target.value))} data-testid="files-top" />
        </label>
        <button type="button" className="btn btn-primary btn-sm" disabled={scanning || !sessionId} onClick={() => void scan()} data-testid="files-scan">
          {scanning ? t('monitor.files.scanning') : t('monitor.files.scan')}
        </button>
      </div>
      {error ? (
        <div className="mon-error" data-testid="files-error">
          {localizeNative(error)}
        </div>
      ) : results === null ? (
        !scanning && <div className="mon-empty">{t('monitor.files.start')}</div>
      ) : results.length === 0 ? (
        <div className="mon-empty">{t('monitor.files.none')}</div>
      ) : (
        <ol className="mon-files-list">
          {results.map((f, i) => {
            const kind = protectedKind(f.path);
            return (
              <li key={f.path} className={kind ? 'mon-protected' : undefined} data-testid="large-file" data-path={f.path}>
                <span className="mon-files-n">{i + 1}</span>
                {kind && (
                  <span className="mon-files-warn" title={t(`monitor.files.warn.${kind}`)}>
                    ⚠️
                  </span>
                )}
                <span className="mon-files-path" title={f.path}>
                  {f.path}
                </span>
                <span className="mon-files-size">{f.size}</span>
                <button type="button" className="icon-btn" title={copied === f.path ? t('monitor.files.copied') : t('monitor.files.copy')} aria-label={t('monitor.files.copy')} onClick={() => void copy(f.path)}>
                  {copied === f.path ? <Check size={11} /> : <Copy size={11} />}
                </button>
                <button type="button" className="icon-btn" title={kind ? t('monitor.files.careful') : t('monitor.files.clean')} aria-label={t('monitor.files.clean')} onClick={() => setCleaning(f)} data-testid="file-clean">
                  <Trash2 size={11} />
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {cleaning && (
        <Modal title={t('monitor.files.selectAction')} onClose={() => setCleaning(null)} width={420} testId="clean-dialog">
          <p className="modal-text mon-clean-file">
            {cleaning.path} <b>{cleaning.size}</b>
          </p>
          {protectedKind(cleaning.path) && (
            <div className="mon-critical">
              <TriangleAlert size={14} /> <b>{t('monitor.files.criticalWarning')}</b>
              <div>{t(`monitor.files.warn.${protectedKind(cleaning.path)}`)}</div>
            </div>
          )}
          <div className="mon-clean-choices">
            <button type="button" className="btn" onClick={() => void clean(cleaning, 'truncate')} data-testid="clean-truncate">
              <b>{t('monitor.files.truncate')}</b>
              <span>{t('monitor.files.truncateHint')}</span>
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void clean(cleaning, 'delete')} data-testid="clean-delete">
              <b>{t('monitor.files.delete')}</b>
              <span>{t('monitor.files.deleteHint')}</span>
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
});
