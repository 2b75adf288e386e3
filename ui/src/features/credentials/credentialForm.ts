// The credential form's values and the inputs it sends.
import type { CreateCredentialInput, Credential, CredentialType, UpdateCredentialInput } from '../../models/records';

export interface CredentialFormValues {
  name: string;
  username: string;
  credentialType: CredentialType;
  privateKey: string;
  passphrase: string;
  certificate: string;
  password: string;
  description: string;
  syncEnabled: boolean;
}

export const BLANK_FORM: CredentialFormValues = {
  name: '',
  username: '',
  credentialType: 'KEY',
  privateKey: '',
  passphrase: '',
  certificate: '',
  password: '',
  description: '',
  syncEnabled: false,
};

export function formFromCredential(c: Credential): CredentialFormValues {
  return {
    name: c.name,
    username: c.username ?? '',
    credentialType: c.credentialType,
    privateKey: c.privateKey ?? '',
    passphrase: c.passphrase ?? '',
    certificate: c.certificate ?? '',
    password: c.password ?? '',
    description: c.description ?? '',
    syncEnabled: c.syncEnabled,
  };
}

/** Choosing a type empties the secrets of the other type. */
export function switchType(form: CredentialFormValues, type: CredentialType): CredentialFormValues {
  if (type === 'KEY') return { ...form, credentialType: type, password: '' };
  return { ...form, credentialType: type, privateKey: '', passphrase: '', certificate: '' };
}

/** The translation key of the first problem, or null. */
export function validateForm(form: CredentialFormValues): string | null {
  if (form.name.trim() === '') return 'credentials.errors.nameRequired';
  if (form.credentialType === 'KEY' && form.privateKey.trim() === '') return 'credentials.errors.keyRequired';
  // A password of spaces is a password.
  if (form.credentialType === 'PASSWORD' && form.password === '') return 'credentials.errors.passwordRequired';
  return null;
}

/** A new credential: empty values are left out. */
export function createInput(form: CredentialFormValues): CreateCredentialInput {
  const input: CreateCredentialInput = { name: form.name.trim(), credentialType: form.credentialType, syncEnabled: form.syncEnabled };
  const username = form.username.trim();
  if (username) input.username = username;
  for (const key of ['privateKey', 'passphrase', 'certificate', 'password', 'description'] as const) {
    if (form[key] !== '') input[key] = form[key];
  }
  return input;
}

/** An edit: empty values are sent as null, which clears them in the store. */
export function updateInput(form: CredentialFormValues): UpdateCredentialInput {
  const orNull = (v: string) => (v === '' ? null : v);
  return {
    name: form.name.trim(),
    username: orNull(form.username.trim()),
    credentialType: form.credentialType,
    privateKey: orNull(form.privateKey),
    passphrase: orNull(form.passphrase),
    certificate: orNull(form.certificate),
    password: orNull(form.password),
    description: orNull(form.description),
    syncEnabled: form.syncEnabled,
  };
}

/** The second line of a row: username, the key parts a KEY credential holds, description. */
export function summaryLine(c: Credential, label: (key: string) => string): string {
  const parts: string[] = [];
  if (c.username) parts.push(c.username);
  if (c.credentialType === 'KEY') {
    if (c.privateKey?.trim()) parts.push(label('credentials.form.privateKey'));
    if (c.certificate?.trim()) parts.push(label('credentials.form.certificate'));
    if (c.passphrase?.trim()) parts.push(label('credentials.form.passphrase'));
  }
  if (c.description) parts.push(c.description);
  return parts.filter((p) => p !== '').join(' · ');
}

/** Where a context menu opens so that it stays inside the window. */
export function menuPosition(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: x + 144 > width ? x - 144 : x, y: y + 72 > height ? y - 72 : y };
}
