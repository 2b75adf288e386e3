// The host list's small store of saved credentials, wrapping the four commands.
import { useCallback, useMemo, useState } from 'react';
import { invoke } from '../../lib/bridge';
import type { CreateCredentialInput, Credential, UpdateCredentialInput } from '../../models/records';

export interface CredentialsStore {
  credentials: Credential[];
  loading: boolean;
  loadCredentials(): Promise<Credential[]>;
  addCredential(input: CreateCredentialInput): Promise<Credential>;
  updateCredential(id: string, updates: UpdateCredentialInput): Promise<Credential>;
  deleteCredential(id: string): Promise<void>;
}

export function useCredentials(): CredentialsStore {
  const [credentials, setCredentials] = useState<Credential[]>([]);
  const [loading, setLoading] = useState(false);

  const loadCredentials = useCallback(async () => {
    setLoading(true);
    try {
      const list = await invoke<Credential[]>('list_credentials');
      setCredentials(list ?? []);
      return list ?? [];
    } catch (error) {
      console.error('加载凭证失败:', error);
      return [];
    } finally {
      setLoading(false);
    }
  }, []);

  const addCredential = useCallback(async (input: CreateCredentialInput) => {
    const created = await invoke<Credential>('create_credential', { input });
    setCredentials((list) => [created, ...list]);
    return created;
  }, []);

  const updateCredential = useCallback(async (id: string, updates: UpdateCredentialInput) => {
    const updated = await invoke<Credential>('update_credential', { id, updates });
    setCredentials((list) => list.map((c) => (c.id === id ? updated : c)));
    return updated;
  }, []);

  const deleteCredential = useCallback(async (id: string) => {
    await invoke('delete_credential', { id });
    setCredentials((list) => list.filter((c) => c.id !== id));
  }, []);

  return useMemo(
    () => ({ credentials, loading, loadCredentials, addCredential, updateCredential, deleteCredential }),
    [credentials, loading, loadCredentials, addCredential, updateCredential, deleteCredential],
  );
}
