// The WebDAV sync provider of the page: test, list, upload, download and delete backups with
// the native commands, each with the normalised configuration.
import { invoke } from '../../lib/bridge';
import { errorText } from '../../store/util';
import { collectBundle, type SyncData } from './bundle';
import { parseSyncTime } from './timeText';
import { loadConfig, normalizeConfig, saveConfig, type WebDavConfig } from './webdavConfig';

export { loadConfig, saveConfig };

export interface WebDavTestResult {
  ok: boolean;
  message: string;
}

export interface RecordListItem {
  id: string;
  userId: number;
  createAt: string;
  numberContent: string;
}

export interface SyncRecord extends RecordListItem {
  content: string;
}

export interface SyncSummary {
  encVersion: number;
  schemaVersion: number;
  appVersion: string;
  platform: string;
  hosts: number;
  snippets: number;
  notes: number;
  groups: number;
  credentials: number;
  size: number;
  checksum: string;
}

export interface LegacySummary {
  hosts: number;
  commands: number;
  certificates: number;
  groups: number;
  commandGroups: number;
  notes: number;
  noteGroups: number;
  forwards: number;
  size: number;
}

export type SummaryResult = { isLegacy: false; summary: SyncSummary } | { isLegacy: true; legacySummary: LegacySummary };

export interface LegacySyncData {
  hosts: unknown[];
  commands: unknown[];
  certificates: unknown[];
  groups: unknown[];
  commandGroups: unknown[];
  notes: unknown[];
  noteGroups: unknown[];
  forwards: unknown[];
}

export interface SyncSnapshot {
  schemaVersion: number;
  appVersion: string;
  platform: string;
  deviceId: string;
  createdAt: string;
  data: SyncData;
}

export type SyncDownloadResult = { isLegacy: false; snapshot: SyncSnapshot } | { isLegacy: true; legacyData: LegacySyncData };

/** A backup as the lists show it. */
export interface BackupEntry {
  id: string;
  createAt: Date | null;
  isLegacy: boolean;
  counts: { hosts: number; snippets: number; notes: number; groups: number; credentials: number };
  size: number;
  platform?: string;
  appVersion?: string;
}

export interface BackupCounts {
  hosts: number;
  hostGroups: number;
  notes: number;
  noteGroups: number;
  snippets: number;
  snippetGroups: number;
  credentials: number;
}

export type UploadStage = 'collecting' | 'encrypting' | 'uploading' | 'done' | 'error';
export type UploadResult = { success: true; stats: BackupCounts } | { success: false; message: string };

export function testConnection(config: WebDavConfig): Promise<WebDavTestResult> {
  return invoke<WebDavTestResult>('webdav_test_connection', { config: normalizeConfig(config) });
}

export function listRecords(config: WebDavConfig): Promise<RecordListItem[]> {
  return invoke<RecordListItem[]>('webdav_list_records', { config: normalizeConfig(config) });
}

/** The display form of a listed backup and its summary. */
export function displayEntry(item: RecordListItem, summary: SummaryResult): BackupEntry {
  if (summary.isLegacy) {
    const s = summary.legacySummary;
    return {
      id: item.id,
      createAt: parseSyncTime(item.createAt),
      isLegacy: true,
      counts: { hosts: s.hosts, snippets: s.commands, notes: s.notes, groups: s.groups, credentials: 0 },
      size: s.size,
    };
  }
  const s = summary.summary;
  return {
    id: item.id,
    createAt: parseSyncTime(item.createAt),
    isLegacy: false,
    counts: { hosts: s.hosts, snippets: s.snippets, notes: s.notes, groups: s.groups, credentials: s.credentials },
    size: s.size,
    platform: s.platform,
    appVersion: s.appVersion,
  };
}

/** The listing, newest first; an entry whose summary cannot be read is left out. */
export async function listRecordsWithDisplay(config: WebDavConfig): Promise<BackupEntry[]> {
  const items = await listRecords(config);
  const entries: BackupEntry[] = [];
  for (const item of items) {
    try {
      const summary = await invoke<SummaryResult>('sync_parse_summary', { numberContent: item.numberContent });
      entries.push(displayEntry(item, summary));
    } catch {
      // an unreadable summary: the entry is not listed
    }
  }
  return entries;
}

export function countsOf(data: SyncData): BackupCounts {
  return {
    hosts: data.hosts.length,
    hostGroups: data.groups.length,
    notes: data.notes.length,
    noteGroups: data.noteGroups.length,
    snippets: data.snippets.length,
    snippetGroups: data.snippetGroups.length,
    credentials: data.credentials.length,
  };
}

/** Makes a backup of the local data and stores it on the server. Never throws. */
export async function upload(config: WebDavConfig, password: string, onStage: (stage: UploadStage) => void = () => {}): Promise<UploadResult> {
  try {
    onStage('collecting');
    const { data, appVersion } = await collectBundle();
    onStage('encrypting');
    const encrypted = await invoke<{ content: string; numberContent: string }>('sync_encrypt_data', {
      request: { password, appVersion, data },
    });
    onStage('uploading');
    await invoke('webdav_upload_record', {
      config: normalizeConfig(config),
      request: { content: encrypted.content, numberContent: encrypted.numberContent },
    });
    onStage('done');
    return { success: true, stats: countsOf(data) };
  } catch (error) {
    onStage('error');
    return { success: false, message: errorText(error) };
  }
}

export async function download(config: WebDavConfig, recordId: string, password: string): Promise<SyncDownloadResult> {
  const record = await invoke<SyncRecord>('webdav_download_record', { config: normalizeConfig(config), recordId });
  return invoke<SyncDownloadResult>('sync_decrypt_data', {
    request: { password, content: record.content, numberContent: record.numberContent },
  });
}

export async function deleteRecord(config: WebDavConfig, recordId: string): Promise<void> {
  await invoke('webdav_delete_record', { config: normalizeConfig(config), recordId });
}

export const webdavSyncProvider = {
  loadConfig,
  saveConfig,
  testConnection,
  listRecords,
  listRecordsWithDisplay,
  upload,
  download,
  deleteRecord,
};
