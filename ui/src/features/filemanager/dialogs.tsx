// The file manager's small dialogs: rename, permissions, new folder, new file, copy-to or
// move-to, archive, delete and a plain confirmation. Each keeps its field valid before it
// submits, shows "processing" while its action runs and stays open when the action fails.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import type { SftpEntry } from '../../models/records';
import type { ArchiveFormat } from './names';
import { archiveNameFor } from './names';
import type { CompressConflict, ExtractDirPolicy, ExtractFilePolicy } from './remoteArchive';
import type { ArchiveForm, ArchiveModal, ConfirmOptions } from './useRemoteArchive';
import { tw } from '../../i18n/twins';

type T = (key: string) => string;

// ---- validation (texts or i18n keys; null when valid) ----

export function renameError(name: string, current: string): string | null {
  const v = name.trim();
  if (v === '') return 'fileManager.rename.validation.empty';
  if (v.includes('/')) return 'fileManager.rename.validation.slash';
  if (v === current) return 'fileManager.rename.validation.unchanged';
  return null;
}

export function newFolderError(name: string, existing: readonly string[]): string | null {
  const v = name.trim();
  if (v === '') return 'fileManager.createFolder.validation.empty';
  if (v.includes('/')) return 'fileManager.createFolder.validation.slash';
  if (v === '.' || v === '..') return 'fileManager.createFolder.validation.invalid';
  if (existing.includes(v)) return tw('已存在同名文件或文件夹');
  return null;
}

export function newFileError(name: string, existing: readonly string[]): string | null {
  const v = name.trim();
  if (v === '') return tw('请输入文件名');
  if (v.includes('/')) return tw('文件名不能包含 /');
  if (v === '.' || v === '..') return tw('文件名无效');
  if (existing.includes(v)) return tw('已存在同名文件或文件夹');
  return null;
}

export function archiveNameError(name: string, mode: 'compress' | 'extract'): string | null {
  const v = name.trim();
  if (v === '') return mode === 'compress' ? 'fileManager.archive.validationEmptyCompress' : 'fileManager.archive.validationEmptyExtract';
  if (v.includes('/') || v.includes('\\')) return 'fileManager.archive.validationSlash';
  if (v === '.' || v === '..') return 'fileManager.archive.validationInvalid';
  return null;
}

export function targetDirError(text: string): string | null {
  const v = text.trim();
  if (v === '') return tw('请输入目标目录');
  if (!v.startsWith('/')) return tw('请输入绝对路径，例如 /var/www');
  return null;
}

/** The copy-to target: backslashes to "/", runs of "/" folded, a trailing "/" dropped. */
export function normalizeTargetDir(text: string): string {
  const v = text.trim().replace(/\\/g, '/').replace(/\/{2,}/g, '/');
  return v.length > 1 && v.endsWith('/') ? v.slice(0, -1) : v;
}

// ---- shared pieces ----

/** Runs `submit`; closes on success, stays open (the action showed its failure) otherwise. */
function useSubmit(onSubmit: () => Promise<void>, onClose: () => void) {
  const [pending, setPending] = useState(false);
  const run = async () => {
    if (pending) return;
    setPending(true);
    try {
      await onSubmit();
      onClose();
    } catch {
      // The action has shown its failure; the dialog stays for another try.
    } finally {
      setPending(false);
    }
  };
  return { pending, run };
}

function SelectedInput({
  value,
  onChange,
  onEnter,
  placeholder,
  label,
}: {
  value: string;
  onChange: (v: string) => void;
  onEnter: () => void;
  placeholder?: string;
  label: string;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="fm-field"
      aria-label={label}
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          onEnter();
        }
      }}
    />
  );
}

function Footer({ children }: { children: ReactNode }) {
  return <div className="modal-footer">{children}</div>;
}

function Hint({ error, hint, t }: { error: string | null; hint: string; t: T }) {
  return error ? (
    <div className="fm-invalid" role="alert">
      {t(error)}
    </div>
  ) : (
    <div className="fm-hint">{hint}</div>
  );
}

// ---- rename ----

