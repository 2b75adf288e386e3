// The stored AI configuration: the provider fields in use, the saved profiles and the request
// settings, under `calvex_ai_config`. The keys are secrets and never stay there: they live in
// the native store's encrypted setting `ai_api_keys` (profile id to key). A clear key found in
// the page's storage (written by an older version) is moved there and erased.
import i18n from '../../i18n';
import { invoke } from '../../lib/bridge';
import { isProviderKind, providerInfo, type ProviderKind } from './providers';

export const AI_CONFIG_KEY = 'calvex_ai_config';
export const AI_KEYS_SETTING = 'ai_api_keys';

export interface AiProfile {
  id: string;
  name: string;
  provider: ProviderKind;
  model: string;
  apiKey: string;
  apiBaseUrl: string;
  lastTest?: 'success' | 'failed';
  lastTestAt?: number;
}

export interface AiConfig {
  mode: 'ops' | 'general';
  provider: ProviderKind;
  model: string;
  apiKey: string;
  apiBaseUrl: string;
  maxContext: number;
  temperature: number;
  maxTokens: number;
  profiles: AiProfile[];
  activeProfileId?: string;
}

export const DEEPSEEK_BASE = 'https://api.deepseek.com';

export function defaultAiConfig(): AiConfig {
  return {
    mode: 'ops',
    provider: 'openai',
    model: '',
    apiKey: '',
    apiBaseUrl: '',
    maxContext: 20,
    temperature: 0.7,
    maxTokens: 0,
    profiles: [],
  };
}

function randomBase36(n: number): string {
  let out = '';
  const values = crypto.getRandomValues(new Uint8Array(n));
  for (const v of values) out += (v % 36).toString(36);
  return out;
}

