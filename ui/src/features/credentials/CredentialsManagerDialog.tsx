import { CheckSquare, Cloud, Key, Lock, MoreVertical, Pen, Plus, Square, Trash2, Upload, X } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../../components/escape';
import { localFiles } from '../../lib/localFiles';
import type { CreateCredentialInput, Credential, CredentialType, UpdateCredentialInput } from '../../models/records';
import {
  BLANK_FORM,
  createInput,
  formFromCredential,
  menuPosition,
  summaryLine,
  switchType,
  updateInput,
  validateForm,
  type CredentialFormValues,
} from './credentialForm';
import './credentials.css';

export interface CredentialsManagerDialogProps {
  isOpen: boolean;
  onClose(): void;
  credentials: Credential[];
  onAdd(input: CreateCredentialInput): Promise<Credential>;
  onUpdate(id: string, updates: UpdateCredentialInput): Promise<Credential>;
  onDelete(id: string): Promise<void>;
  onSelect?(credential: Credential): void;
  selectMode?: boolean;
  credentialTypeFilter?: CredentialType | null;
}

type View = 'list' | 'add' | 'edit';
const BATCH = '__batch__';
const KEY_EXTENSIONS = ['pem', 'key', 'pub', 'crt', 'cer', 'ppk', 'id_rsa', 'id_ed25519', '*'];

function failureMessage(error: unknown): string | null {
  if (error && typeof error === 'object' && 'message' in error && typeof (error as Error).message === 'string') {
    return (error as Error).message;
  }
  return null;
}

/** Reads one chosen file (the window's chooser or the browser's); null when cancelled. */
async function importKeyFile(): Promise<string | null> {
  const chosen = await localFiles.chooseText({ filters: [{ name: 'Key Files', extensions: KEY_EXTENSIONS }] });
  return chosen?.text ?? null;
}

