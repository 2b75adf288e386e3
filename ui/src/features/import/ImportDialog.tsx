// One importer: upload (or scan), parse, preview with choices, import.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { Host } from '../../models/records';
import '../hostform/hostform.css';
import { csvTemplate, hostsToCsv } from './csv';
import { SOURCES, SshFolderMissing, readSource, scanSshFolder } from './readers';
import { saveCsv, today } from './saveCsv';
import './texts';
import type { ImportEntry, ImportSource } from './types';

export interface ImportDialogProps {
  source: ImportSource;
  open: boolean;
  onClose(): void;
  /** Receives the checked entries in parsed order; the host list completes and stores them. */
  onImport(entries: ImportEntry[]): void | Promise<void>;
  /** All stored hosts (the CSV dialog offers them for download). */
  hosts?: Host[];
}

type Step = { kind: 'upload' } | { kind: 'parsing' } | { kind: 'error'; message: string; sshMissing?: boolean } | { kind: 'preview'; entries: ImportEntry[] };

async function filesFromDrop(event: DragEvent): Promise<File[]> {
  const items = Array.from(event.dataTransfer.items ?? []);
  const entries = items.map((i) => i.webkitGetAsEntry?.()).filter((e): e is FileSystemEntry => !!e);
  if (entries.length === 0 || entries.every((e) => e.isFile)) return Array.from(event.dataTransfer.files);
  const out: File[] = [];
  const walk = async (entry: FileSystemEntry, prefix: string): Promise<void> => {
    if (entry.isFile) {
      const file = await new Promise<File>((res, rej) => (entry as FileSystemFileEntry).file(res, rej));
      out.push(new File([file], file.name, { type: file.type }));
      Object.defineProperty(out[out.length - 1], 'webkitRelativePath', { value: `${prefix}${file.name}` });
      return;
    }
    const reader = (entry as FileSystemDirectoryEntry).createReader();
    const children = await new Promise<FileSystemEntry[]>((res, rej) => reader.readEntries(res, rej));
    for (const child of children) await walk(child, `${prefix}${entry.name}/`);
  };
  for (const entry of entries) await walk(entry, '');
  return out;
}

