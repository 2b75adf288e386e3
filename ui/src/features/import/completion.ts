// What each source's entries get before they become hosts, and the conversion of an
// entry into the create input the store's import sends.
import type { AuthMethod, CreateHostInput, HostProtocol, OsType } from '../../models/records';
import { SSH_CONFIG_DESCRIPTION, SSH_CONFIG_GROUP } from './openssh';
import type { ImportEntry, ImportSource } from './types';

const isMissing = (v: unknown) => v === undefined || v === null || v === '';

export function completeEntries(source: ImportSource, entries: ImportEntry[]): ImportEntry[] {
  return entries.map((entry) => {
    switch (source) {
      case 'finalshell':
      case 'mobaxterm':
        return { ...entry, authMethod: 'PASSWORD' };
      case 'securecrt':
        return { ...entry, authMethod: 'PASSWORD', protocol: 'SSH' };
      case 'xterminal':
        return { ...entry, authMethod: 'PASSWORD', tags: [], osType: 'linux' };
      case 'ssh':
        return {
          ...entry,
          password: '',
          protocol: 'SSH',
          group: SSH_CONFIG_GROUP,
          tags: [],
          osType: 'linux',
          port: isMissing(entry.port) ? 22 : entry.port,
          username: entry.username ?? '',
          authMethod: isMissing(entry.authMethod) ? 'PASSWORD' : entry.authMethod,
          description: isMissing(entry.description) ? SSH_CONFIG_DESCRIPTION : entry.description,
        };
      case 'csv':
        return {
          ...entry,
          port: isMissing(entry.port) ? 22 : entry.port,
          username: entry.username ?? '',
          password: entry.password ?? '',
          authMethod: isMissing(entry.authMethod) ? 'PASSWORD' : entry.authMethod,
          protocol: isMissing(entry.protocol) ? 'SSH' : entry.protocol,
          tags: entry.tags ?? [],
          description: isMissing(entry.description) ? 'Imported from CSV' : entry.description,
          osType: isMissing(entry.osType) ? 'linux' : entry.osType,
          group: entry.group ?? '',
        };
      default:
        return entry;
    }
  });
}

const PROTOCOLS: HostProtocol[] = ['SSH', 'RDP', 'VNC', 'TELNET', 'SERIAL'];
const METHODS: AuthMethod[] = ['PASSWORD', 'KEY', 'INTERACTIVE', 'KEY_MFA', 'PASSWORD_MFA', 'PASSWORD_MFA_COMBINED', 'NONE'];

/** The page's mapping of OS names onto the record's values (anything unknown is "other"). */
export function toOsType(value: string | undefined | null): OsType {
  switch (value) {
    case 'linux':
    case 'Linux':
      return 'linux';
    case 'windows':
    case 'Windows':
      return 'windows';
    case 'macos':
    case 'Macos':
    case 'macOS':
      return 'macos';
    case 'network':
    case 'Network':
      return 'network';
    default:
      return 'other';
  }
}

/** The store's reading of an OS name: lenient about case and spelling, empty is Linux. */
export function normalizeOsType(value: string | undefined | null): OsType {
  const v = String(value ?? '').trim().toLowerCase();
  if (v === '' || v === 'linux') return 'linux';
  if (v === 'windows') return 'windows';
  if (v === 'macos' || v === 'mac os' || v === 'darwin') return 'macos';
  if (v === 'network' || v === 'network device') return 'network';
  return 'other';
}

const orNull = (v: string | undefined | null) => (v === undefined || v === null || v === '' ? null : v);

/** The create input for one import entry: only the imported fields, the rest native defaults. */
export function entryToCreateInput(entry: ImportEntry): CreateHostInput {
  const protocol = PROTOCOLS.includes(String(entry.protocol).toUpperCase() as HostProtocol)
    ? (String(entry.protocol).toUpperCase() as HostProtocol)
    : 'SSH';
  const method = String(entry.authMethod ?? 'PASSWORD').toUpperCase() as AuthMethod;
  return {
    name: entry.name,
    protocol,
    ip: entry.ip,
    port: entry.port,
    username: entry.username ?? '',
    authMethod: protocol === 'RDP' ? 'PASSWORD' : METHODS.includes(method) ? method : 'PASSWORD',
    password: orNull(entry.password),
    privateKey: orNull(entry.privateKey),
    passphrase: orNull(entry.passphrase),
    certificate: null,
    proxy: null,
    group: entry.group ?? '',
    tags: entry.tags ?? [],
    description: orNull(entry.description),
    osType: normalizeOsType(entry.osType),
    osDistribution: null,
    credentialId: null,
    encoding: 'UTF-8',
  };
}
