// The AI settings: the provider profiles, the active one's provider, model, key and base, the
// request settings, and a connection test. Keys are stored sealed by the core, never in the
// page's storage.
import { Eye, EyeOff, Plus, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { openExternal } from '../settings/openExternal';
import { newProfileId, normalizeAiConfig, saveAiConfigWithKeys, type AiConfig, type AiProfile } from './config';
import { PROVIDERS, providerInfo, type ProviderKind } from './providers';
import { testAiConfig } from './testConfig';

export interface AiSettingsDialogProps {
  isOpen: boolean;
  onClose(): void;
  config: AiConfig;
  onConfigChange(config: AiConfig): void;
}

const BASE_KINDS: ProviderKind[] = ['custom', 'deepseek', 'qwen', 'volcengine', 'volcengine-coding', 'ollama'];

function descKey(kind: ProviderKind): string {
  return kind === 'volcengine-coding' ? 'volcengineCoding' : kind;
}

/** The working copy with the active profile's fields mirrored from the top-level ones. */
function syncActive(config: AiConfig): AiConfig {
  return {
    ...config,
    profiles: config.profiles.map((p) =>
      p.id === config.activeProfileId ? { ...p, provider: config.provider, model: config.model, apiKey: config.apiKey, apiBaseUrl: config.apiBaseUrl } : p,
    ),
  };
}

function activate(config: AiConfig, profile: AiProfile): AiConfig {
  return { ...config, activeProfileId: profile.id, provider: profile.provider, model: profile.model, apiKey: profile.apiKey, apiBaseUrl: profile.apiBaseUrl };
}

export function AiSettingsDialog({ isOpen, onClose, config, onConfigChange }: AiSettingsDialogProps) {
  const { t } = useTranslation();
  const toast = useToast();
  const [draft, setDraft] = useState<AiConfig>(config);
  const [showKey, setShowKey] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testText, setTestText] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    if (isOpen) {
      setDraft(config);
      setTestText(null);
      setShowKey(false);
    }
  }, [isOpen, config]);

  if (!isOpen) return null;
  const info = providerInfo(draft.provider);
  const active = draft.profiles.find((p) => p.id === draft.activeProfileId);

  const edit = (patch: Partial<AiConfig>) => setDraft((d) => syncActive({ ...d, ...patch }));

  const chooseProvider = (kind: ProviderKind) => {
    setDraft((d) => {
      const current = syncActive(d);
      const existing = current.profiles.find((p) => p.provider === kind);
      if (existing) return activate(current, existing);
      const next = providerInfo(kind);
      const profile: AiProfile = {
        id: newProfileId(),
        name: t(next.nameKey),
        provider: kind,
        model: next.models[0] ?? '',
        apiKey: '',
        apiBaseUrl: next.defaultBase ?? '',
      };
      return activate({ ...current, profiles: [...current.profiles, profile] }, profile);
    });
    setTestText(null);
  };

  const addProfile = () => {
    setDraft((d) => {
      const current = syncActive(d);
      const profile: AiProfile = {
        id: newProfileId(false),
        name: t('aiAssistant.settings.newProfileName', { n: current.profiles.length + 1 }),
        provider: 'custom',
        model: '',
        apiKey: '',
        apiBaseUrl: '',
      };
      return activate({ ...current, profiles: [...current.profiles, profile] }, profile);
    });
  };

  const removeProfile = () => {
    setDraft((d) => {
      const profiles = d.profiles.filter((p) => p.id !== d.activeProfileId);
      if (profiles.length === 0) return { ...d, profiles, activeProfileId: undefined, model: '', apiKey: '', apiBaseUrl: '' };
      return activate({ ...d, profiles }, profiles[0]);
    });
  };

  const runTest = async () => {
    setTesting(true);
    setTestText(null);
    const result = await testAiConfig(draft);
    setTesting(false);
    setTestText({ ok: result.ok, text: `${result.message}${Number.isFinite(result.latencyMs) ? ` (${result.latencyMs}ms)` : ''}` });
    setDraft((d) => ({
      ...d,
      profiles: d.profiles.map((p) => (p.id === d.activeProfileId ? { ...p, lastTest: result.ok ? 'success' : 'failed', lastTestAt: Date.now() } : p)),
    }));
  };

  const save = async () => {
    const { config: saved, keysSaved } = await saveAiConfigWithKeys(normalizeAiConfig(syncActive(draft)));
    const withKeys = normalizeAiConfig(syncActive(draft));
    if (!keysSaved) toast.show(t('aiAssistant.settings.keysNotSaved'), 'error');
    onConfigChange({ ...saved, apiKey: withKeys.apiKey, profiles: withKeys.profiles });
    onClose();
  };

  const sortedProfiles = [...draft.profiles].sort((a, b) => a.name.localeCompare(b.name));

  return (
    <Modal title={t('aiAssistant.settings.title')} onClose={onClose} width={560} testId="ai-settings-dialog">
      <div className="ai-settings">
        <section>
          <h4>{t('aiAssistant.settings.profiles')}</h4>
          <p className="ai-hint">{t('aiAssistant.settings.profilesHint')}</p>
          {draft.profiles.length === 0 ? (
            <p className="ai-hint">{t('aiAssistant.settings.noProfiles')}</p>
          ) : (
            <div className="ai-profile-row">
              <select
                aria-label={t('aiAssistant.settings.profiles')}
                value={draft.activeProfileId ?? ''}
                onChange={(e) => {
                  const chosen = draft.profiles.find((p) => p.id === e.target.value);
                  if (chosen) setDraft((d) => activate(syncActive(d), chosen));
                }}
              >
                {sortedProfiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                    {p.lastTest === 'success' ? ' ✓' : ''}
                  </option>
                ))}
              </select>
              <button type="button" className="btn" onClick={addProfile} title={t('aiAssistant.settings.addProfile')}>
                <Plus size={14} /> {t('aiAssistant.settings.addProfile')}
              </button>
              <button type="button" className="btn" onClick={removeProfile} disabled={!active} title={t('aiAssistant.settings.removeProfile')}>
                <Trash2 size={14} /> {t('aiAssistant.settings.removeProfile')}
              </button>
            </div>
          )}
          {active && (
            <label className="ai-field">
              <span>{t('aiAssistant.settings.profileName')}</span>
              <input
                value={active.name}
                onChange={(e) =>
                  setDraft((d) => ({ ...d, profiles: d.profiles.map((p) => (p.id === d.activeProfileId ? { ...p, name: e.target.value } : p)) }))
                }
              />
            </label>
          )}
        </section>

        <section>
          <h4>{t('aiAssistant.settings.generalMode')}</h4>
          <p className="ai-hint">{t('aiAssistant.settings.generalModeDesc')}</p>
          <label className="ai-field">
            <span>{t('aiAssistant.settings.provider')}</span>
            <select data-testid="ai-provider" value={draft.provider} onChange={(e) => chooseProvider(e.target.value as ProviderKind)}>
              {PROVIDERS.map((p) => (
                <option key={p.kind} value={p.kind}>
                  {t(p.nameKey)}
                </option>
              ))}
            </select>
          </label>
          <p className="ai-hint">
            {t(`aiAssistant.providerDesc.${descKey(draft.provider)}`)}
            {info.keyUrl && (
              <button type="button" className="link-btn" onClick={() => void openExternal(info.keyUrl)}>
                {t('aiAssistant.settings.getKey')}
              </button>
            )}
            {info.docsUrl && (
              <button type="button" className="link-btn" onClick={() => void openExternal(info.docsUrl)}>
                {t('aiAssistant.settings.docs')}
              </button>
            )}
          </p>
          <label className="ai-field">
            <span>{t('aiAssistant.settings.model')}</span>
            <input data-testid="ai-model" list="ai-models" value={draft.model} placeholder={t('aiAssistant.settings.modelHint')} onChange={(e) => edit({ model: e.target.value })} />
            <datalist id="ai-models">
              {info.models.map((m) => (
                <option key={m} value={m} />
              ))}
            </datalist>
          </label>
          {draft.provider !== 'ollama' && (
            <label className="ai-field">
              <span>{t('aiAssistant.settings.apiKey')}</span>
              <span className="ai-key-row">
                <input
                  data-testid="ai-key"
                  type={showKey ? 'text' : 'password'}
                  autoComplete="off"
                  value={draft.apiKey}
                  placeholder={info.keyPrefix ? `${info.keyPrefix}...` : 'API Key'}
                  onChange={(e) => edit({ apiKey: e.target.value })}
                />
                <button type="button" className="icon-btn" onClick={() => setShowKey((s) => !s)} aria-label={t(showKey ? 'aiAssistant.settings.hideKey' : 'aiAssistant.settings.showKey')}>
                  {showKey ? <EyeOff size={14} /> : <Eye size={14} />}
                </button>
              </span>
            </label>
          )}
          {BASE_KINDS.includes(draft.provider) && (
            <label className="ai-field">
              <span>{t('aiAssistant.settings.baseUrl')}</span>
              <input
                data-testid="ai-base"
                value={draft.apiBaseUrl}
                placeholder={info.defaultBase ?? providerInfo('openai').defaultBase}
                onChange={(e) => edit({ apiBaseUrl: e.target.value })}
              />
              <small className="ai-hint">{t('aiAssistant.settings.defaultBaseUrl', { url: info.defaultBase ?? providerInfo('openai').defaultBase })}</small>
            </label>
          )}
          <details className="ai-tutorial">
            <summary>{t('aiAssistant.settings.tutorial')}</summary>
            <strong>{t('aiAssistant.settings.tutorialTitle')}</strong>
            <ol>
              <li>{t('aiAssistant.settings.tutorialSteps.step1')}</li>
              <li>{t('aiAssistant.settings.tutorialSteps.step2')}</li>
              <li>{t('aiAssistant.settings.tutorialSteps.step3')}</li>
            </ol>
          </details>
        </section>

        <details className="ai-advanced">
          <summary>{t('aiAssistant.settings.advanced')}</summary>
          <label className="ai-field">
            <span>
              {t('aiAssistant.settings.maxContext')}: {draft.maxContext}
            </span>
            <input type="range" min={2} max={50} step={2} value={draft.maxContext} onChange={(e) => setDraft((d) => ({ ...d, maxContext: Number(e.target.value) }))} />
            <small className="ai-hint">{t('aiAssistant.settings.maxContextHint')}</small>
          </label>
          <label className="ai-field">
            <span>
              {t('aiAssistant.settings.temperature')}: {draft.temperature.toFixed(1)}
            </span>
            <input type="range" min={0} max={2} step={0.1} value={draft.temperature} onChange={(e) => setDraft((d) => ({ ...d, temperature: Number(e.target.value) }))} />
            <small className="ai-hint">{t('aiAssistant.settings.temperatureHint')}</small>
          </label>
          <label className="ai-field">
            <span>{t('aiAssistant.settings.maxTokens')}</span>
            <input type="number" min={0} max={128000} step={256} value={draft.maxTokens} onChange={(e) => setDraft((d) => ({ ...d, maxTokens: Number(e.target.value) || 0 }))} />
            <small className="ai-hint">{t('aiAssistant.settings.maxTokensHint')}</small>
          </label>
        </details>

        {testText && (
          <p className={testText.ok ? 'ai-test-ok' : 'ai-test-failed'} data-testid="ai-test-result">
            {testText.text}
          </p>
        )}
        <div className="modal-footer">
          <button type="button" className="btn" data-testid="ai-test" disabled={testing} onClick={() => void runTest()}>
            {testing ? t('aiAssistant.settings.testing') : t('aiAssistant.settings.test')}
          </button>
          <button type="button" className="btn" onClick={onClose}>
            {t('aiAssistant.settings.cancel')}
          </button>
          <button type="button" className="btn primary" data-testid="ai-save" onClick={() => void save()}>
            {t('aiAssistant.settings.save')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
