// The host list's import and export controls: the eight import cards, the import menu and
// the CSV export with its safe / sensitive choice.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import type { Host } from '../../models/records';
import { completeEntries } from './completion';
import { hostsToCsv } from './csv';
import { ImportDialog } from './ImportDialog';
import { importEntries, importToast } from './importHosts';
import { SOURCES } from './readers';
import { saveCsv, today } from './saveCsv';
import './texts';
import type { ImportEntry, ImportSource } from './types';
import './import.css';

export const IMPORT_SOURCES: ImportSource[] = ['xshell', 'finalshell', 'securecrt', 'mobaxterm', 'xterminal', 'putty', 'ssh', 'csv'];

/** Stores completed entries; the host list passes its store's importHosts. */
export type ImportHandler = (entries: ImportEntry[], source: ImportSource) => void | Promise<void>;

function useImportRunner(onImport?: ImportHandler) {
  const toast = useToast();
  return async (source: ImportSource, entries: ImportEntry[]) => {
    const completed = completeEntries(source, entries);
    if (onImport) {
      await onImport(completed, source);
      return;
    }
    const { message, type } = importToast(await importEntries(completed));
    toast.show(message, type);
  };
}

export interface ImportCardsProps {
  /** All stored hosts (offered by the CSV dialog for download). */
  hosts?: Host[];
  onImport?: ImportHandler;
}

export function ImportCards({ hosts = [], onImport }: ImportCardsProps) {
  const { t } = useTranslation();
  const [source, setSource] = useState<ImportSource | null>(null);
  const run = useImportRunner(onImport);
  return (
    <>
      <div className="imp-cards">
        {IMPORT_SOURCES.map((s) => (
          <button type="button" key={s} className="imp-card" data-testid={`import-card-${s}`} onClick={() => setSource(s)}>
            {t(`hosts.import.${SOURCES[s].titleKey}`)}
          </button>
        ))}
      </div>
      {source ? <ImportDialog open source={source} hosts={hosts} onClose={() => setSource(null)} onImport={(e) => run(source, e)} /> : null}
    </>
  );
}

export interface ExportHostsButtonProps {
  /** The hosts the export covers: the selected ones, or the visible ones when none is selected. */
  hosts: Host[];
  scope?: 'selected' | 'visible';
}

export function ExportHostsButton({ hosts, scope = 'visible' }: ExportHostsButtonProps) {
  const { t } = useTranslation();
  const toast = useToast();
  const [open, setOpen] = useState(false);
  const run = async (withSecrets: boolean) => {
    setOpen(false);
    const name = `Calvex_hosts_${scope}_${hosts.length}_${withSecrets ? 'with_secrets' : 'safe'}_${today()}.csv`;
    if (await saveCsv(hostsToCsv(hosts, withSecrets), name)) toast.show(t('hosts.export.success'), 'success');
  };
  return (
    <>
      <button
        type="button"
        className="hf-plain-button"
        data-testid="export-hosts"
        title={t(scope === 'selected' ? 'hosts.export.selected' : 'hosts.export.visible', { count: hosts.length })}
        onClick={() => (hosts.length === 0 ? toast.show(t('hosts.export.none'), 'error') : setOpen(true))}
      >
        {t('hosts.export.button')}
      </button>
      {open ? (
        <div className="hf-overlay" role="presentation" onClick={() => setOpen(false)}>
          <div className="hf-dialog imp-export" role="dialog" aria-label={t('hosts.export.title')} onClick={(e) => e.stopPropagation()}>
            <header className="hf-head">
              <h2>{t('hosts.export.title')}</h2>
            </header>
            <p className="imp-export-hint">{t('hosts.export.hint')}</p>
            <footer className="hf-foot">
              <button type="button" onClick={() => setOpen(false)}>
                {t('hosts.export.cancel')}
              </button>
              <span className="hf-spacer" />
              <button type="button" onClick={() => void run(true)}>
                {t('hosts.export.withSecrets')}
              </button>
              <button type="button" className="hf-primary" onClick={() => void run(false)}>
                {t('hosts.export.safe')}
              </button>
            </footer>
          </div>
        </div>
      ) : null}
    </>
  );
}

export interface ImportExportMenuProps {
  /** All stored hosts. */
  hosts: Host[];
  /** The hosts an export covers (selected, else visible); all hosts when absent. */
  exportHosts?: Host[];
  exportScope?: 'selected' | 'visible';
  onImport?: ImportHandler;
}

/** A toolbar piece: an import menu of the eight sources and the export button. */
export function ImportExportMenu({ hosts, exportHosts, exportScope = 'visible', onImport }: ImportExportMenuProps) {
  const { t } = useTranslation();
  const [menu, setMenu] = useState(false);
  const [source, setSource] = useState<ImportSource | null>(null);
  const run = useImportRunner(onImport);
  return (
    <div className="imp-menu">
      <button type="button" className="hf-plain-button" data-testid="import-menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        {t('hosts.import.title')}
      </button>
      {menu ? (
        <ul className="imp-menu-list" role="menu">
          {IMPORT_SOURCES.map((s) => (
            <li key={s}>
              <button
                type="button"
                role="menuitem"
                data-testid={`import-source-${s}`}
                onClick={() => {
                  setMenu(false);
                  setSource(s);
                }}
              >
                {t(`hosts.import.${SOURCES[s].titleKey}`)}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <ExportHostsButton hosts={exportHosts ?? hosts} scope={exportScope} />
      {source ? <ImportDialog open source={source} hosts={hosts} onClose={() => setSource(null)} onImport={(e) => run(source, e)} /> : null}
    </div>
  );
}
