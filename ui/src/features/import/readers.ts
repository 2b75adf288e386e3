// From the files the user gave (or the ~/.ssh folder) to import entries, per source.
import { invoke } from '../../lib/bridge';
import { logger } from '../../lib/logger';
import { parseHostsCsv } from './csv';
import { decodeUtf8OrGbk, decodeUtf8OrUtf16le } from './decode';
import { dedupeByEndpoint, joinPath, parseKnownHosts, parsePickedSshFolder, parseSshConfig, resolveIdentityPath } from './openssh';
import { parseFinalShell, parseMobaXterm, parsePuttyReg, parseSecureCrt, parseXterminal } from './sessions';
import { ImportError, type ImportEntry, type ImportSource } from './types';
import { parseXts } from './xshell';

export interface SourceSpec {
  titleKey: string;
  accept: string;
  multiple?: boolean;
  folder?: boolean;
  /** The message for a file of the wrong kind, when the source refuses other files. */
  refuse?: { test: RegExp; message: string };
}

export const SOURCES: Record<ImportSource, SourceSpec> = {
  xshell: { titleKey: 'fromXshell', accept: '.xts', refuse: { test: /\.xts$/i, message: '仅支持 .xts 文件' } },
  finalshell: { titleKey: 'fromFinalshell', accept: '.json', multiple: true, folder: true },
  securecrt: { titleKey: 'fromSecurecrt', accept: '.xml', refuse: { test: /\.xml$/i, message: 'Only .xml files are supported' } },
  mobaxterm: { titleKey: 'fromMobaxterm', accept: '.mxtsessions', refuse: { test: /\.mxtsessions$/i, message: '仅支持 .mxtsessions 文件' } },
  xterminal: { titleKey: 'fromXterminal', accept: '.json' },
  putty: { titleKey: 'fromPutty', accept: '.reg' },
  ssh: { titleKey: 'fromSsh', accept: '', multiple: true, folder: true },
  csv: { titleKey: 'fromCsv', accept: '.csv,.txt', refuse: { test: /\.(csv|txt)$/i, message: 'Please upload a .csv format file' } },
};

async function bytesOf(file: File): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

function relativePath(file: File): string {
  return (file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name;
}

/** Parses the files given for a source; `parseFailedText` prefixes PuTTY failures. */
export async function readSource(source: ImportSource, files: File[], parseFailedText = 'Parsing Failed'): Promise<ImportEntry[]> {
  const spec = SOURCES[source];
  if (files.length === 0) throw new ImportError('No file');
  if (spec.refuse && !spec.refuse.test.test(files[0].name)) throw new ImportError(spec.refuse.message);
  const first = files[0];
  switch (source) {
    case 'xshell':
      return parseXts(await bytesOf(first), (m) => logger.warn('[import] xshell', m));
    case 'finalshell': {
      const texts = [];
      for (const file of files) {
        if (!file.name.toLowerCase().endsWith('.json')) continue;
        try {
          texts.push({ path: relativePath(file), text: await file.text() });
        } catch {
          throw new ImportError('读取文件失败');
        }
      }
      return parseFinalShell(texts);
    }
    case 'securecrt':
      return parseSecureCrt(await first.text());
    case 'mobaxterm':
      return parseMobaXterm(decodeUtf8OrGbk(await bytesOf(first)));
    case 'xterminal':
      return parseXterminal(decodeUtf8OrGbk(await bytesOf(first)));
    case 'putty': {
      let entries: ImportEntry[];
      try {
        entries = parsePuttyReg(decodeUtf8OrUtf16le(await bytesOf(first)));
      } catch (error) {
        throw new ImportError(`${parseFailedText}: ${(error as Error).message}`);
      }
      if (entries.length === 0) throw new ImportError('No valid host configurations found');
      return entries;
    }
    case 'ssh': {
      const entries = await parsePickedSshFolder(
        files.map((f) => ({ path: relativePath(f).split('/').slice(files.some((x) => relativePath(x).includes('/')) ? 1 : 0).join('/') || f.name, text: () => f.text() })),
      );
      if (entries.length === 0) throw new ImportError('No valid host configurations found');
      return entries;
    }
    case 'csv':
      return parseHostsCsv(await first.text());
    default:
      return [];
  }
}

/** The ~/.ssh folder could not be found (the dialog then offers to choose one by hand). */
export class SshFolderMissing extends ImportError {
  constructor() {
    super('~/.ssh directory not found');
  }
}

async function readText(path: string): Promise<string | null> {
  try {
    return await invoke<string>('read_text_file', { path });
  } catch {
    return null;
  }
}

async function listFolder(path: string): Promise<Array<{ name: string; isDirectory: boolean }> | null> {
  try {
    const entries = await invoke<Array<{ name: string; isDirectory?: boolean; isDir?: boolean }>>('plugin:fs|read_dir', { path });
    return (entries ?? []).map((e) => ({ name: e.name, isDirectory: !!(e.isDirectory ?? e.isDir) }));
  } catch {
    return null;
  }
}

async function homeFolder(): Promise<string | null> {
  for (const name of ['HOME', 'USERPROFILE']) {
    try {
      const value = await invoke<string | null>('get_env_var', { name });
      if (value) return value;
    } catch {
      // try the next one
    }
  }
  return null;
}

/**
 * Scans ~/.ssh: every configuration file (and config.d), then known_hosts, de-duplicated
 * by address and port. Where the shell cannot list folders, the usual names are read.
 */
export async function scanSshFolder(): Promise<ImportEntry[]> {
  const home = await homeFolder();
  if (!home) throw new SshFolderMissing();
  const folder = joinPath(home, '.ssh');
  const listed = await listFolder(folder);
  const configs: Array<{ path: string; dir: string }> = [];
  if (listed) {
    for (const entry of listed) {
      if (entry.name.startsWith('.')) continue;
      if (!entry.isDirectory && entry.name.startsWith('config')) configs.push({ path: joinPath(folder, entry.name), dir: folder });
      if (entry.isDirectory && entry.name === 'config.d') {
        const sub = joinPath(folder, 'config.d');
        for (const inner of (await listFolder(sub)) ?? []) {
          if (!inner.isDirectory && !inner.name.startsWith('.')) configs.push({ path: joinPath(sub, inner.name), dir: sub });
        }
      }
    }
  } else {
    configs.push({ path: joinPath(folder, 'config'), dir: folder });
  }
  const knownHosts = await readText(joinPath(folder, 'known_hosts'));
  const entries: ImportEntry[] = [];
  let found = knownHosts !== null;
  for (const config of configs) {
    const text = await readText(config.path);
    if (text === null) continue;
    found = true;
    if (!text.includes('Host ') && !text.includes('host ')) continue;
    entries.push(
      ...(await parseSshConfig(text, { readIdentity: (value) => readText(resolveIdentityPath(value, home, config.dir)) })),
    );
  }
  if (!listed && !found) throw new SshFolderMissing();
  if (knownHosts) entries.push(...parseKnownHosts(knownHosts));
  const unique = dedupeByEndpoint(entries);
  if (unique.length === 0) throw new ImportError('No valid host configurations found');
  return unique;
}
