// The host form's authentication section (SSH, RDP and VNC hosts): an SSH host's profile,
// a saved credential, the user name and the secrets the profile uses.
import type { HostProtocol } from '../../models/records';
import { logger } from '../../lib/logger';
import { Field, Section, plainText, useFormText } from './formParts';
import { writeClipboard } from './fileAccess';
import { localFiles } from '../../lib/localFiles';
import { AUTH_PROFILES, KEY_PROFILES, PASSWORD_PROFILES, type AuthProfile, type HostDraft, type SecretField, type SelectedCredential } from './model';

const PROFILE_KEYS: Record<AuthProfile, string> = {
  NONE: 'none',
  PASSWORD: 'password',
  PASSWORD_MFA: 'passwordMfa',
  PASSWORD_MFA_COMBINED: 'passwordMfaCombined',
  KEY: 'key',
  KEY_MFA: 'keyMfa',
};

/** Whether the form shows this section for a host of `protocol`. */
export function hasAuthSection(protocol: HostProtocol): boolean {
  return protocol === 'SSH' || protocol === 'RDP' || protocol === 'VNC';
}

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  /** Changes a secret, remembering that the user touched it. */
  setSecret(field: SecretField, value: string): void;
  protocol: HostProtocol;
  profile: AuthProfile;
  onProfile(profile: AuthProfile): void;
  selectedCredential?: SelectedCredential | null;
  onRequestCredential?: (type: 'KEY' | 'PASSWORD') => void;
  onForgetCredential?: () => void;
  showPassword: boolean;
  setShowPassword(value: boolean): void;
  onError(text: string): void;
  onNotice(text: string): void;
}

export function AuthSection(props: Props) {
  const { draft, update, setSecret, protocol, profile, selectedCredential, showPassword } = props;
  const { t, k } = useFormText();
  const isSsh = protocol === 'SSH';
  const showPasswordField = protocol === 'RDP' || protocol === 'VNC' || (isSsh && PASSWORD_PROFILES.includes(profile));
  const showKeyFields = isSsh && KEY_PROFILES.includes(profile);
  const showCredentialBox =
    !!props.onRequestCredential && (protocol === 'RDP' || (isSsh && (PASSWORD_PROFILES.includes(profile) || KEY_PROFILES.includes(profile))));
  const credentialType = showKeyFields ? 'KEY' : 'PASSWORD';

  const loadKeyFile = async () => {
    try {
      const chosen = await localFiles.chooseText({ title: k('privateKeyUpload'), filters: [{ name: 'Private Key', extensions: ['pem', 'key', 'ppk', '*'] }] });
      if (chosen?.text) setSecret('privateKey', chosen.text);
    } catch (e) {
      logger.error('Failed to read private key file:', e);
    }
  };

  const copyPassword = async () => {
    if (!draft.password) {
      props.onError(t('hosts.actions.noPasswordToCopy'));
      return;
    }
    try {
      await writeClipboard(draft.password);
      props.onNotice(t('hosts.actions.passwordCopied'));
    } catch {
      props.onError(t('hosts.actions.copyFailed'));
    }
  };

  return (
    <Section title={k('auth')}>
      {isSsh ? (
        <div className="hf-profiles" role="radiogroup" aria-label={k('auth')}>
          {AUTH_PROFILES.map((p) => (
            <button type="button" role="radio" aria-checked={profile === p} key={p} className={profile === p ? 'on' : ''} onClick={() => props.onProfile(p)}>
              <strong>{k(`authProfiles.${PROFILE_KEYS[p]}.title`)}</strong>
              <small>{k(`authProfiles.${PROFILE_KEYS[p]}.desc`)}</small>
            </button>
          ))}
        </div>
      ) : null}
      {showCredentialBox ? (
        <div className="hf-credential">
          {selectedCredential ? (
            <>
              <div>
                <strong>{selectedCredential.name}</strong>
                <small>
                  {[
                    t(selectedCredential.credentialType === 'KEY' ? 'credentials.typeKey' : 'credentials.typePassword'),
                    selectedCredential.username,
                    ...(selectedCredential.credentialType === 'KEY'
                      ? [
                          selectedCredential.privateKey?.trim() ? t('credentials.form.privateKey') : null,
                          selectedCredential.certificate?.trim() ? t('credentials.form.certificate') : null,
                          selectedCredential.passphrase?.trim() ? t('credentials.form.passphrase') : null,
                        ]
                      : []),
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </small>
              </div>
              <button type="button" onClick={() => props.onRequestCredential?.(credentialType)}>
                {k('changeCredential')}
              </button>
              <button
                type="button"
                title={k('clearCredential')}
                onClick={() => {
                  props.onForgetCredential?.();
                  update({ credentialId: null });
                }}
              >
                ×
              </button>
            </>
          ) : (
            <button type="button" onClick={() => props.onRequestCredential?.(credentialType)}>
              {k('selectCredential')}
            </button>
          )}
        </div>
      ) : null}
      <Field label={k('username')} htmlFor="hf-username" hint={isSsh ? k('usernameOptionalHint') : undefined}>
        <input id="hf-username" {...plainText} value={draft.username} onChange={(e) => update({ username: e.target.value })} />
      </Field>
      {showPasswordField ? (
        <Field label={k('password')} htmlFor="hf-password">
          <div className="hf-row">
            <input
              id="hf-password"
              type={showPassword ? 'text' : 'password'}
              autoComplete="new-password"
              value={draft.password ?? ''}
              onChange={(e) => setSecret('password', e.target.value)}
            />
            <button type="button" onClick={() => props.setShowPassword(!showPassword)}>
              {showPassword ? k('hidePassword') : k('showPassword')}
            </button>
            <button type="button" onClick={() => void copyPassword()}>
              {t('hosts.actions.copy')}
            </button>
          </div>
        </Field>
      ) : null}
      {showKeyFields ? (
        <>
          <Field label={k('privateKey')} htmlFor="hf-private-key">
            <textarea
              id="hf-private-key"
              rows={3}
              {...plainText}
              placeholder="-----BEGIN OPENSSH PRIVATE KEY-----"
              value={draft.privateKey ?? ''}
              onChange={(e) => setSecret('privateKey', e.target.value)}
            />
            <button type="button" onClick={() => void loadKeyFile()}>
              {k('privateKeyUpload')}
            </button>
          </Field>
          <Field label={k('passphrase')} htmlFor="hf-passphrase">
            <input
              id="hf-passphrase"
              type="password"
              autoComplete="new-password"
              placeholder={k('passphrasePlaceholder')}
              value={draft.passphrase ?? ''}
              onChange={(e) => setSecret('passphrase', e.target.value)}
            />
          </Field>
          <Field label={k('certificate')} htmlFor="hf-certificate">
            <textarea
              id="hf-certificate"
              rows={2}
              {...plainText}
              placeholder={k('certificatePlaceholder')}
              value={draft.certificate ?? ''}
              onChange={(e) => setSecret('certificate', e.target.value)}
            />
          </Field>
        </>
      ) : null}
    </Section>
  );
}
