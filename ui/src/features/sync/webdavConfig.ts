// The WebDAV configuration as the page keeps it in the setting `sync_webdav_config` (a secret
// the store keeps encrypted), normalised before every use and before saving.
import { invoke } from '../../lib/bridge';

export interface WebDavConfig {
  url: string;
  username: string;
  password: string;
  remotePath: string;
  acceptInvalidCerts: boolean;
}

export const WEBDAV_CONFIG_KEY = 'sync_webdav_config';
export const SYNC_PASSWORD_KEY = 'sync_password';
export const LAST_SYNC_KEY = 'last_sync_time';
export const DEFAULT_REMOTE_PATH = 'Marvolt/sync';

export const DEFAULT_WEBDAV_CONFIG: WebDavConfig = {
  url: '',
  username: '',
  password: '',
  remotePath: DEFAULT_REMOTE_PATH,
  acceptInvalidCerts: false,
};

const text = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** Trimmed url and user name, the password as typed, an empty folder as the default, a boolean. */
export function normalizeConfig(config: Partial<WebDavConfig> | null | undefined): WebDavConfig {
  const c = { ...DEFAULT_WEBDAV_CONFIG, ...(config ?? {}) };
  const remote = text(c.remotePath);
  return {
    url: text(c.url).trim(),
    username: text(c.username).trim(),
    password: text(c.password),
    remotePath: (remote === '' ? DEFAULT_REMOTE_PATH : remote).trim(),
    acceptInvalidCerts: Boolean(c.acceptInvalidCerts),
  };
}

/** The stored text as a configuration: none or damaged gives the defaults. */
export function parseConfig(stored: string | null | undefined): WebDavConfig {
  if (!stored) return { ...DEFAULT_WEBDAV_CONFIG };
  try {
    const value: unknown = JSON.parse(stored);
    if (value && typeof value === 'object' && !Array.isArray(value)) return normalizeConfig(value as Partial<WebDavConfig>);
  } catch {
    // a damaged value counts as none
  }
  return { ...DEFAULT_WEBDAV_CONFIG };
}

/** The saved text: exactly the five keys, in this order. */
export function configText(config: WebDavConfig): string {
  const c = normalizeConfig(config);
  return JSON.stringify({ url: c.url, username: c.username, password: c.password, remotePath: c.remotePath, acceptInvalidCerts: c.acceptInvalidCerts });
}

export function hasConfig(config: WebDavConfig | null | undefined): boolean {
  return !!config && config.url.trim() !== '';
}

/** True for a URL whose scheme is http or https (the touch screen's check before saving). */
export function isHttpUrl(url: string): boolean {
  try {
    const u = new URL(url.trim());
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

export async function loadConfig(): Promise<WebDavConfig> {
  return parseConfig(await invoke<string | null>('get_setting', { key: WEBDAV_CONFIG_KEY }));
}

export async function saveConfig(config: WebDavConfig): Promise<void> {
  await invoke('set_setting', { key: WEBDAV_CONFIG_KEY, value: configText(config) });
}

/** The only sync target there is. */
export type SyncProvider = 'webdav';
export async function loadProvider(): Promise<SyncProvider> {
  return 'webdav';
}
