// The conflict dialog of a batch upload: a default action, and a choice per conflicting
// file (a folder on the server is always skipped).

import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Modal } from '../../../components/Modal';
import type { ConflictAnswer, ConflictChoice, UploadConflict } from './batchUpload';
import './texts';

export function UploadConflictDialog({ conflicts, onAnswer }: { conflicts: UploadConflict[]; onAnswer(answer: ConflictAnswer | null): void }) {
  const { t } = useTranslation();
  const k = (key: string, fallback: string, opts?: Record<string, unknown>) =>
    t(`fileManager.batchUploadConflict.${key}`, { defaultValue: fallback, ...opts });
  const [defaultAction, setDefault] = useState<ConflictChoice>('overwrite');
  const [choices, setChoices] = useState<Record<string, ConflictChoice>>({});
  const seg = (value: ConflictChoice | undefined, set: (c: ConflictChoice) => void, folder = false) => (
    <span className="seg">
      <button type="button" className={`btn btn-sm${value === 'skip' ? ' active' : ''}`} onClick={() => set('skip')}>{k('skip', 'Skip')}</button>
      <button type="button" className={`btn btn-sm${value === 'overwrite' ? ' active' : ''}`} disabled={folder}
        title={folder ? k('folderOverwriteDisabled', 'A folder cannot be overwritten by a file') : k('overwriteTooltip', 'Replace the remote file with this one')}
        onClick={() => set('overwrite')}>{k('overwrite', 'Overwrite')}</button>
    </span>
  );
  return (
    <Modal title={k('title', 'Batch Upload Conflicts Detected')} onClose={() => onAnswer(null)} width={640} layer={2} testId="upload-conflict-dialog">
      <p className="modal-text">{k('instruction', 'Some files already exist in the target folder.')}</p>
      <p className="modal-text">{k('conflictCount', '{{count}} conflicts', { count: conflicts.length })}</p>
      <div className="transfer-history-tools">{k('defaultAction', 'Default action')}: {seg(defaultAction, setDefault)}</div>
      <table className="upload-conflict-table">
        <thead>
          <tr><th>{k('file', 'File')}</th><th>{k('remotePath', 'Remote path')}</th><th>{k('action', 'Action')}</th></tr>
        </thead>
        <tbody>
          {conflicts.map((c) => {
            const effective = c.isFolder ? 'skip' : (choices[c.opId] ?? defaultAction);
            return (
              <tr key={c.opId} data-testid="upload-conflict-row">
                <td><div>{c.fileName}</div><div className="transfer-progress-line">{c.localPath}</div></td>
                <td>
                  <div>{c.remotePath}</div>
                  <div className="transfer-progress-line">
                    {k('typeLabel', 'Type')}: {c.isFolder ? k('typeFolder', 'Folder (cannot overwrite)') : k('typeFile', 'File')}
                  </div>
                </td>
                <td>{seg(effective, (v) => setChoices((s) => ({ ...s, [c.opId]: v })), c.isFolder)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={() => onAnswer(null)}>{t('fileManager.common.cancel', 'Cancel')}</button>
        <button type="button" className="btn btn-primary" data-testid="upload-conflict-start" onClick={() => onAnswer({ defaultAction, choices })}>
          {k('startUpload', 'Start upload')}
        </button>
      </div>
    </Modal>
  );
}