/** "model-<ms>-<5 base-36 characters>"; the add button's profiles use "model-<ms>" only. */
export function newProfileId(withSuffix = true, now = Date.now()): string {
  return withSuffix ? `model-${now}-${randomBase36(5)}` : `model-${now}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

function clamp(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}

function migrateDeepseek<T extends { provider: string; model: string; apiBaseUrl: string }>(entry: T): T {
  if (entry.provider !== 'deepseek') return entry;
  const model = entry.model === 'deepseek-chat' || entry.model === '' ? 'deepseek-v4-flash' : entry.model === 'deepseek-reasoner' ? 'deepseek-v4-pro' : entry.model;
  const base = entry.apiBaseUrl.trim();
  const apiBaseUrl = base === '' || base.replace(/\/+$/, '') === `${DEEPSEEK_BASE}/v1` ? DEEPSEEK_BASE : entry.apiBaseUrl;
  return { ...entry, model, apiBaseUrl };
}

function readProfile(value: unknown): AiProfile | null {
  if (!isRecord(value)) return null;
  if (typeof value.id !== 'string' || !value.id || typeof value.provider !== 'string' || !value.provider) return null;
  const provider: ProviderKind = isProviderKind(value.provider) ? value.provider : 'openai';
  const profile: AiProfile = {
    id: value.id,
    name: text(value.name),
    provider,
    model: text(value.model),
    apiKey: text(value.apiKey),
    apiBaseUrl: text(value.apiBaseUrl),
  };
  if (value.lastTest === 'success' || value.lastTest === 'failed') profile.lastTest = value.lastTest;
  if (typeof value.lastTestAt === 'number' && Number.isFinite(value.lastTestAt)) profile.lastTestAt = value.lastTestAt;
  return migrateDeepseek(profile);
}

/** The configuration with its rules applied: defaults, the DeepSeek names, profiles and the active one. */
export function normalizeAiConfig(input: unknown): AiConfig {
  const d = defaultAiConfig();
  const s = isRecord(input) ? { ...input } : {};
  delete s.opsModel;
  delete s.opsApiKey;
  let config: AiConfig = {
    mode: s.mode === 'general' ? 'general' : 'ops',
    provider: isProviderKind(s.provider) ? s.provider : d.provider,
    model: text(s.model),
    apiKey: text(s.apiKey),
    apiBaseUrl: text(s.apiBaseUrl),
    maxContext: Math.round(clamp(s.maxContext, 2, 50, d.maxContext) / 2) * 2,
    temperature: Math.round(clamp(s.temperature, 0, 2, d.temperature) * 10) / 10,
    maxTokens: Math.round(clamp(s.maxTokens, 0, 128000, d.maxTokens)),
    profiles: [],
    activeProfileId: typeof s.activeProfileId === 'string' ? s.activeProfileId : undefined,
  };
  config = migrateDeepseek(config);
  const profiles = (Array.isArray(s.profiles) ? s.profiles : []).map(readProfile).filter((p): p is AiProfile => p !== null);
  if (profiles.length === 0) {
    const profile: AiProfile = {
      id: newProfileId(),
      name: config.model || i18n.t('aiAssistant.settings.defaultProfileName'),
      provider: config.provider,
      model: config.model,
      apiKey: config.apiKey,
      apiBaseUrl: config.apiBaseUrl,
    };
    return { ...config, profiles: [profile], activeProfileId: profile.id };
  }
  const active = profiles.find((p) => p.id === config.activeProfileId) ?? profiles[0];
  return {
    ...config,
    profiles,
    activeProfileId: active.id,
    provider: active.provider,
    model: active.model,
    apiKey: active.apiKey || (config.activeProfileId === active.id ? config.apiKey : ''),
    apiBaseUrl: active.apiBaseUrl,
  };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored form: everything but the keys. */
export function withoutKeys(config: AiConfig): AiConfig {
  return { ...config, apiKey: '', profiles: config.profiles.map((p) => ({ ...p, apiKey: '' })) };
}

/** The keys by profile id (the active profile's from the configuration's own field). */
export function keysOf(config: AiConfig): Record<string, string> {
  const keys: Record<string, string> = {};
  for (const p of config.profiles) if (p.apiKey) keys[p.id] = p.apiKey;
  if (config.activeProfileId && config.apiKey) keys[config.activeProfileId] = config.apiKey;
  return keys;
}

/** The configuration with the keys laid into it. */
export function withKeys(config: AiConfig, keys: Record<string, string>): AiConfig {
  const profiles = config.profiles.map((p) => ({ ...p, apiKey: keys[p.id] ?? p.apiKey }));
  const active = profiles.find((p) => p.id === config.activeProfileId);
  return { ...config, profiles, apiKey: active ? active.apiKey : config.apiKey };
}

/** The stored configuration, normalised; the defaults when there is none or it does not read. Keys come from loadAiKeys. */
export function loadAiConfig(): AiConfig {
  try {
    const raw = storage()?.getItem(AI_CONFIG_KEY);
    return normalizeAiConfig(raw ? JSON.parse(raw) : {});
  } catch {
    return normalizeAiConfig({});
  }
}

/** Stores the configuration without its keys; a failing storage is ignored. */
export function saveAiConfig(config: AiConfig): AiConfig {
  const normalized = normalizeAiConfig(config);
  try {
    storage()?.setItem(AI_CONFIG_KEY, JSON.stringify(withoutKeys(normalized)));
  } catch {
    // A full or failing storage loses the write.
  }
  return normalized;
}

export interface KeyStore {
  read(): Promise<Record<string, string>>;
  write(keys: Record<string, string>): Promise<void>;
}

/** The keys in the native store's encrypted setting. */
export const nativeKeyStore: KeyStore = {
  async read() {
    const value = await invoke<string | null>('get_setting', { key: AI_KEYS_SETTING });
    if (!value) return {};
    const parsed: unknown = JSON.parse(value);
    const keys: Record<string, string> = {};
    if (isRecord(parsed)) for (const [id, key] of Object.entries(parsed)) if (typeof key === 'string' && key) keys[id] = key;
    return keys;
  },
  async write(keys) {
    await invoke('set_setting', { key: AI_KEYS_SETTING, value: JSON.stringify(keys) });
  },
};

/**
 * The stored configuration with its keys. A clear key left in the page's storage is moved to
 * the key store and then erased there (only once the key store has it).
 */
export async function loadAiConfigWithKeys(keyStore: KeyStore = nativeKeyStore): Promise<AiConfig> {
  const config = loadAiConfig();
  let keys: Record<string, string> = {};
  try {
    keys = await keyStore.read();
  } catch {
    keys = {};
  }
  const clear = keysOf(config);
  if (Object.keys(clear).length > 0) {
    const merged = { ...keys, ...clear };
    try {
      await keyStore.write(merged);
      keys = merged;
      saveAiConfig(config);
    } catch {
      // Kept where it was until the key store can take it.
      return withKeys(config, { ...keys, ...clear });
    }
  }
  return withKeys(config, keys);
}

/** Stores the configuration (without keys) and its keys; false when the keys could not be stored. */
export async function saveAiConfigWithKeys(config: AiConfig, keyStore: KeyStore = nativeKeyStore): Promise<{ config: AiConfig; keysSaved: boolean }> {
  const normalized = saveAiConfig(config);
  try {
    await keyStore.write(keysOf(normalized));
    return { config: normalized, keysSaved: true };
  } catch {
    return { config: normalized, keysSaved: false };
  }
}

/** The base of a request: the configured one, else the kind's default, else OpenAI's; no trailing "/". */
export function requestBase(config: Pick<AiConfig, 'provider' | 'apiBaseUrl'>): string {
  const base = config.apiBaseUrl.trim() || providerInfo(config.provider).defaultBase || providerInfo('openai').defaultBase || '';
  return base.replace(/\/+$/, '');
}

/** The page's own OpenAI-compatible endpoint of a base. */
export function completionsEndpoint(base: string): string {
  return `${base.trim().replace(/\/+$/, '').replace(/\/chat\/completions$/i, '')}/chat/completions`;
}
