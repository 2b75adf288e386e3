import { describe, expect, it } from 'vitest';
import type { Credential } from '../../models/records';
import { BLANK_FORM, createInput, formFromCredential, menuPosition, summaryLine, switchType, updateInput, validateForm } from './credentialForm';

const stored: Credential = {
  id: 'c1',
  name: 'prod key',
  username: 'root',
  credentialType: 'KEY',
  privateKey: 'PRIVATE',
  passphrase: '  ',
  certificate: 'CERT',
  password: null,
  description: 'rack 4',
  syncEnabled: true,
  createdAt: 1,
  updatedAt: 2,
};

describe('credential form', () => {
  it.each([
    [{ name: '   ' }, 'credentials.errors.nameRequired'],
    [{ name: 'k', privateKey: '   ' }, 'credentials.errors.keyRequired'],
    [{ name: 'p', credentialType: 'PASSWORD', password: '' }, 'credentials.errors.passwordRequired'],
    [{ name: 'p', credentialType: 'PASSWORD', password: '   ' }, null],
    [{ name: 'k', privateKey: 'x' }, null],
  ])('%o -> %s', (fields, expected) => {
    expect(validateForm({ ...BLANK_FORM, ...(fields as object) })).toBe(expected);
  });

  it('leaves empty values out of a new credential', () => {
    expect(createInput({ ...BLANK_FORM, name: ' n ', username: '  ', privateKey: 'K' })).toEqual({
      name: 'n',
      credentialType: 'KEY',
      privateKey: 'K',
      syncEnabled: false,
    });
  });

  it('clears the key parts when an edited key becomes a password', () => {
    const form = switchType(formFromCredential(stored), 'PASSWORD');
    expect(updateInput({ ...form, password: 'pw', username: '' })).toEqual({
      name: 'prod key',
      username: null,
      credentialType: 'PASSWORD',
      privateKey: null,
      passphrase: null,
      certificate: null,
      password: 'pw',
      description: 'rack 4',
      syncEnabled: true,
    });
  });

  it('summarises a row without blank parts', () => {
    const label = (key: string) => key.split('.').pop()!;
    expect(summaryLine(stored, label)).toBe('root · privateKey · certificate · rack 4');
    expect(summaryLine({ ...stored, credentialType: 'PASSWORD', username: null, description: '' }, label)).toBe('');
  });

  it('keeps the context menu inside the window', () => {
    expect(menuPosition(100, 100, 1000, 800)).toEqual({ x: 100, y: 100 });
    expect(menuPosition(900, 760, 1000, 800)).toEqual({ x: 756, y: 688 });
  });
});
