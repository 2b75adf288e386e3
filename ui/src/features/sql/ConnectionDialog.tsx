// The connection dialog: engine, name, the SQLite file or the server's address and login; a
// test runs `sql_test_connection`, and nothing is saved until the user saves.
import { FolderOpen } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { invoke } from '../../lib/bridge';
import { pickFile } from '../terminal/lib/files';
import { DEFAULT_PORTS, ENGINE_LABELS, configOf, draftOf, newDraft, validateDraft, type ConnectionDraft, type SavedConnection, type SqlKind } from './model';
import { errorText, uuid, type Busy } from './SqlManager';

interface Props {
  record: SavedConnection | null;
  busy: boolean;
  busyApi: Busy;
  onClose(): void;
  onSaved(record: SavedConnection, tested: boolean): void;
  notify(text: string, kind: 'success' | 'error' | 'info'): void;
}

type Status = { kind: 'idle' } | { kind: 'success' | 'error'; message: string };

export function ConnectionDialog({ record, busy, busyApi, onClose, onSaved, notify }: Props) {
  const { t } = useTranslation();
  const defaultName = (kind: SqlKind) => t('sqlManager.dialog.defaultName', { engine: ENGINE_LABELS[kind], defaultValue: '{{engine}} 连接' });
  const [draft, setDraft] = useState<ConnectionDraft>(() => (record ? draftOf(record) : { ...newDraft(), name: defaultName('mysql') }));
  const [testing, setTesting] = useState(false);
  const [status, setStatus] = useState<Status>({ kind: 'idle' });
  const set = (patch: Partial<ConnectionDraft>) => setDraft((d) => ({ ...d, ...patch }));

  const chooseKind = (kind: SqlKind) =>
    set({ kind, port: String(DEFAULT_PORTS[kind]), ...(record ? {} : { name: defaultName(kind) }) });

  const validated = () => {
    const v = validateDraft(draft, uuid);
    if (v.ok) return v.record;
    notify(
      v.reason === 'sqlite-path'
        ? t('sqlManager.notices.sqlitePath', '请选择 SQLite 数据库文件')
        : t('sqlManager.notices.serverFields', { engine: ENGINE_LABELS[draft.kind], defaultValue: '请填写 {{engine}} 主机和用户名' }),
      'error',
    );
    return null;
  };

  const test = async (c: SavedConnection) => {
    setTesting(true);
    setStatus({ kind: 'idle' });
    try {
      await invoke('sql_test_connection', { config: configOf(c) });
      setStatus({ kind: 'success', message: t('sqlManager.notices.connected', '连接成功') });
      return true;
    } catch (e) {
      const message = errorText(e);
      setStatus({ kind: 'error', message });
      return message;
    } finally {
      setTesting(false);
    }
  };

  const onTest = async () => {
    if (testing) return;
    const c = validated();
    if (c) await test(c);
  };

  const onSave = async (withTest: boolean) => {
    if (busy) return;
    const c = validated();
    if (!c) return;
    const op = busyApi.begin();
    try {
      if (withTest) {
        const ok = await test(c);
        if (ok !== true) {
          notify(ok, 'error');
          return;
        }
      }
      onSaved(c, withTest);
    } finally {
      busyApi.end(op);
    }
  };

  const browse = async () => {
    const picked = await pickFile([{ name: 'SQLite', extensions: ['db', 'sqlite', 'sqlite3', '*'] }]);
    if (!picked) return;
    if ('path' in picked) set({ path: picked.path, ...(draft.name.trim() ? {} : { name: 'Local SQLite' }) });
    else notify(t('sqlManager.notices.browserPath', '浏览器标签页无法读取文件路径，请直接输入数据库文件路径'), 'info');
  };

  const kinds: { kind: SqlKind; desc: string }[] = [
    { kind: 'mysql', desc: t('sqlManager.dialog.mysqlDesc', '服务器 / RDS / 云数据库') },
    { kind: 'postgres', desc: t('sqlManager.dialog.postgresDesc', 'PostgreSQL 服务') },
    { kind: 'sqlite', desc: t('sqlManager.dialog.sqliteDesc', '本地 SQLite 文件') },
  ];

  return (
    <Modal
      title={record ? t('sqlManager.dialog.editTitle', '编辑连接') : t('sqlManager.dialog.newTitle', '新建连接')}
      onClose={onClose}
      width={760}
      testId="sql-connection-dialog"
      closeOnBackdrop={false}
    >
      <p className="sql-muted">{t('sqlManager.dialog.subtitle', '配置连接信息，数据库名可选，保存后可从左侧选择数据库和表。')}</p>
      <div className="sql-dialog">
        <div className="sql-dialog-kinds">
          {kinds.map((k) => (
            <button
              key={k.kind}
              type="button"
              className={`sql-kind${draft.kind === k.kind ? ' active' : ''}`}
              data-testid={`sql-kind-${k.kind}`}
              onClick={() => chooseKind(k.kind)}
            >
              <strong>{ENGINE_LABELS[k.kind]}</strong>
              <span className="sql-muted">{k.desc}</span>
            </button>
          ))}
        </div>
        <div className="sql-dialog-form">
          <fieldset>
            <legend>{t('sqlManager.dialog.basic', '基本信息')}</legend>
            <label>
              {t('sqlManager.dialog.name', '连接名称')}
              <input className="sql-input" data-testid="sql-field-name" value={draft.name} onChange={(e) => set({ name: e.target.value })} />
            </label>
          </fieldset>
          {draft.kind === 'sqlite' ? (
            <fieldset>
              <legend>{t('sqlManager.dialog.sqliteSection', 'SQLite 文件')}</legend>
              <label>
                {t('sqlManager.dialog.file', '数据库文件')}
                <div className="sql-row">
                  <input className="sql-input" data-testid="sql-field-path" value={draft.path} onChange={(e) => set({ path: e.target.value })} />
                  <button type="button" className="sql-btn" onClick={() => void browse()}>
                    <FolderOpen size={14} /> {t('sqlManager.dialog.chooseFile', '选择文件')}
                  </button>
                </div>
              </label>
            </fieldset>
          ) : (
            <>
              <fieldset>
                <legend>{t('sqlManager.dialog.server', '服务器')}</legend>
                <div className="sql-row">
                  <label className="sql-grow">
                    {t('sqlManager.dialog.host', '主机')}
                    <input className="sql-input" data-testid="sql-field-host" value={draft.host} onChange={(e) => set({ host: e.target.value })} />
                  </label>
                  <label>
                    {t('sqlManager.dialog.port', '端口')}
                    <input className="sql-input sql-port" type="number" data-testid="sql-field-port" value={draft.port} onChange={(e) => set({ port: e.target.value })} />
                  </label>
                </div>
              </fieldset>
              <fieldset>
                <legend>{t('sqlManager.dialog.auth', '认证与数据库')}</legend>
                <label>
                  {t('sqlManager.dialog.databaseName', '数据库名')}
                  <input
                    className="sql-input"
                    data-testid="sql-field-database"
                    placeholder={t('sqlManager.dialog.databaseHint', '可留空，连接后从左侧选择')}
                    value={draft.database}
                    onChange={(e) => set({ database: e.target.value })}
                  />
                </label>
                <div className="sql-row">
                  <label className="sql-grow">
                    {t('sqlManager.dialog.username', '用户名')}
                    <input className="sql-input" data-testid="sql-field-username" value={draft.username} onChange={(e) => set({ username: e.target.value })} />
                  </label>
                  <label className="sql-grow">
                    {t('sqlManager.dialog.password', '密码')}
                    <input
                      className="sql-input"
                      type="password"
                      autoComplete="off"
                      data-testid="sql-field-password"
                      value={draft.password}
                      onChange={(e) => set({ password: e.target.value })}
                    />
                  </label>
                </div>
              </fieldset>
            </>
          )}
          {status.kind !== 'idle' && (
            <div className={`sql-status ${status.kind}`} data-testid="sql-dialog-status">
              {status.message}
            </div>
          )}
        </div>
      </div>
      <div className="modal-actions sql-dialog-actions">
        <button type="button" className="sql-btn" onClick={onClose}>
          {t('sqlManager.cancel', '取消')}
        </button>
        <button type="button" className="sql-btn" disabled={testing} onClick={() => void onTest()} data-testid="sql-dialog-test">
          {t('sqlManager.dialog.test', '测试连接')}
        </button>
        <button type="button" className="sql-btn" disabled={busy} onClick={() => void onSave(false)} data-testid="sql-dialog-save">
          {t('sqlManager.dialog.save', '保存')}
        </button>
        <button type="button" className="sql-btn primary" disabled={busy || testing} onClick={() => void onSave(true)} data-testid="sql-dialog-test-save">
          {t('sqlManager.dialog.testAndSave', '测试并保存')}
        </button>
      </div>
    </Modal>
  );
}
