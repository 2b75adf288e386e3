// The desktop sync and backup screen (Settings → Cloud Sync): the sync password, what is
// encrypted, the WebDAV folder, the local counts, uploads, the backup list, restores and deletes.
import { CheckCircle2, Cloud, Eye, EyeOff, KeyRound, Loader2, RefreshCw, RotateCcw, ShieldCheck, Trash2, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { listenWindowEvent } from '../../lib/windowEvents';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { isWrongPassword, isWrongPasswordShort } from './failures';
import { RestorePreviewDialog, type OpenedBackup } from './RestorePreviewDialog';
import { compareData, getUnifiedData } from './syncRestoreService';
import { registerSyncTexts } from './texts';
import { formatSyncTime, nowText } from './timeText';
import {
  DEFAULT_WEBDAV_CONFIG,
  hasConfig,
  LAST_SYNC_KEY,
  loadConfig,
  normalizeConfig,
  saveConfig,
  SYNC_PASSWORD_KEY,
  type WebDavConfig,
} from './webdavConfig';
import { deleteRecord, download, listRecordsWithDisplay, testConnection, upload, type BackupEntry, type UploadStage } from './webdavSyncProvider';
import './sync.css';

registerSyncTexts();

export const LOCAL_COUNT_COMMANDS = [
  ['hosts', 'list_hosts'],
  ['hostGroups', 'list_groups'],
  ['notes', 'list_notes'],
  ['noteGroups', 'list_note_groups'],
  ['snippets', 'list_snippets'],
  ['snippetGroups', 'list_snippet_groups'],
  ['credentials', 'list_syncable_credentials'],
] as const;
export type LocalCounts = Record<(typeof LOCAL_COUNT_COMMANDS)[number][0], number>;

export async function loadLocalCounts(): Promise<LocalCounts> {
  const lengths = await Promise.all(LOCAL_COUNT_COMMANDS.map(([, cmd]) => invoke<unknown[]>(cmd).then((l) => (Array.isArray(l) ? l.length : 0))));
  return Object.fromEntries(LOCAL_COUNT_COMMANDS.map(([key], i) => [key, lengths[i]])) as LocalCounts;
}

/** The password rules, in their order; the i18n key of the first broken one. */
export function passwordProblem(next: string, confirm: string): string | null {
  if (next === '') return 'settings.sync.password.empty';
  if (next !== confirm) return 'settings.sync.password.mismatch';
  if ([...next].length < 4) return 'settings.sync.password.tooShort';
  return null;
}

function PasswordField({ value, onChange, placeholder, testId }: { value: string; onChange(v: string): void; placeholder?: string; testId: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  return (
    <span className="sync-secret">
      <input type={shown ? 'text' : 'password'} value={value} onChange={(e) => onChange(e.target.value)} placeholder={placeholder} data-testid={testId} autoComplete="new-password" />
      <button type="button" className="icon-btn" onClick={() => setShown((s) => !s)} aria-label={shown ? t('settings.sync.webdav.hidePassword') : t('settings.sync.webdav.showPassword')}>
        {shown ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
    </span>
  );
}

function Card({ icon, title, badge, children, testId }: { icon: ReactNode; title: ReactNode; badge?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section className="settings-card sync-card" data-testid={testId}>
      <div className="settings-card-head">
        <h3>
          {icon}
          {title}
          {badge}
        </h3>
      </div>
      {children}
    </section>
  );
}

/** The shortcut's keys as the upload button shows them ("Meta" as "Cmd"). */
export function uploadKeys(keys: readonly string[]): string {
  return keys.map((k) => (k === 'Meta' ? 'Cmd' : k)).join('+');
}

export function SyncSettings() {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const [loaded, setLoaded] = useState(false);
  const [password, setPassword] = useState<string | null>(null);
  const [lastSync, setLastSync] = useState<string | null>(null);
  const [config, setConfig] = useState<WebDavConfig>(DEFAULT_WEBDAV_CONFIG);
  const [configSaved, setConfigSaved] = useState(false);
  const [editing, setEditing] = useState(false);
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busyConfig, setBusyConfig] = useState<'test' | 'save' | null>(null);
  const [counts, setCounts] = useState<LocalCounts | null>(null);
  const [stage, setStage] = useState<UploadStage | null>(null);
  const [records, setRecords] = useState<BackupEntry[]>([]);
  const [listing, setListing] = useState(false);
  const [listed, setListed] = useState(false);
  const [opening, setOpening] = useState<string | null>(null);
  const [opened, setOpened] = useState<OpenedBackup | null>(null);
  const [deleting, setDeleting] = useState<BackupEntry | null>(null);
  const uploadingRef = useRef(false);
  const live = useRef({ password, config, configSaved, records, loaded });
  live.current = { password, config, configSaved, records, loaded };
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const later = (ms: number, fn: () => void) => timers.current.push(setTimeout(fn, ms));
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const reloadCounts = useCallback(() => {
    loadLocalCounts().then(setCounts).catch(() => {});
  }, []);

  const reloadList = useCallback(async (): Promise<BackupEntry[]> => {
    const { password: pw, config: c, configSaved: saved } = live.current;
    if (!pw || !saved || !hasConfig(c)) return live.current.records;
    setListing(true);
    try {
      const list = await listRecordsWithDisplay(c);
      setRecords(list);
      setListed(true);
      return list;
    } catch {
      show(t('settings.sync.loadFailed'), 'error');
      return live.current.records;
    } finally {
      setListing(false);
    }
  }, [show, t]);

  // Opening: the password, the last sync and the configuration; then counts and list.
  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        const [pw, last, cfg] = await Promise.all([
          invoke<string | null>('get_setting', { key: SYNC_PASSWORD_KEY }),
          invoke<string | null>('get_setting', { key: LAST_SYNC_KEY }),
          loadConfig(),
        ]);
        if (gone) return;
        setPassword(pw || null);
        setLastSync(last);
        setConfig(cfg);
        setConfigSaved(hasConfig(cfg));
        live.current = { ...live.current, password: pw || null, config: cfg, configSaved: hasConfig(cfg) };
      } catch (error) {
        console.error('[sync] reading the sync settings failed', error);
      } finally {
        if (!gone) setLoaded(true);
      }
    })();
    later(100, reloadCounts);
    return () => {
      gone = true;
    };
  }, [reloadCounts]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (loaded) later(100, () => void reloadList());
  }, [loaded, reloadList]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- password ----
  const savePassword = async () => {
    const problem = passwordProblem(next, confirm);
    if (problem) return show(t(problem), 'error');
    try {
      await invoke('set_setting', { key: SYNC_PASSWORD_KEY, value: next });
      setPassword(next);
      live.current.password = next;
      setEditing(false);
      setNext('');
      setConfirm('');
      show(t('settings.sync.password.saved'), 'success');
      void reloadList();
    } catch {
      show(t('settings.sync.password.saveFailed'), 'error');
    }
  };

  // ---- WebDAV ----
  const edit = (patch: Partial<WebDavConfig>) => {
    setConfig((c) => ({ ...c, ...patch }));
    setConfigSaved(false);
  };
  const storeConfig = async (c: WebDavConfig) => {
    const normal = normalizeConfig(c);
    await saveConfig(normal);
    setConfig(normal);
    setConfigSaved(true);
    live.current = { ...live.current, config: normal, configSaved: true };
  };
  const onSave = async () => {
    if (!config.url.trim()) return show(t('settings.sync.webdav.configRequired'), 'error');
    setBusyConfig('save');
    try {
      await storeConfig(config);
      show(t('settings.sync.webdav.saved'), 'success');
      if (live.current.password) void reloadList();
    } catch (error) {
      show(errorText(error), 'error');
    } finally {
      setBusyConfig(null);
    }
  };
  const onTest = async () => {
    if (!config.url.trim()) return show(t('settings.sync.webdav.configRequired'), 'error');
    setBusyConfig('test');
    try {
      const answer = await testConnection(config);
      await storeConfig(config).catch(() => {});
      show(answer.message || t('settings.sync.webdav.testSuccess'), answer.ok ? 'success' : 'error');
      if (answer.ok && live.current.password) void reloadList();
    } catch (error) {
      await storeConfig(config).catch(() => {});
      show(errorText(error) || t('settings.sync.webdav.testFailed'), 'error');
    } finally {
      setBusyConfig(null);
    }
  };

  // ---- upload ----
  const runUpload = useCallback(async () => {
    if (uploadingRef.current) return;
    const { password: pw, config: c, configSaved: saved } = live.current;
    if (!saved || !hasConfig(c)) return show(t('settings.sync.webdav.configRequired'), 'error');
    if (!pw) return show(t('settings.sync.password.required'), 'error');
    uploadingRef.current = true;
    try {
      const result = await upload(c, pw, setStage);
      if (!result.success) {
        show(result.message || t('settings.sync.uploadFailed'), 'error');
        return;
      }
      const { hosts, snippets, notes, credentials } = result.stats;
      show(t('settings.sync.uploadSuccessDetail', { hosts, snippets, notes, credentials }), 'success');
      const now = nowText();
      await invoke('set_setting', { key: LAST_SYNC_KEY, value: now }).catch(() => {});
      setLastSync(now);
      void reloadList();
      reloadCounts();
    } finally {
      uploadingRef.current = false;
      setStage(null);
    }
  }, [reloadCounts, reloadList, show, t]);

  // ---- restore ----
  const openBackup = useCallback(
    async (entry: BackupEntry, short: boolean) => {
      const { password: pw, config: c, configSaved: saved } = live.current;
      if (!saved || !hasConfig(c)) return show(t('settings.sync.webdav.configRequired'), 'error');
      if (!pw) return show(t('settings.sync.password.required'), 'error');
      setOpening(entry.id);
      try {
        const result = await download(c, entry.id, pw);
        const data = getUnifiedData(result);
        const preview = await compareData(data, 'merge');
        setOpened({ entry, data, preview });
      } catch (error) {
        const text = errorText(error);
        if (short ? isWrongPasswordShort(text) : isWrongPassword(text)) show(t('settings.sync.password.wrongDetail'), 'error');
        else show(`${t(short ? 'settings.sync.downloadFailed' : 'settings.sync.restoreFailed')}: ${text}`, 'error');
      } finally {
        setOpening(null);
      }
    },
    [show, t],
  );

  const restoreDone = (changed: boolean) => {
    setOpened(null);
    const now = nowText();
    setLastSync(now);
    if (changed) void store.refreshAllData().catch(() => {});
    reloadCounts();
  };

  // ---- delete ----
  const confirmDelete = async (entry: BackupEntry) => {
    setDeleting(null);
    try {
      await deleteRecord(live.current.config, entry.id);
      show(t('settings.sync.deleteSuccess'), 'success');
      void reloadList();
    } catch (error) {
      show(errorText(error) || t('settings.sync.deleteFailed'), 'error');
    }
  };

  // ---- actions from other screens ----
  const pendingAction = useRef<string | null>(null);
  const act = useCallback(
    async (action: string) => {
      if (action === 'upload') {
        void runUpload();
        return;
      }
      if (action !== 'restore') return;
      let list = live.current.records;
      if (!listed) list = await reloadList();
      const first = list[0];
      if (!first) return show(t('settings.sync.noRecords'), 'info');
      later(100, () => {
        if (live.current.password) void openBackup(first, true);
      });
    },
    [listed, openBackup, reloadList, runUpload, show, t], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(
    () =>
      listenWindowEvent('calvex:cloud-sync-action-internal', (d) => {
        const action = typeof d?.action === 'string' ? d.action : '';
        if (live.current.loaded) void act(action);
        else pendingAction.current = action;
      }),
    [act],
  );
  useEffect(() => {
    if (loaded && pendingAction.current) {
      const action = pendingAction.current;
      pendingAction.current = null;
      void act(action);
    }
  }, [loaded, act]);

  const binding = store.shortcuts.find((s) => s.id === 'SYNC_UPLOAD');
  const keyHint = store.shortcutsEnabled && binding && binding.keys.length > 0 ? uploadKeys(binding.keys) : '';
  const uploading = stage !== null;
  const stageText = stage === 'collecting' || stage === 'encrypting' || stage === 'uploading' ? t(`settings.sync.stage.${stage}`) : null;

  return (
    <div className="sync-settings" data-testid="sync-settings">
      <Card icon={<KeyRound size={16} />} title={t('settings.sync.password.title')} testId="sync-password-card"
        badge={password ? <span className="badge new" data-testid="sync-password-set">{t('settings.sync.password.set')}</span> : null}>
        <p className="settings-desc">{t('settings.sync.password.hint')}</p>
        {!editing ? (
          <div className="settings-inline">
            <button type="button" className="btn" disabled={!loaded} onClick={() => setEditing(true)} data-testid="sync-password-edit">
              {password ? t('settings.sync.password.change') : t('settings.sync.password.setup')}
            </button>
          </div>
        ) : (
          <div className="sync-password-editor" data-testid="sync-password-editor">
            {password && (
              <div className="sync-notice">
                <strong>{t('settings.sync.password.changeNotice')}</strong>
                <span>{t('settings.sync.password.changeNoticeDesc')}</span>
              </div>
            )}
            <div className="sync-notice warn">
              <strong>{t('settings.sync.password.importantNotice')}</strong>
              <span>{t('settings.sync.password.existingBackupWarning')}</span>
              <span>{t('settings.sync.password.newUserTip')}</span>
            </div>
            <label className="sync-field">
              <span>{t('settings.sync.password.new')}</span>
              <PasswordField value={next} onChange={setNext} placeholder={t('settings.sync.password.newPlaceholder')} testId="sync-password-new" />
            </label>
            <label className="sync-field">
              <span>{t('settings.sync.password.confirm')}</span>
              <PasswordField value={confirm} onChange={setConfirm} placeholder={t('settings.sync.password.confirmPlaceholder')} testId="sync-password-confirm" />
            </label>
            <div className="sync-flow">
              <strong>{t('settings.sync.password.flowTitle')}</strong>
              <ol>
                {[1, 2, 3, 4].map((n) => (
                  <li key={n}>{t(`settings.sync.password.flowStep${n}`)}</li>
                ))}
              </ol>
            </div>
            <p className="sync-warning">{t('settings.sync.password.warning')}</p>
            <div className="settings-inline">
              <button type="button" className="btn btn-primary" onClick={() => void savePassword()} data-testid="sync-password-save">
                {t('settings.sync.password.save')}
              </button>
              <button type="button" className="btn" onClick={() => { setEditing(false); setNext(''); setConfirm(''); }}>
                {t('common.cancel', '取消')}
              </button>
            </div>
          </div>
        )}
      </Card>

      <Card icon={<ShieldCheck size={16} />} title={t('settings.sync.security.title')}
        badge={<span className="badge new">{t('settings.sync.security.localEncryptionBadge')}</span>}>
        <div className="sync-security">
          <div><span>{t('settings.sync.security.contentTitle')}</span><span className="sync-status ok">{t('settings.sync.security.encryptedStatus')}</span><small>{t('settings.sync.security.contentDesc')}</small></div>
          <div><span>{t('settings.sync.security.passwordTitle')}</span><span className="sync-status ok">{t('settings.sync.security.heldByUserStatus')}</span><small>{t('settings.sync.security.passwordLocal')}</small></div>
          <div><span>{t('settings.sync.security.remoteTitle')}</span><span className="sync-status ok">{t('settings.sync.security.unreadableStatus')}</span></div>
        </div>
        <p className="settings-desc">{t('settings.sync.security.summary')}</p>
      </Card>

      <Card icon={<Cloud size={16} />} title={t('settings.sync.webdav.title')} testId="sync-webdav-card"
        badge={<span className={`badge ${configSaved ? 'new' : 'legacy'}`} data-testid="sync-webdav-status">{configSaved ? t('settings.sync.webdav.savedStatus') : t('settings.sync.webdav.unsavedStatus')}</span>}>
        <label className="sync-field">
          <span>{t('settings.sync.webdav.url')}</span>
          <input value={config.url} onChange={(e) => edit({ url: e.target.value })} placeholder={t('settings.sync.webdav.urlPlaceholder')} data-testid="sync-webdav-url" />
        </label>
        <div className="sync-field-row">
          <label className="sync-field">
            <span>{t('settings.sync.webdav.username')}</span>
            <input value={config.username} onChange={(e) => edit({ username: e.target.value })} data-testid="sync-webdav-username" autoComplete="off" />
          </label>
          <label className="sync-field">
            <span>{t('settings.sync.webdav.password')}</span>
            <PasswordField value={config.password} onChange={(v) => edit({ password: v })} testId="sync-webdav-password" />
          </label>
        </div>
        <label className="sync-field">
          <span>{t('settings.sync.webdav.remotePath')}</span>
          <input value={config.remotePath} onChange={(e) => edit({ remotePath: e.target.value })} placeholder="Marvolt/sync" data-testid="sync-webdav-remote" />
        </label>
        <label className="sync-check">
          <input type="checkbox" checked={config.acceptInvalidCerts} onChange={(e) => edit({ acceptInvalidCerts: e.target.checked })} data-testid="sync-webdav-insecure" />
          <span>{t('settings.sync.webdav.acceptInvalidCerts')}</span>
        </label>
        <div className="settings-inline">
          <button type="button" className="btn" disabled={busyConfig !== null || !loaded} onClick={() => void onTest()} data-testid="sync-webdav-test">
            {busyConfig === 'test' ? <Loader2 size={14} className="spin" /> : <CheckCircle2 size={14} />} {t('settings.sync.webdav.test')}
          </button>
          <button type="button" className="btn btn-primary" disabled={busyConfig !== null || !loaded} onClick={() => void onSave()} data-testid="sync-webdav-save">
            {t('settings.sync.webdav.save')}
          </button>
        </div>
      </Card>

      <Card icon={<RefreshCw size={16} />} title={t('settings.sync.localData.title')} testId="sync-local-card">
        <div className="sync-counts" data-testid="sync-local-counts">
          {LOCAL_COUNT_COMMANDS.map(([key]) => (
            <div key={key} className="sync-count" data-count={key}>
              <strong>{counts ? counts[key] : '–'}</strong>
              <span>{t(`settings.sync.stats.${key}`)}</span>
            </div>
          ))}
        </div>
        <div className="settings-inline">
          <button type="button" className="btn" onClick={reloadCounts} data-testid="sync-counts-refresh">
            <RefreshCw size={14} /> {t('settings.sync.refresh')}
          </button>
          <span className="settings-desc" data-testid="sync-last-sync">
            {t('settings.sync.lastSync')}: {formatSyncTime(lastSync, 'zh-CN')}
          </span>
        </div>
        <div className="settings-inline">
          <button type="button" className="btn btn-primary" disabled={uploading || listing || !loaded || !configSaved} onClick={() => void runUpload()} data-testid="sync-upload">
            {uploading ? <Loader2 size={14} className="spin" /> : <Upload size={14} />} {stageText ?? t('settings.sync.upload')}
            {keyHint && !uploading && <kbd className="sync-kbd">{keyHint}</kbd>}
          </button>
        </div>
      </Card>

      <Card icon={<Cloud size={16} />} title={t('settings.sync.records.webdavTitle')} testId="sync-records">
        <div className="settings-inline">
          <button type="button" className="btn" disabled={listing || !loaded} onClick={() => void reloadList()} data-testid="sync-records-refresh">
            {listing ? <Loader2 size={14} className="spin" /> : <RefreshCw size={14} />} {t('settings.sync.refresh')}
          </button>
        </div>
        {records.length === 0 && !listing && (
          <div className="settings-empty" data-testid="sync-records-empty">
            {configSaved ? t('settings.sync.records.empty') : t('settings.sync.webdav.configRequired')}
          </div>
        )}
        <ul className="sync-records">
          {records.map((r) => (
            <li key={r.id} className="sync-record" data-testid="sync-record" data-record-id={r.id}>
              <div className="sync-record-head">
                <span className="sync-record-time">{formatSyncTime(r.createAt, 'zh-CN')}</span>
                <span className={`badge ${r.isLegacy ? 'legacy' : 'new'}`} data-testid="sync-record-version">{r.isLegacy ? 'V1' : 'V2'}</span>
                <span className="toolbar-spacer" />
                <button type="button" className="btn" disabled={opening !== null} onClick={() => void openBackup(r, false)} data-testid="sync-record-restore">
                  {opening === r.id ? <Loader2 size={14} className="spin" /> : <RotateCcw size={14} />} {t('settings.sync.restore')}
                </button>
                <button type="button" className="btn btn-danger" disabled={opening === r.id} onClick={() => setDeleting(r)} data-testid="sync-record-delete">
                  <Trash2 size={14} /> {t('settings.sync.delete')}
                </button>
              </div>
              <div className="sync-record-meta" data-testid="sync-record-meta">
                <span>{t('settings.sync.stats.hosts')} {r.counts.hosts}</span>
                <span>{t('settings.sync.stats.snippets')} {r.counts.snippets}</span>
                <span>{t('settings.sync.stats.notes')} {r.counts.notes}</span>
                <span>{t('settings.sync.stats.groups')} {r.counts.groups}</span>
                {r.counts.credentials > 0 && <span>{t('settings.sync.stats.credentials')} {r.counts.credentials}</span>}
                <span>{r.size} KB</span>
                {!r.isLegacy && <span data-testid="sync-record-platform">{r.platform}</span>}
                {!r.isLegacy && <span>v{r.appVersion}</span>}
              </div>
            </li>
          ))}
        </ul>
      </Card>

      {opened && (
        <RestorePreviewDialog
          backup={opened}
          onClose={() => setOpened(null)}
          onDone={restoreDone}
        />
      )}
      {deleting && (
        <ConfirmDialog
          danger
          title={t('settings.sync.deleteConfirm.title')}
          message={t('settings.sync.deleteConfirm.message')}
          confirmLabel={t('common.confirm', '确认')}
          cancelLabel={t('common.cancel', '取消')}
          onConfirm={() => void confirmDelete(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
