// Storing a host from the form where no host list is at hand: the same inputs as the global
// store's own create and update (one rule for secrets: hostNormalize's).
import { invoke } from '../../lib/bridge';
import type { Host } from '../../models/records';
import { toCreateInput, toUpdateInput, type HostDraft as StoreDraft } from '../../store/hostNormalize';
import type { HostDraft } from './model';


/** `record` is a new host's record, or a stored host's changes (see hostChanges). */
export async function saveHostRecord(record: HostDraft): Promise<Host> {
  // The form's record is a store draft with the form's own extras (serialPortName).
  const draft = record as unknown as StoreDraft;
  if (record.id) return invoke<Host>('update_host', { id: record.id, updates: toUpdateInput(draft) });
  return invoke<Host>('create_host', { input: toCreateInput(draft) });
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
