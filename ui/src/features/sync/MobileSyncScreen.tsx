// The touch interface's sync and backup screen: the same services as the desktop screen, one
// action at a time, a list whose late answers are dropped, and the URL checked before saving.
import { ChevronLeft, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { isWrongPasswordShort } from './failures';
import { RestorePreviewDialog, type OpenedBackup } from './RestorePreviewDialog';
import { LOCAL_COUNT_COMMANDS, loadLocalCounts, passwordProblem, type LocalCounts } from './SyncSettings';
import { compareData, getUnifiedData } from './syncRestoreService';
import { registerSyncTexts } from './texts';
import { formatSyncTime, nowText } from './timeText';
import { DEFAULT_WEBDAV_CONFIG, hasConfig, isHttpUrl, LAST_SYNC_KEY, loadConfig, normalizeConfig, saveConfig, SYNC_PASSWORD_KEY, type WebDavConfig } from './webdavConfig';
import { deleteRecord, download, listRecordsWithDisplay, testConnection, upload, type BackupEntry, type UploadStage } from './webdavSyncProvider';
import './sync.css';

registerSyncTexts();

export function MobileSyncScreen({ onBack }: { onBack(): void }) {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const [loaded, setLoaded] = useState(false);
  const [password, setPassword] = useState<string | null>(null);
  const [lastSync, setLastSync] = useState<string | null>(null);
  const [config, setConfig] = useState<WebDavConfig>(DEFAULT_WEBDAV_CONFIG);
  const [saved, setSaved] = useState(false);
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [counts, setCounts] = useState<LocalCounts | null>(null);
  const [records, setRecords] = useState<BackupEntry[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [stage, setStage] = useState<UploadStage | null>(null);
  const [opened, setOpened] = useState<OpenedBackup | null>(null);
  const sequence = useRef(0);
  const live = useRef({ password, config, saved });
  live.current = { password, config, saved };

  const reloadList = useCallback(async () => {
    const { password: pw, config: c, saved: s } = live.current;
    if (!pw || !s || !hasConfig(c)) return;
    const mine = ++sequence.current;
    try {
      const list = await listRecordsWithDisplay(c);
      if (mine === sequence.current) setRecords(list);
    } catch (error) {
      if (mine === sequence.current) show(errorText(error), 'error');
    }
  }, [show]);

  useEffect(() => {
    void (async () => {
      try {
        const [pw, last, cfg] = await Promise.all([
          invoke<string | null>('get_setting', { key: SYNC_PASSWORD_KEY }),
          invoke<string | null>('get_setting', { key: LAST_SYNC_KEY }),
          loadConfig(),
        ]);
        setPassword(pw || null);
        setLastSync(last);
        setConfig(cfg);
        setSaved(hasConfig(cfg));
        live.current = { password: pw || null, config: cfg, saved: hasConfig(cfg) };
        setLoaded(true);
        if (pw) loadLocalCounts().then(setCounts).catch(() => {});
        void reloadList();
      } catch {
        show(t('settings.sync.loadFailed'), 'error');
      }
    })();
  }, [reloadList, show, t]);

  // One action at a time.
  const run = async (name: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(name);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  const edit = (patch: Partial<WebDavConfig>) => {
    setConfig((c) => ({ ...c, ...patch }));
    setSaved(false);
    setRecords([]);
    sequence.current += 1;
  };

  const savePassword = () =>
    run('password', async () => {
      const problem = passwordProblem(next, confirm);
      if (problem) return void show(t(problem), 'error');
      try {
        await invoke('set_setting', { key: SYNC_PASSWORD_KEY, value: next });
        setPassword(next);
        live.current.password = next;
        setNext('');
        setConfirm('');
        show(t('settings.sync.password.saved'), 'success');
        loadLocalCounts().then(setCounts).catch(() => {});
        void reloadList();
      } catch {
        show(t('settings.sync.password.saveFailed'), 'error');
      }
    });

  const store_ = async (c: WebDavConfig) => {
    const normal = normalizeConfig(c);
    await saveConfig(normal);
    setConfig(normal);
    setSaved(true);
    live.current = { ...live.current, config: normal, saved: true };
  };

  const save = () =>
    run('save', async () => {
      if (!isHttpUrl(config.url)) return void show(t('settings.sync.webdav.invalidUrl'), 'error');
      await store_(config);
      show(t('settings.sync.webdav.saved'), 'success');
      if (live.current.password) void reloadList();
    });

  const test = () =>
    run('test', async () => {
      if (!isHttpUrl(config.url)) return void show(t('settings.sync.webdav.invalidUrl'), 'error');
      try {
        const answer = await testConnection(config);
        if (!answer.ok) return void show(answer.message || t('settings.sync.webdav.testFailed'), 'error');
        await store_(config);
        show(t('settings.sync.webdav.testSuccess'), 'success');
      } catch (error) {
        show(errorText(error) || t('settings.sync.webdav.testFailed'), 'error');
      }
    });

  const doUpload = () =>
    run('upload', async () => {
      const { password: pw, config: c, saved: s } = live.current;
      if (!s || !hasConfig(c)) return void show(t('settings.sync.webdav.configRequired'), 'error');
      if (!pw) return void show(t('settings.sync.password.required'), 'error');
      const result = await upload(c, pw, setStage);
      setStage(null);
      if (!result.success) return void show(result.message || t('settings.sync.uploadFailed'), 'error');
      const { hosts, snippets, notes, credentials } = result.stats;
      show(t('settings.sync.uploadSuccessDetail', { hosts, snippets, notes, credentials }), 'success');
      const now = nowText();
      await invoke('set_setting', { key: LAST_SYNC_KEY, value: now }).catch(() => {});
      setLastSync(now);
      loadLocalCounts().then(setCounts).catch(() => {});
      void reloadList();
    });

  const open = (entry: BackupEntry) =>
    run('restore', async () => {
      const { password: pw, config: c, saved: s } = live.current;
      if (!s || !hasConfig(c)) return void show(t('settings.sync.webdav.configRequired'), 'error');
      if (!pw) return void show(t('settings.sync.password.required'), 'error');
      try {
        const data = getUnifiedData(await download(c, entry.id, pw));
        setOpened({ entry, data, preview: await compareData(data, 'merge') });
      } catch (error) {
        const text = errorText(error);
        show(isWrongPasswordShort(text) ? t('settings.sync.password.wrongDetail') : `${t('settings.sync.downloadFailed')}: ${text}`, 'error');
      }
    });

  const remove = (entry: BackupEntry) =>
    run('delete', async () => {
      try {
        await deleteRecord(live.current.config, entry.id);
        show(t('settings.sync.deleteSuccess'), 'success');
        void reloadList();
      } catch (error) {
        show(errorText(error) || t('settings.sync.deleteFailed'), 'error');
      }
    });

  const disabled = busy !== null || !loaded;
  return (
    <div className="mobile-sync" data-testid="mobile-sync">
      <header className="mobile-sync-head">
        <button type="button" className="icon-btn" onClick={onBack} aria-label={t('common.back', '返回')}>
          <ChevronLeft size={18} />
        </button>
        <h2>{t('settings.sync.title')}</h2>
      </header>
      <section className="sync-card settings-card">
        <h3>{t('settings.sync.password.title')}</h3>
        {password && <span className="badge new">{t('settings.sync.password.set')}</span>}
        <input type="password" value={next} onChange={(e) => setNext(e.target.value)} placeholder={t('settings.sync.password.new')} data-testid="m-sync-password-new" />
        <input type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} placeholder={t('settings.sync.password.confirm')} data-testid="m-sync-password-confirm" />
        <p className="sync-warning">{t('settings.sync.password.warning')}</p>
        <button type="button" className="btn btn-primary" disabled={disabled} onClick={() => void savePassword()} data-testid="m-sync-password-save">
          {t('settings.sync.password.save')}
        </button>
      </section>
      <section className="sync-card settings-card">
        <h3>{t('settings.sync.webdav.title')}</h3>
        <span className={`badge ${saved ? 'new' : 'legacy'}`}>{saved ? t('settings.sync.webdav.savedStatus') : t('settings.sync.webdav.unsavedStatus')}</span>
        <input value={config.url} onChange={(e) => edit({ url: e.target.value })} placeholder={t('settings.sync.webdav.urlPlaceholder')} data-testid="m-sync-url" />
        <input value={config.username} onChange={(e) => edit({ username: e.target.value })} placeholder={t('settings.sync.webdav.username')} data-testid="m-sync-username" />
        <input type="password" value={config.password} onChange={(e) => edit({ password: e.target.value })} placeholder={t('settings.sync.webdav.password')} data-testid="m-sync-password" />
        <input value={config.remotePath} onChange={(e) => edit({ remotePath: e.target.value })} placeholder={t('settings.sync.webdav.remotePath')} data-testid="m-sync-remote" />
        <label className="sync-check">
          <input type="checkbox" checked={config.acceptInvalidCerts} onChange={(e) => edit({ acceptInvalidCerts: e.target.checked })} />
          <span>{t('settings.sync.webdav.acceptInvalidCerts')}</span>
        </label>
        <div className="settings-inline">
          <button type="button" className="btn" disabled={disabled} onClick={() => void test()} data-testid="m-sync-test">
            {t('settings.sync.webdav.test')}
          </button>
          <button type="button" className="btn btn-primary" disabled={disabled} onClick={() => void save()} data-testid="m-sync-save">
            {t('settings.sync.webdav.save')}
          </button>
        </div>
      </section>
      <section className="sync-card settings-card">
        <h3>{t('settings.sync.localData.title')}</h3>
        <div className="sync-counts">
          {LOCAL_COUNT_COMMANDS.map(([key]) => (
            <div key={key} className="sync-count">
              <strong>{counts ? counts[key] : '–'}</strong>
              <span>{t(`settings.sync.stats.${key}`)}</span>
            </div>
          ))}
        </div>
        <span className="settings-desc">
          {t('settings.sync.lastSync')}: {formatSyncTime(lastSync)}
        </span>
        <button type="button" className="btn btn-primary" disabled={disabled || !saved} onClick={() => void doUpload()} data-testid="m-sync-upload">
          {stage && stage !== 'done' && stage !== 'error' ? t(`settings.sync.stage.${stage}`) : t('settings.sync.upload')}
        </button>
      </section>
      <section className="sync-card settings-card">
        <h3>{t('settings.sync.records.webdavTitle')}</h3>
        {records.length === 0 && <div className="settings-empty">{saved ? t('settings.sync.records.empty') : t('settings.sync.webdav.configRequired')}</div>}
        <ul className="sync-records">
          {records.map((r) => (
            <li key={r.id} className="sync-record" data-testid="m-sync-record">
              <div className="sync-record-head">
                <span className="sync-record-time">{formatSyncTime(r.createAt)}</span>
                <span className={`badge ${r.isLegacy ? 'legacy' : 'new'}`}>{r.isLegacy ? 'V1' : 'V2'}</span>
              </div>
              <div className="sync-record-meta">
                <span>{t('settings.sync.stats.hosts')} {r.counts.hosts}</span>
                <span>{r.size} KB</span>
              </div>
              <div className="settings-inline">
                <button type="button" className="btn" disabled={disabled} onClick={() => void open(r)} data-testid="m-sync-restore">
                  {busy === 'restore' ? <Loader2 size={14} /> : null} {t('settings.sync.restore')}
                </button>
                <button type="button" className="btn btn-danger" disabled={disabled} onClick={() => void remove(r)} data-testid="m-sync-delete">
                  {t('settings.sync.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      </section>
      {opened && (
        <RestorePreviewDialog
          backup={opened}
          onClose={() => setOpened(null)}
          onDone={(changed) => {
            setOpened(null);
            setLastSync(nowText());
            if (changed) void store.refreshAllData().catch(() => {});
          }}
        />
      )}
    </div>
  );
}