export function RenameDialog({
  title,
  description,
  currentName,
  onClose,
  onSubmit,
}: {
  title?: string;
  description?: string;
  currentName: string;
  onClose: () => void;
  onSubmit: (name: string) => Promise<void>;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState(currentName);
  const error = renameError(name, currentName);
  const { pending, run } = useSubmit(() => onSubmit(name.trim()), onClose);
  const submit = () => !error && void run();
  return (
    <Modal title={title ?? t('fileManager.rename.title')} onClose={onClose} width={400} testId="fm-rename-dialog">
      {description && <p className="fm-dialog-sub">{description}</p>}
      <label className="fm-label">{t('fileManager.common.name')}</label>
      <SelectedInput value={name} onChange={setName} onEnter={submit} placeholder={t('fileManager.rename.placeholder')} label={t('fileManager.common.name')} />
      <Hint error={error} hint={t('fileManager.common.enterSubmit')} t={t} />
      <Footer>
        <button type="button" className="btn" onClick={onClose}>
          {t('fileManager.common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={!!error || pending} onClick={submit}>
          {pending ? t('fileManager.common.processing') : t('fileManager.common.confirm')}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- permissions ----

const BITS = [
  ['read', [256, 32, 4]],
  ['write', [128, 16, 2]],
  ['execute', [64, 8, 1]],
] as const;
const WHO = ['user', 'group', 'other'] as const;

/** The mode sent: the file-type bits of `initial` and the nine permission bits of `perms`. */
export function submittedMode(initial: number, perms: number): number {
  return (initial & 0o170000) | (perms & 0o777);
}

export function PermissionsDialog({
  title,
  description,
  initialMode,
  onClose,
  onSubmit,
}: {
  title: string;
  description?: string;
  initialMode: number;
  onClose: () => void;
  onSubmit: (mode: number) => Promise<void>;
}) {
  const { t } = useTranslation();
  const [perms, setPerms] = useState(initialMode & 0o777);
  const { pending, run } = useSubmit(() => onSubmit(submittedMode(initialMode, perms)), onClose);
  const k = (key: string) => t(`fileManager.permissions.${key}`);
  return (
    <Modal title={title} onClose={onClose} width={400} testId="fm-perms-dialog">
      {description && <p className="fm-dialog-sub">{description}</p>}
      <div className="fm-label">
        {k('octalLabel')}: <code data-testid="fm-perms-octal">{perms.toString(8).padStart(3, '0')}</code>
      </div>
      <table className="fm-perms">
        <thead>
          <tr>
            <th />
            {WHO.map((w) => (
              <th key={w}>{k(w)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {BITS.map(([row, bits]) => (
            <tr key={row}>
              <th>{k(row)}</th>
              {bits.map((bit, i) => {
                const on = (perms & bit) !== 0;
                return (
                  <td key={bit}>
                    <button
                      type="button"
                      className={`fm-toggle${on ? ' fm-on' : ''}`}
                      aria-pressed={on}
                      aria-label={`${k(WHO[i])} ${k(row)}`}
                      onClick={() => setPerms((p) => p ^ bit)}
                      onKeyDown={(e) => e.key === 'Enter' && e.stopPropagation()}
                    >
                      {on ? k('allow') : k('deny')}
                    </button>
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <Footer>
        <button type="button" className="btn" onClick={onClose}>
          {t('fileManager.common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={pending} onClick={() => void run()}>
          {pending ? t('fileManager.common.processing') : t('fileManager.common.save')}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- new folder and new file ----

export function NewEntryDialog({
  kind,
  basePath,
  existingNames,
  onClose,
  onSubmit,
}: {
  kind: 'folder' | 'file';
  basePath: string;
  existingNames: readonly string[];
  onClose: () => void;
  onSubmit: (name: string) => Promise<void>;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const folder = kind === 'folder';
  const error = folder ? newFolderError(name, existingNames) : newFileError(name, existingNames);
  const { pending, run } = useSubmit(() => onSubmit(name.trim()), onClose);
  const submit = () => !error && void run();
  const label = folder ? t('fileManager.createFolder.nameLabel') : tw('文件名');
  return (
    <Modal title={folder ? t('fileManager.createFolder.title') : tw('新建文件')} onClose={onClose} width={400} testId={folder ? 'fm-new-folder-dialog' : 'fm-new-file-dialog'}>
      <p className="fm-dialog-sub">{basePath}</p>
      <label className="fm-label">{label}</label>
      <SelectedInput value={name} onChange={setName} onEnter={submit} placeholder={folder ? t('fileManager.createFolder.placeholder') : tw('例如: index.html')} label={label} />
      {/* The message shows once something was typed. */}
      <Hint error={name === '' ? null : error} hint={folder ? t('fileManager.common.enterSubmit') : tw('按 Enter 创建')} t={t} />
      <Footer>
        <button type="button" className="btn" onClick={onClose}>
          {folder ? t('fileManager.common.cancel') : tw('取消')}
        </button>
        <button type="button" className="btn btn-primary" disabled={!!error || pending} onClick={submit}>
          {pending ? (folder ? tw('处理中…') : tw('创建中...')) : tw('创建')}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- copy-to and move-to ----

export function CopyToDialog({
  mode,
  items,
  currentPath,
  onClose,
  onSubmit,
}: {
  mode: 'copy' | 'cut';
  items: readonly { path: string; name: string; kind: string }[];
  currentPath: string;
  onClose: () => void;
  /** Resolves true when the copy or move reported no failure. */
  onSubmit: (target: string) => Promise<boolean>;
}) {
  const [target, setTarget] = useState(currentPath);
  const [touched, setTouched] = useState(false);
  const [pending, setPending] = useState(false);
  const error = targetDirError(target);
  const submit = async () => {
    setTouched(true);
    if (error || pending) return;
    setPending(true);
    try {
      if (await onSubmit(normalizeTargetDir(target))) onClose();
    } finally {
      setPending(false);
    }
  };
  const title = mode === 'copy' ? tw('复制到...') : tw('移动到...');
  return (
    <Modal title={title} onClose={onClose} width={440} testId="fm-copyto-dialog">
      <p className="fm-dialog-sub">{items.length === 1 ? items[0].path : tw('{{count}} 个项目', { count: items.length })}</p>
      <ul className="fm-item-list">
        {items.slice(0, 8).map((item) => (
          <li key={item.path}>
            <span className="fm-tag">{item.kind === 'folder' ? 'DIR' : 'FILE'}</span> {item.name}
          </li>
        ))}
        {items.length > 8 && <li className="fm-more">{tw('还有 {{count}} 个项目', { count: items.length - 8 })}</li>}
      </ul>
      <label className="fm-label">{tw('目标目录')}</label>
      <SelectedInput
        value={target}
        onChange={(v) => (setTarget(v), setTouched(true))}
        onEnter={() => void submit()}
        placeholder="/path/to/directory"
        label={tw('目标目录')}
      />
      {touched && error && (
        <div className="fm-invalid" role="alert">
          {error}
        </div>
      )}
      <Footer>
        <button type="button" className="btn" onClick={onClose}>
          {tw('取消')}
        </button>
        <button type="button" className="btn btn-primary" disabled={pending} onClick={() => void submit()}>
          {pending ? tw('处理中...') : mode === 'copy' ? tw('复制') : tw('移动')}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- archive ----

export function ArchiveDialog({ modal, onClose, onSubmit }: { modal: ArchiveModal; onClose: () => void; onSubmit: (form: ArchiveForm) => Promise<void> }) {
  const { t } = useTranslation();
  const compress = modal.mode === 'compress';
  const [name, setName] = useState(modal.defaultName);
  const [format, setFormat] = useState<ArchiveFormat>('tar.gz');
  const [conflict, setConflict] = useState<CompressConflict>('keepBoth');
  const [dirPolicy, setDirPolicy] = useState<ExtractDirPolicy>('merge');
  const [filePolicy, setFilePolicy] = useState<ExtractFilePolicy>('overwrite');
  const error = archiveNameError(name, modal.mode);
  const { pending, run } = useSubmit(
    () =>
      onSubmit(
        compress
          ? { name: name.trim(), format, compressConflictPolicy: conflict }
          : { name: name.trim(), extractDirPolicy: dirPolicy, extractFilePolicy: filePolicy },
      ),
    onClose,
  );
  const submit = () => !error && !pending && void run();
  const k = (key: string) => t(`fileManager.archive.${key}`);
  const changeFormat = (next: ArchiveFormat) => {
    // The proposed name follows the format while the user has not changed it.
    if (name.trim() === archiveNameFor(modal.entry.name, format)) setName(archiveNameFor(modal.entry.name, next));
    setFormat(next);
  };
  const radio = <V extends string>(group: string, value: V, current: V, set: (v: V) => void, label: string) => (
    <label key={value} className="fm-radio">
      <input type="radio" name={group} checked={current === value} onChange={() => set(value)} /> {label}
    </label>
  );
  return (
    <Modal title={compress ? k('titleCompress') : k('titleExtract')} onClose={onClose} width={460} testId="fm-archive-dialog">
      <p className="fm-dialog-sub">{modal.entry.path}</p>
      <label className="fm-label">{compress ? k('outputName') : k('targetDir')}</label>
      <SelectedInput
        value={name}
        onChange={setName}
        onEnter={submit}
        placeholder={compress ? k('placeholderCompress') : k('placeholderExtract')}
        label={compress ? k('outputName') : k('targetDir')}
      />
      <Hint error={error} hint={t('fileManager.common.enterSubmit')} t={t} />
      {compress ? (
        <>
          <div className="fm-label">{k('format')}</div>
          <div className="fm-radios">
            {radio('fm-format', 'tar.gz', format, changeFormat, k('formatTarGz'))}
            {radio('fm-format', 'zip', format, changeFormat, 'zip')}
          </div>
          <div className="fm-hint">{k('formatTip')}</div>
          <div className="fm-label">{k('conflictPolicy')}</div>
          <div className="fm-radios">
            {radio('fm-conflict', 'overwrite', conflict, setConflict, k('conflictOverwrite'))}
            {radio('fm-conflict', 'keepBoth', conflict, setConflict, k('conflictKeepBoth'))}
            {radio('fm-conflict', 'skip', conflict, setConflict, k('conflictSkip'))}
          </div>
          <div className="fm-hint">{k('conflictTip')}</div>
        </>
      ) : (
        <>
          <div className="fm-label">{k('extractDirExists')}</div>
          <div className="fm-radios">
            {radio('fm-dir', 'merge', dirPolicy, setDirPolicy, k('extractDirMerge'))}
            {radio('fm-dir', 'replace', dirPolicy, setDirPolicy, k('extractDirReplace'))}
            {radio('fm-dir', 'keepBoth', dirPolicy, setDirPolicy, k('extractDirKeepBoth'))}
          </div>
          <div className="fm-label">{k('extractFileConflict')}</div>
          <div className="fm-radios">
            {radio('fm-file', 'overwrite', filePolicy, setFilePolicy, k('extractFileOverwrite'))}
            {radio('fm-file', 'skip', filePolicy, setFilePolicy, k('extractFileSkip'))}
          </div>
          <div className="fm-hint">{k('extractPolicyTip')}</div>
        </>
      )}
      <Footer>
        <button type="button" className="btn" onClick={onClose}>
          {t('fileManager.common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={!!error || pending} onClick={submit}>
          {pending ? t('fileManager.common.processing') : compress ? k('startCompress') : k('startExtract')}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- delete ----

export function deleteTexts(entries: readonly Pick<SftpEntry, 'name' | 'path' | 'kind'>[]) {
  const count = entries.length;
  const folders = entries.filter((e) => e.kind === 'folder').length;
  if (count === 1) {
    const folder = entries[0].kind === 'folder';
    return {
      title: `⚠${folder ? tw('删除文件夹') : tw('删除文件')}`,
      warning: null,
      body: folder ? tw('确定要删除此文件夹及其所有内容吗？此操作无法撤销。') : tw('确定要删除此文件吗？此操作无法撤销。'),
      confirm: tw('确认删除'),
    };
  }
  return {
    title: `⚠${tw('批量删除 {{count}} 个项目', { count })}`,
    warning: folders > 0 ? tw('您即将删除 {{count}} 个项目，其中包含 {{folders}} 个文件夹。此操作不可撤销！', { count, folders }) : tw('您即将删除 {{count}} 个项目。此操作不可撤销！', { count }),
    body: folders > 0 ? tw('文件夹内的所有内容都将被永久删除。') : null,
    confirm: tw('确认删除 {{count}} 个项目', { count }),
  };
}

export function DeleteDialog({ entries, onCancel, onConfirm }: { entries: readonly SftpEntry[]; onCancel: () => void; onConfirm: () => void }) {
  const texts = deleteTexts(entries);
  return (
    <Modal title={texts.title} onClose={onCancel} width={440} testId="fm-delete-dialog">
      {texts.warning && (
        <div className="fm-danger-block">
          <strong>{tw('⚠ 批量删除警告')}</strong>
          <div>{texts.warning}</div>
        </div>
      )}
      {texts.body && <p className="modal-text">{texts.body}</p>}
      {entries.length === 1 ? (
        <code className="fm-path">{entries[0].path}</code>
      ) : (
        <ul className="fm-item-list">
          {entries.slice(0, 10).map((e) => (
            <li key={e.path}>
              {e.kind === 'folder' ? '📁' : '📄'} {e.name}
            </li>
          ))}
          {entries.length > 10 && <li className="fm-more">... {tw('还有 {{count}} 个项目', { count: entries.length - 10 })}</li>}
        </ul>
      )}
      <Footer>
        <button type="button" className="btn" onClick={onCancel}>
          {tw('取消')}
        </button>
        <button type="button" className="btn btn-danger" onClick={onConfirm}>
          {texts.confirm}
        </button>
      </Footer>
    </Modal>
  );
}

// ---- a plain question ----

export function ActionConfirmDialog({ options, onAnswer }: { options: ConfirmOptions; onAnswer: (ok: boolean) => void }) {
  return (
    <Modal title={options.title} onClose={() => onAnswer(false)} width={420} layer={2} testId="fm-confirm-dialog">
      <p className="modal-text fm-pre">{options.description}</p>
      <Footer>
        <button type="button" className="btn" onClick={() => onAnswer(false)}>
          {options.cancelText ?? tw('取消')}
        </button>
        <button type="button" className={`btn ${options.danger ? 'btn-danger' : 'btn-primary'}`} onClick={() => onAnswer(true)}>
          {options.confirmText ?? tw('确认')}
        </button>
      </Footer>
    </Modal>
  );
}