export function CredentialsManagerDialog({
  isOpen,
  onClose,
  credentials,
  onAdd,
  onUpdate,
  onDelete,
  onSelect,
  selectMode = false,
  credentialTypeFilter = null,
}: CredentialsManagerDialogProps) {
  const { t } = useTranslation();
  const [view, setView] = useState<View>('list');
  const [form, setForm] = useState<CredentialFormValues>(BLANK_FORM);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [errorKey, setErrorKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<string[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState<string | null>(null);
  const [menuRow, setMenuRow] = useState<string | null>(null);
  const [contextMenu, setContextMenu] = useState<{ x: number; y: number; credential: Credential } | null>(null);

  useEffect(() => {
    if (!isOpen) return;
    setView('list');
    setForm(BLANK_FORM);
    setEditingId(null);
    setErrorKey('');
    setPendingDelete([]);
    setSelected(new Set());
  }, [isOpen]);

  useEffect(() => {
    const ids = new Set(credentials.map((c) => c.id));
    setSelected((current) => {
      const kept = [...current].filter((id) => ids.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [credentials]);

  useEffect(() => {
    if (!contextMenu && !menuRow) return;
    const close = () => {
      setContextMenu(null);
      setMenuRow(null);
    };
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [contextMenu, menuRow]);

  // Escape closes what is in front: the delete question, the form (back to the list), or the
  // manager itself.
  useEscape(() => {
    if (pendingDelete.length > 0) setPendingDelete([]);
    else if (view !== 'list') {
      setView('list');
      setForm(BLANK_FORM);
      setEditingId(null);
    } else onClose();
  }, isOpen);

  if (!isOpen) return null;

  // The error line shows either a translation key or a failure's own message.
  const errorShown = errorKey.startsWith('credentials.') ? t(errorKey) : errorKey;
  const shown = selectMode && credentialTypeFilter ? credentials.filter((c) => c.credentialType === credentialTypeFilter) : credentials;
  const allSelected = shown.length > 0 && shown.every((c) => selected.has(c.id));

  const startAdd = () => {
    setView('add');
    setForm(BLANK_FORM);
    setEditingId(null);
    setErrorKey('');
  };
  const startEdit = (c: Credential) => {
    setView('edit');
    setForm(formFromCredential(c));
    setEditingId(c.id);
    setErrorKey('');
    setMenuRow(null);
    setContextMenu(null);
  };
  const backToList = () => {
    setView('list');
    setForm(BLANK_FORM);
    setEditingId(null);
  };

  const save = async () => {
    setErrorKey('');
    const problem = validateForm(form);
    if (problem) {
      setErrorKey(problem);
      return;
    }
    setSaving(true);
    try {
      if (view === 'add') await onAdd(createInput(form));
      else if (editingId) await onUpdate(editingId, updateInput(form));
      backToList();
    } catch (error) {
      setErrorKey(failureMessage(error) ?? 'credentials.errors.saveFailed');
    } finally {
      setSaving(false);
    }
  };

  const runDelete = async () => {
    const ids = pendingDelete;
    setPendingDelete([]);
    setDeleting(ids.length > 1 ? BATCH : ids[0]);
    try {
      for (const id of ids) {
        try {
          await onDelete(id);
        } catch (error) {
          setErrorKey(failureMessage(error) ?? 'credentials.errors.deleteFailed');
          return;
        }
        setSelected((current) => {
          const next = new Set(current);
          next.delete(id);
          return next;
        });
      }
    } finally {
      setDeleting(null);
    }
  };

  const importInto = async (field: 'privateKey' | 'certificate') => {
    try {
      const text = await importKeyFile();
      if (text !== null) setForm((f) => ({ ...f, [field]: text }));
    } catch {
      setErrorKey('credentials.errors.importFailed');
    }
  };

  const toggleSelected = (id: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const onRowContext = (event: MouseEvent, credential: Credential) => {
    event.preventDefault();
    event.stopPropagation();
    setMenuRow(null);
    const at = menuPosition(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
    setContextMenu({ ...at, credential });
  };

  const list = (
    <>
      <div className="cred-header">
        <h3>{selectMode ? t('credentials.selectTitle') : t('credentials.title')}</h3>
        <div className="cred-header-actions">
          <button type="button" className="btn btn-primary" onClick={startAdd}>
            <Plus size={14} /> {t('credentials.add')}
          </button>
          <button type="button" className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
      </div>
      {!selectMode && shown.length > 0 && (
        <div className="cred-batch">
          <button
            type="button"
            className="cred-select-all"
            onClick={() =>
              setSelected((current) => {
                const next = new Set(current);
                for (const c of shown) {
                  if (allSelected) next.delete(c.id);
                  else next.add(c.id);
                }
                return next;
              })
            }
          >
            {allSelected ? <CheckSquare size={14} /> : <Square size={14} />} {t('common.selectAll')}
          </button>
          <span className="cred-count">
            {t('common.selected')} {selected.size}
          </span>
          <button
            type="button"
            className="btn btn-danger btn-sm"
            disabled={selected.size === 0 || deleting === BATCH}
            onClick={() => setPendingDelete([...selected])}
          >
            <Trash2 size={14} /> {t('credentials.delete')}
          </button>
        </div>
      )}
      <div className="cred-list">
        {shown.length === 0 && (
          <div className="cred-empty">
            <Key size={28} />
            <span>{t('credentials.empty')}</span>
          </div>
        )}
        {shown.map((c) => {
          const isSelected = selected.has(c.id);
          const summary = summaryLine(c, (key) => t(key));
          return (
            <div
              key={c.id}
              className={`cred-row${isSelected ? ' selected' : ''}${selectMode ? ' selectable' : ''}`}
              data-testid="credential-row"
              onClick={() => selectMode && onSelect?.(c)}
              onContextMenu={(e) => onRowContext(e, c)}
            >
              {!selectMode && (
                <button
                  type="button"
                  className="cred-check"
                  title={isSelected ? t('common.selected') : t('common.select')}
                  onClick={(e) => {
                    e.stopPropagation();
                    toggleSelected(c.id);
                  }}
                >
                  {isSelected ? <CheckSquare size={16} /> : <Square size={16} />}
                </button>
              )}
              {c.credentialType === 'KEY' ? <Key size={16} className="cred-icon-key" /> : <Lock size={16} className="cred-icon-lock" />}
              <div className="cred-text">
                <div className="cred-name">{c.name}</div>
                {summary && <div className="cred-summary">{summary}</div>}
              </div>
              {c.syncEnabled && (
                <span title={t('credentials.form.syncEnabled')}>
                  <Cloud size={14} />
                </span>
              )}
              <span className="cred-type">{c.credentialType === 'KEY' ? t('credentials.typeKey') : t('credentials.typePassword')}</span>
              {!selectMode && (
                <div className="cred-actions">
                  <button
                    type="button"
                    className="icon-btn"
                    title={t('credentials.actions')}
                    aria-label={t('credentials.actions')}
                    onClick={(e) => {
                      e.stopPropagation();
                      setContextMenu(null);
                      setMenuRow(menuRow === c.id ? null : c.id);
                    }}
                  >
                    <MoreVertical size={16} />
                  </button>
                  {menuRow === c.id && (
                    <div className="menu menu-right" onClick={(e) => e.stopPropagation()}>
                      <button type="button" onClick={() => startEdit(c)}>
                        <Pen size={14} /> {t('credentials.edit')}
                      </button>
                      <button
                        type="button"
                        className="danger"
                        onClick={() => {
                          setMenuRow(null);
                          setPendingDelete([c.id]);
                        }}
                      >
                        <Trash2 size={14} /> {t('credentials.delete')}
                      </button>
                    </div>
                  )}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </>
  );

  const field = (key: keyof CredentialFormValues) => ({
    value: form[key] as string,
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });

  const formView = (
    <>
      <div className="cred-header">
        <h3>{view === 'add' ? t('credentials.addTitle') : t('credentials.editTitle')}</h3>
        <button type="button" className="icon-btn" aria-label={t('common.close')} onClick={backToList}>
          <X size={16} />
        </button>
      </div>
      <div className="cred-form">
        <label className="field">
          <span>{t('credentials.form.name')}</span>
          <input type="text" placeholder={t('credentials.form.namePlaceholder')} {...field('name')} />
        </label>
        <label className="field">
          <span>{t('credentials.form.username')}</span>
          <input
            type="text"
            placeholder={t('credentials.form.usernamePlaceholder')}
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            {...field('username')}
          />
        </label>
        <div className="field">
          <span>{t('credentials.form.type')}</span>
          <div className="segmented">
            <button
              type="button"
              className={form.credentialType === 'KEY' ? 'active' : ''}
              onClick={() => setForm((f) => switchType(f, 'KEY'))}
            >
              <Key size={14} /> {t('credentials.typeKey')}
            </button>
            <button
              type="button"
              className={form.credentialType === 'PASSWORD' ? 'active' : ''}
              onClick={() => setForm((f) => switchType(f, 'PASSWORD'))}
            >
              <Lock size={14} /> {t('credentials.typePassword')}
            </button>
          </div>
        </div>
        {form.credentialType === 'KEY' ? (
          <>
            <div className="field">
              <div className="field-head">
                <span>{t('credentials.form.privateKey')}</span>
                <button type="button" className="btn btn-sm" onClick={() => void importInto('privateKey')}>
                  <Upload size={12} /> {t('credentials.form.import')}
                </button>
              </div>
              <textarea className="mono" rows={6} placeholder="-----BEGIN OPENSSH PRIVATE KEY-----" {...field('privateKey')} />
            </div>
            <label className="field">
              <span>{t('credentials.form.passphrase')}</span>
              <input type="password" placeholder={t('credentials.form.passphrasePlaceholder')} {...field('passphrase')} />
            </label>
            <div className="field">
              <div className="field-head">
                <span>{t('credentials.form.certificate')}</span>
                <button type="button" className="btn btn-sm" onClick={() => void importInto('certificate')}>
                  <Upload size={12} /> {t('credentials.form.import')}
                </button>
              </div>
              <textarea className="mono" rows={4} placeholder={t('credentials.form.certificatePlaceholder')} {...field('certificate')} />
            </div>
          </>
        ) : (
          <label className="field">
            <span>{t('credentials.form.password')}</span>
            <input type="password" placeholder={t('credentials.form.passwordPlaceholder')} {...field('password')} />
          </label>
        )}
        <label className="field">
          <span>{t('credentials.form.description')}</span>
          <input type="text" placeholder={t('credentials.form.descriptionPlaceholder')} {...field('description')} />
        </label>
        <div className="cred-sync">
          <Cloud size={16} />
          <div>
            <div>{t('credentials.form.syncEnabled')}</div>
            <div className="muted">{t('credentials.form.syncEnabledHint')}</div>
          </div>
          <input
            type="checkbox"
            role="switch"
            className="switch"
            aria-label={t('credentials.form.syncEnabled')}
            checked={form.syncEnabled}
            onChange={(e) => setForm((f) => ({ ...f, syncEnabled: e.target.checked }))}
          />
        </div>
        {errorShown && (
          <div className="form-error" role="alert">
            {errorShown}
          </div>
        )}
      </div>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={backToList}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
          {saving ? t('common.saving') : t('common.save')}
        </button>
      </div>
    </>
  );

  return (
    <div
      className="modal-backdrop cred-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && view === 'list') onClose();
      }}
    >
      <div className="cred-panel" role="dialog" aria-modal="true" data-testid="credentials-dialog">
        {view === 'list' ? list : formView}
      </div>
      {pendingDelete.length > 0 && (
        <div
          className="modal-backdrop"
          style={{ zIndex: 1200 }}
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) setPendingDelete([]);
          }}
        >
          <div className="modal-panel" role="alertdialog" style={{ width: 360 }}>
            <div className="modal-body">
              <p className="modal-text">
                {pendingDelete.length === 1
                  ? t('credentials.confirmDelete')
                  : t('credentials.confirmDeleteBatch', { count: pendingDelete.length })}
              </p>
              <div className="modal-footer">
                <button type="button" className="btn" onClick={() => setPendingDelete([])}>
                  {t('common.cancel')}
                </button>
                <button type="button" className="btn btn-danger" onClick={() => void runDelete()}>
                  {t('credentials.delete')}
                </button>
              </div>
            </div>
          </div>
        </div>
      )}
      {contextMenu && (
        <div className="menu context-menu" style={{ left: contextMenu.x, top: contextMenu.y }} onClick={(e) => e.stopPropagation()}>
          <button type="button" onClick={() => startEdit(contextMenu.credential)}>
            <Pen size={14} /> {t('credentials.edit')}
          </button>
          <button
            type="button"
            className="danger"
            onClick={() => {
              setPendingDelete([contextMenu.credential.id]);
              setContextMenu(null);
            }}
          >
            <Trash2 size={14} /> {t('credentials.delete')}
          </button>
        </div>
      )}
    </div>
  );
}