export function ImportDialog({ source, open, onClose, onImport, hosts = [] }: ImportDialogProps) {
  const { t } = useTranslation();
  const spec = SOURCES[source];
  const [step, setStep] = useState<Step>({ kind: 'upload' });
  const [checked, setChecked] = useState<boolean[]>([]);
  const [groupsOpen, setGroupsOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const i = (key: string, options?: Record<string, unknown>) => t(`hosts.import.${key}`, options);

  const parse = useCallback(
    async (files: File[] | null) => {
      setStep({ kind: 'parsing' });
      try {
        const entries = files ? await readSource(source, files, t('hosts.import.parseFailed')) : await scanSshFolder();
        setChecked(entries.map(() => true));
        setStep({ kind: 'preview', entries });
      } catch (error) {
        setStep({ kind: 'error', message: error instanceof Error ? error.message : String(error), sshMissing: error instanceof SshFolderMissing });
      }
    },
    [source, t],
  );

  useEffect(() => {
    if (!open) return;
    setStep({ kind: 'upload' });
    if (source === 'ssh') void parse(null);
  }, [open, source, parse]);

  const entries = step.kind === 'preview' ? step.entries : [];
  const groups = useMemo(() => [...new Set(entries.map((e) => e.group ?? '').filter((g) => g !== ''))].sort(), [entries]);
  const count = checked.filter(Boolean).length;

  if (!open) return null;

  const onFiles = (list: FileList | File[] | null) => {
    const files = list ? Array.from(list) : [];
    if (files.length > 0) void parse(files);
  };

  const doImport = async () => {
    setBusy(true);
    try {
      await onImport(entries.filter((_, n) => checked[n]));
      onClose();
    } finally {
      setBusy(false);
    }
  };

  const upload = (
    <div
      className="imp-drop"
      role="button"
      tabIndex={0}
      data-testid="import-drop"
      onClick={() => fileInput.current?.click()}
      onKeyDown={(e) => e.key === 'Enter' && fileInput.current?.click()}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        void filesFromDrop(e).then(onFiles);
      }}
    >
      <p>{i('upload')}</p>
      {spec.folder ? (
        <button
          type="button"
          className="hf-plain-button"
          onClick={(e) => {
            e.stopPropagation();
            folderInput.current?.click();
          }}
        >
          {i('uploadFolder')}
        </button>
      ) : null}
    </div>
  );

  return (
    <div className="hf-overlay" role="presentation">
      <div className="hf-dialog" role="dialog" aria-modal="true" aria-label={i(spec.titleKey)} data-testid={`import-dialog-${source}`}>
        <header className="hf-head">
          <h2>{i(spec.titleKey)}</h2>
          <button type="button" className="hf-close" aria-label={i('later')} onClick={onClose}>
            ×
          </button>
        </header>
        <input
          ref={fileInput}
          type="file"
          hidden
          data-testid="import-file-input"
          accept={spec.accept || undefined}
          multiple={!!spec.multiple}
          onChange={(e) => {
            onFiles(e.target.files);
            e.target.value = '';
          }}
        />
        <input
          ref={folderInput}
          type="file"
          hidden
          data-testid="import-folder-input"
          {...({ webkitdirectory: '', directory: '' } as Record<string, string>)}
          onChange={(e) => {
            onFiles(e.target.files);
            e.target.value = '';
          }}
        />
        <div className="hf-body">
          {step.kind === 'upload' ? (
            <>
              {upload}
              {source === 'csv' ? (
                hosts.length > 0 ? (
                  <button
                    type="button"
                    className="hf-plain-button"
                    title={i('downloadCurrentHint', { count: hosts.length })}
                    onClick={() => void saveCsv(hostsToCsv(hosts), `Calvex_hosts_${today()}.csv`)}
                  >
                    {i('downloadCurrent')}
                  </button>
                ) : (
                  <button type="button" className="hf-plain-button" onClick={() => void saveCsv(csvTemplate(), 'Calvex_template.csv')}>
                    {i('downloadTemplate')}
                  </button>
                )
              ) : null}
            </>
          ) : null}
          {step.kind === 'parsing' ? <p role="status">{source === 'ssh' ? i('scanning') : i('parsing')}</p> : null}
          {step.kind === 'error' ? (
            <div className="hf-error" role="alert">
              <p>{step.message}</p>
              <button type="button" className="hf-plain-button" onClick={() => (source === 'ssh' && !step.sshMissing ? void parse(null) : setStep({ kind: 'upload' }))}>
                {i('retry')}
              </button>
              {source === 'ssh' ? (
                <button type="button" className="hf-plain-button" onClick={() => folderInput.current?.click()}>
                  {i('chooseFolder')}
                </button>
              ) : null}
            </div>
          ) : null}
          {step.kind === 'preview' ? (
            <>
              {groups.length > 0 ? (
                <section className="hf-section">
                  <button type="button" className="hf-collapse" aria-expanded={groupsOpen} onClick={() => setGroupsOpen(!groupsOpen)}>
                    {i('groups')} ({groups.length})
                  </button>
                  {groupsOpen ? (
                    <ul className="imp-groups">
                      {groups.map((g) => (
                        <li key={g}>{g}</li>
                      ))}
                    </ul>
                  ) : null}
                </section>
              ) : null}
              <section className="hf-section">
                <label className="hf-check">
                  <input
                    type="checkbox"
                    checked={count === entries.length && entries.length > 0}
                    onChange={(e) => setChecked(entries.map(() => e.target.checked))}
                  />
                  {i('hosts')} ({entries.length}) · {i('selectAll')}
                </label>
                <ul className="imp-list" data-testid="import-preview">
                  {entries.map((entry, n) => (
                    <li key={n}>
                      <label className="hf-check">
                        <input type="checkbox" checked={!!checked[n]} onChange={() => setChecked(checked.map((c, m) => (m === n ? !c : c)))} />
                        <strong>{entry.name}</strong>
                        <span className="hf-muted">
                          {entry.username ? `${entry.username}@` : ''}
                          {entry.ip}:{entry.port}
                          {entry.group ? ` · ${entry.group}` : ''}
                          {entry.identityFile ? ` · ${entry.identityFile}` : ''}
                          {entry.proxyJump ? ` · ProxyJump ${entry.proxyJump}` : ''}
                        </span>
                      </label>
                    </li>
                  ))}
                </ul>
              </section>
            </>
          ) : null}
        </div>
        {step.kind === 'preview' ? (
          <footer className="hf-foot">
            <button type="button" onClick={() => setStep({ kind: 'upload' })}>
              {i('back')}
            </button>
            <span className="hf-spacer" />
            <button type="button" onClick={onClose}>
              {i('later')}
            </button>
            <button type="button" className="hf-primary" disabled={count === 0 || busy} onClick={() => void doImport()}>
              {i('import')} ({count})
            </button>
          </footer>
        ) : null}
      </div>
    </div>
  );
}
