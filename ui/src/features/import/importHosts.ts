// Creating hosts from import entries one after another, for hosts lists that do not bring
// a store of their own.
import { invoke } from '../../lib/bridge';
import type { Host } from '../../models/records';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { errorText } from '../hostform/saveHost';
import { entryToCreateInput } from './completion';
import type { ImportEntry } from './types';

export interface ImportOutcome {
  created: Host[];
  failed: number;
  lastError: string;
}

export async function importEntries(entries: ImportEntry[]): Promise<ImportOutcome> {
  const outcome: ImportOutcome = { created: [], failed: 0, lastError: '' };
  for (const entry of entries) {
    try {
      outcome.created.push(await invoke<Host>('create_host', { input: entryToCreateInput(entry) }));
    } catch (error) {
      outcome.failed += 1;
      outcome.lastError = errorText(error);
    }
  }
  if (outcome.created.length > 0) dispatchWindowEvent('calvex:refresh-hosts');
  return outcome;
}

export function importToast(outcome: ImportOutcome): { message: string; type: 'success' | 'error' } {
  if (outcome.created.length === 0) {
    return { message: `导入失败，共 ${outcome.failed} 台: ${outcome.lastError}`, type: 'error' };
  }
  const failed = outcome.failed > 0 ? `，失败 ${outcome.failed} 台` : '';
  return { message: `成功导入 ${outcome.created.length} 台主机${failed}`, type: 'success' };
}
