// The configuration export of the Basic tab: the store's data without any secret field.

export const EXPORT_NOTE =
  'Sensitive fields such as passwords, private keys, passphrases, certificates, tokens and credential references are intentionally excluded.';

const SECRET_PARTS = ['password', 'passphrase', 'privatekey', 'certificate', 'secret', 'token'];
const SECRET_NAMES = new Set(['credentialid', 'credentials']);

/** Whether a field of this name is left out of the export. */
export function isSecretField(name: string): boolean {
  const key = name.replace(/[\s_-]/g, '').toLowerCase();
  return SECRET_NAMES.has(key) || SECRET_PARTS.some((part) => key.includes(part));
}

/** The value with every secret field dropped, at every depth. */
export function redact(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, v] of Object.entries(value as Record<string, unknown>)) if (!isSecretField(key)) out[key] = redact(v);
    return out;
  }
  return value;
}

export interface ExportSources {
  hosts: unknown;
  tags: unknown;
  groups: unknown;
  terminalThemeId: unknown;
  shortcuts: unknown;
  terminalShortcuts: unknown;
  terminalSettings: unknown;
  generalSettings: unknown;
  exportSettings: unknown;
  notes: unknown;
  noteGroups: unknown;
  snippets: unknown;
  snippetGroups: unknown;
}

export function buildConfigExport(s: ExportSources, now: Date = new Date()): string {
  const data = {
    hosts: s.hosts,
    tags: s.tags,
    groups: s.groups,
    terminalThemeId: s.terminalThemeId,
    shortcuts: s.shortcuts,
    terminalShortcuts: s.terminalShortcuts,
    terminalSettings: s.terminalSettings,
    generalSettings: s.generalSettings,
    exportSettings: s.exportSettings,
    notes: s.notes,
    noteGroups: s.noteGroups,
    snippets: s.snippets,
    snippetGroups: s.snippetGroups,
  };
  const file = { schemaVersion: 1, app: 'Marvolt', exportedAt: now.toISOString(), secretsExcluded: true, note: EXPORT_NOTE, data: redact(data) };
  return JSON.stringify(file, null, 2);
}

/** calvex_config_backup_2026-01-31T08-05-09.json */
export function exportFileName(now: Date = new Date()): string {
  return `calvex_config_backup_${now.toISOString().replace(/[:.]/g, '-').slice(0, 19)}.json`;
}
