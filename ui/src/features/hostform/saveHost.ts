// Storing a host from the form: new records are created, stored ones updated with only the
// secrets the user edited.
import { invoke } from '../../lib/bridge';
import type { Host } from '../../models/records';
import { toCreateInput, toUpdateInput, type HostDraft, type SecretField } from './model';

export const REFRESH_HOSTS_EVENT = 'calvex:refresh-hosts';

export async function saveHostRecord(record: HostDraft, touched: ReadonlySet<SecretField>): Promise<Host> {
  if (record.id) {
    return invoke<Host>('update_host', { id: record.id, updates: toUpdateInput(record, touched) });
  }
  return invoke<Host>('create_host', { input: toCreateInput(record) });
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
