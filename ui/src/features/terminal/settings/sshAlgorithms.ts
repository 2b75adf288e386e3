// The SSH algorithm preferences: the catalogue the client can offer, the presets, and the
// reading of a stored record. The record is sent as JSON text with every SSH session.

export type SshAlgorithmGroup = 'kex' | 'hostKeys' | 'ciphers' | 'macs' | 'compression';
export const SSH_ALGORITHM_GROUPS: readonly SshAlgorithmGroup[] = ['kex', 'hostKeys', 'ciphers', 'macs', 'compression'];

export interface SshAlgorithmPreferences {
  mode: string;
  kex: string[];
  hostKeys: string[];
  ciphers: string[];
  macs: string[];
  compression: string[];
}

/** Every name per group, in offer order; the second list holds the legacy ones. */
export const SSH_ALGORITHM_CATALOGUE: Record<SshAlgorithmGroup, { names: string[]; legacy: string[] }> = {
  kex: {
    names: [
      'curve25519-sha256',
      'curve25519-sha256@libssh.org',
      'ecdh-sha2-nistp256',
      'ecdh-sha2-nistp384',
      'ecdh-sha2-nistp521',
      'diffie-hellman-group16-sha512',
      'diffie-hellman-group14-sha256',
      'diffie-hellman-group14-sha1',
      'diffie-hellman-group1-sha1',
    ],
    legacy: ['diffie-hellman-group14-sha1', 'diffie-hellman-group1-sha1'],
  },
  hostKeys: {
    names: ['ssh-ed25519', 'ecdsa-sha2-nistp256', 'ecdsa-sha2-nistp384', 'ecdsa-sha2-nistp521', 'rsa-sha2-256', 'rsa-sha2-512', 'ssh-rsa'],
    legacy: ['ssh-rsa'],
  },
  ciphers: {
    names: [
      'chacha20-poly1305@openssh.com',
      'aes256-gcm@openssh.com',
      'aes256-ctr',
      'aes192-ctr',
      'aes128-ctr',
      'aes256-cbc',
      'aes192-cbc',
      'aes128-cbc',
      '3des-cbc',
    ],
    legacy: ['aes256-cbc', 'aes192-cbc', 'aes128-cbc', '3des-cbc'],
  },
  macs: {
    names: [
      'hmac-sha2-512-etm@openssh.com',
      'hmac-sha2-256-etm@openssh.com',
      'hmac-sha2-512',
      'hmac-sha2-256',
      'hmac-sha1-etm@openssh.com',
      'hmac-sha1',
    ],
    legacy: ['hmac-sha1-etm@openssh.com', 'hmac-sha1'],
  },
  compression: { names: ['none', 'zlib', 'zlib@openssh.com'], legacy: [] },
};

function withoutLegacy(group: SshAlgorithmGroup): string[] {
  const { names, legacy } = SSH_ALGORITHM_CATALOGUE[group];
  return names.filter((name) => !legacy.includes(name));
}

export function compatibilityPreset(): SshAlgorithmPreferences {
  const c = SSH_ALGORITHM_CATALOGUE;
  return {
    mode: 'compatibility',
    kex: [...c.kex.names],
    hostKeys: [...c.hostKeys.names],
    ciphers: [...c.ciphers.names],
    macs: [...c.macs.names],
    compression: [...c.compression.names],
  };
}

export function modernPreset(): SshAlgorithmPreferences {
  return {
    mode: 'modern',
    kex: withoutLegacy('kex'),
    hostKeys: withoutLegacy('hostKeys'),
    ciphers: withoutLegacy('ciphers'),
    macs: withoutLegacy('macs'),
    compression: ['none'],
  };
}

/** The lists of the two legacy scenarios (old switches and bastions; password with MFA). */
export function legacyScenarioPreset(): SshAlgorithmPreferences {
  return {
    mode: 'custom',
    kex: [
      'curve25519-sha256',
      'curve25519-sha256@libssh.org',
      'ecdh-sha2-nistp256',
      'diffie-hellman-group14-sha256',
      'diffie-hellman-group14-sha1',
      'diffie-hellman-group1-sha1',
    ],
    hostKeys: ['ssh-ed25519', 'rsa-sha2-256', 'rsa-sha2-512', 'ssh-rsa'],
    ciphers: [
      'chacha20-poly1305@openssh.com',
      'aes256-ctr',
      'aes192-ctr',
      'aes128-ctr',
      'aes256-cbc',
      'aes192-cbc',
      'aes128-cbc',
      '3des-cbc',
    ],
    macs: ['hmac-sha2-512', 'hmac-sha2-256', 'hmac-sha1'],
    compression: ['none'],
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A stored record laid over the compatibility preset: each list is the stored list when it
 * is a list, the preset's otherwise; any stored mode text stays.
 */
export function normalizeSshAlgorithms(stored: unknown): SshAlgorithmPreferences {
  const base = compatibilityPreset();
  if (!isRecord(stored)) return base;
  const out = { ...base, ...stored } as SshAlgorithmPreferences & Record<string, unknown>;
  out.mode = typeof stored.mode === 'string' ? stored.mode : base.mode;
  for (const group of SSH_ALGORITHM_GROUPS) {
    const list = stored[group];
    out[group] = Array.isArray(list) ? [...(list as string[])] : base[group];
  }
  return out;
}

/** The text sent as `sshAlgorithmsJson`: null when absent or not serialisable. */
export function sshAlgorithmsJson(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  try {
    const text = JSON.stringify(value);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}
