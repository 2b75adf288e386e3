// Local files for every screen, in the desktop window and in a browser tab alike. The window
// has the system's file choosers, and the core reads and writes where the user pointed. A
// browser tab has neither: chosen files are uploaded into the core's private staging folder
// first (the core works on those copies, which are removed afterwards), and what the core
// produces is handed to the browser as its own download. The page asks the core once which
// of the two it is; screens only call this module and never know.

import { invoke as bridgeInvoke, serveToken } from './bridge';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface ChooseOptions {
  title?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  /** A folder instead of files. */
  directory?: boolean;
  defaultPath?: string;
}

/** Chosen local paths the core can read. `release` removes the staged copies of a browser choice. */
export interface ChosenPaths {
  paths: string[];
  release(): Promise<void>;
}

export interface ChosenFile {
  name: string;
  bytes: Uint8Array;
}

/**
 * Where the core writes a download, and how it then reaches the user: in the window the
 * folder is the user's and nothing more happens; in a browser it is a staging folder, and
 * `deliver` hands each finished file (a folder as a .tar.gz) to the browser's downloads.
 */
export interface DownloadPlace {
  folder: string;
  /** The user's folder, or null when the browser's downloads take the files. */
  userFolder: string | null;
  deliver(localPath: string, name?: string): Promise<void>;
  /** Removes the staging folder once nothing more is delivered from it (no-op in the window). */
  release(): Promise<void>;
}

export type DownloadKind = 'default' | 'choose' | 'downloads';

export type FilesMode = 'native' | 'browser';

/** Raised when the user cancels a choice the operation cannot go on without. */
export class ChoiceCancelled extends Error {}

/** What this module needs of the page's surroundings (the browser and the core). */
export interface LocalFilesPort {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The browser's file input; null when the user chose nothing. */
  pickFiles(options: { multiple: boolean; directory: boolean; accept: string }): Promise<File[] | null>;
  /** PUTs `file` as the new staged file `path`. */
  upload(path: string, file: Blob): Promise<void>;
  /** Offers a staged file; the address the browser downloads it from. */
  offer(path: string, name: string): Promise<string>;
  /** Starts the browser's download of an address or of bytes held by the page. */
  download(href: string | Blob, name: string): void;
  random(): string;
}

// The tests' dialog answers are native dialogs too: the core says so itself.
interface Capabilities {
  nativeDialogs?: boolean;
  browserFiles?: boolean;
  tray?: boolean;
}

const DOWNLOAD_DIRECTORY = 7; // the path service's "downloads" base directory

function acceptOf(filters: FileFilter[] | undefined): string {
  const exts = (filters ?? []).flatMap((f) => f.extensions).filter((e) => e && e !== '*');
  if ((filters ?? []).some((f) => f.extensions.includes('*'))) return '';
  return exts.map((e) => `.${e}`).join(',');
}

function joinPath(folder: string, ...parts: string[]): string {
  return [folder.replace(/\/+$/, ''), ...parts].join('/');
}

function baseName(path: string): string {
  return path.replace(/\/+$/, '').split('/').pop() || 'file';
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  if (typeof value === 'string') return new TextEncoder().encode(value);
  return new Uint8Array();
}

/** A blob's bytes (through FileReader where the blob has no arrayBuffer of its own). */
export function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

/** The path of a browser file inside a chosen folder ("folder/sub/a.txt"), checked part by part. */
export function relativePathOf(file: File, directory: boolean): string[] {
  const raw = directory ? ((file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name) : file.name;
  const parts = raw.split('/').filter((p) => p !== '');
  if (parts.length === 0 || parts.some((p) => p === '.' || p === '..' || p.includes('\\') || p.includes('\0'))) {
    throw new Error(`Refused file name: ${raw}`);
  }
  return parts;
}

export class LocalFiles {
  private capabilities: Promise<Capabilities> | null = null;

  constructor(private readonly port: LocalFilesPort) {}

  /** Which of the two ways this page takes; asked of the core once. */
  async mode(): Promise<FilesMode> {
    const caps = await this.caps();
    return !caps.nativeDialogs && caps.browserFiles ? 'browser' : 'native';
  }

  /** Whether the window can hide to a tray icon (false in a browser). */
  async hasTray(): Promise<boolean> {
    return (await this.caps()).tray === true;
  }

  private caps(): Promise<Capabilities> {
    if (!this.capabilities) {
      this.capabilities = this.port.invoke<Capabilities>('desktop_capabilities').then(
        (c) => (c && typeof c === 'object' ? c : {}),
        // An older core answers nothing: the window's way, as before.
        () => ({ nativeDialogs: true }),
      );
    }
    return this.capabilities;
  }

  private async nativeOpen(options: ChooseOptions): Promise<string[]> {
    const picked = await this.port.invoke<string | string[] | null>('plugin:dialog|open', {
      options: {
        multiple: !!options.multiple,
        directory: !!options.directory,
        ...(options.title ? { title: options.title } : {}),
        ...(options.filters ? { filters: options.filters } : {}),
        ...(options.defaultPath ? { defaultPath: options.defaultPath } : {}),
      },
    });
    if (!picked) return [];
    return (Array.isArray(picked) ? picked : [picked]).filter((p): p is string => typeof p === 'string' && p !== '');
  }

  /** A folder of the core's private staging area for one operation. */
  private async stagingFolder(work: 'sftp_upload_tmp' | 'browser-downloads', prefix: string): Promise<string> {
    const root = await this.port.invoke<string>('private_work_dir', { name: work });
    const folder = joinPath(root, `${prefix}-${this.port.random()}`);
    await this.port.invoke('plugin:fs|mkdir', { path: folder });
    return folder;
  }

  private removeQuietly(path: string): Promise<void> {
    return this.port.invoke('plugin:fs|remove', { path, options: { recursive: true } }).then(() => {}, () => {});
  }

  /**
   * Files or a folder the core is to read (uploads, ZMODEM). Null when the user chose
   * nothing. In a browser the choice is uploaded into a fresh staging folder first.
   */
  async choosePaths(options: ChooseOptions = {}): Promise<ChosenPaths | null> {
    if ((await this.mode()) === 'native') {
      const paths = await this.nativeOpen(options);
      return paths.length ? { paths, release: async () => {} } : null;
    }
    const directory = !!options.directory;
    const files = await this.port.pickFiles({ multiple: !!options.multiple || directory, directory, accept: acceptOf(options.filters) });
    if (!files || files.length === 0) return null;
    const folder = await this.stagingFolder('sftp_upload_tmp', 'pick');
    const release = () => this.removeQuietly(folder);
    try {
      const top: string[] = [];
      for (const file of files) {
        const parts = relativePathOf(file, directory);
        await this.port.upload(joinPath(folder, ...parts), file);
        const first = joinPath(folder, parts[0]);
        if (!top.includes(first)) top.push(first);
      }
      // A folder choice is its one top folder; a file choice every file.
      return { paths: directory ? top.slice(0, 1) : top, release };
    } catch (error) {
      await release();
      throw error;
    }
  }

  /**
   * A path on this machine the user means (a folder for a setting, a program): only the
   * window's chooser can name one; a browser has none to offer (see `canChoosePaths`).
   */
  async choosePath(options: ChooseOptions = {}): Promise<string | null> {
    if ((await this.mode()) === 'browser') return null;
    const [path] = await this.nativeOpen({ ...options, multiple: false });
    return path ?? null;
  }

  /** Whether `choosePath` can ask the user (the window); a browser tab types paths instead. */
  async canChoosePaths(): Promise<boolean> {
    return (await this.mode()) === 'native';
  }

  /** One file's contents, read by the page (imports). Null when none was chosen. */
  async chooseFile(options: ChooseOptions = {}): Promise<ChosenFile | null> {
    if ((await this.mode()) === 'native') {
      const [path] = await this.nativeOpen({ ...options, multiple: false, directory: false });
      if (!path) return null;
      const bytes = toBytes(await this.port.invoke<unknown>('plugin:fs|read_file', { path }));
      return { name: baseName(path), bytes };
    }
    const files = await this.port.pickFiles({ multiple: false, directory: false, accept: acceptOf(options.filters) });
    const file = files?.[0];
    if (!file) return null;
    return { name: file.name, bytes: await blobBytes(file) };
  }

  async chooseText(options: ChooseOptions = {}): Promise<{ name: string; text: string } | null> {
    const file = await this.chooseFile(options);
    return file && { name: file.name, text: new TextDecoder('utf-8').decode(file.bytes) };
  }

  /**
   * Saves what the page holds (exports): the save dialog and a write in the window, a
   * browser download otherwise. The saved path (the name in a browser), or null when cancelled.
   */
  async saveFile(name: string, data: string | Uint8Array, options: { filters?: FileFilter[]; title?: string; type?: string } = {}): Promise<string | null> {
    const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
    if ((await this.mode()) === 'browser') {
      this.port.download(new Blob([bytes as BlobPart], { type: options.type ?? 'application/octet-stream' }), name);
      return name;
    }
    const path = await this.port.invoke<string | null>('plugin:dialog|save', {
      options: { defaultPath: name, ...(options.filters ? { filters: options.filters } : {}), ...(options.title ? { title: options.title } : {}) },
    });
    if (!path) return null;
    await this.port.invoke('write_file', { path, contents: Array.from(bytes) });
    return path;
  }

  /**
   * Where a download from a server goes. `default`: the download folder of the settings, else
   * one chosen now; `choose`: one chosen now; `downloads`: the user's Downloads folder. In a
   * browser every kind is a fresh staging folder whose files `deliver` hands to the browser.
   * Null when the user cancelled the choice.
   */
  async downloadPlace(kind: DownloadKind, options: { title?: string } = {}): Promise<DownloadPlace | null> {
    if ((await this.mode()) === 'browser') {
      const folder = await this.stagingFolder('browser-downloads', 'dl');
      // What was offered stays until the browser has fetched it (the core removes it then);
      // everything else of the folder goes with the place.
      const offered = new Set<string>();
      return {
        folder,
        userFolder: null,
        deliver: async (localPath, name) => {
          offered.add(await this.deliver(localPath, name));
        },
        release: async () => {
          if (offered.size === 0) return this.removeQuietly(folder);
          const entries = await this.port.invoke<Array<{ name: string }>>('plugin:fs|read_dir', { path: folder }).catch(() => []);
          for (const entry of entries) {
            const path = joinPath(folder, entry.name);
            if (!offered.has(path)) await this.removeQuietly(path);
          }
        },
      };
    }
    let folder: string | null = null;
    if (kind === 'downloads') {
      folder = await this.port.invoke<string>('plugin:path|resolve_directory', { directory: DOWNLOAD_DIRECTORY });
    } else {
      if (kind === 'default') {
        const stored = await this.port.invoke<string | null>('get_setting', { key: 'sftp_download_dir' }).catch(() => null);
        if (typeof stored === 'string' && stored.trim()) folder = stored.trim();
      }
      if (!folder) [folder = null] = await this.nativeOpen({ directory: true, multiple: false, title: options.title });
    }
    if (!folder) return null;
    return { folder, userFolder: folder, deliver: async () => {}, release: async () => {} };
  }

  /**
   * Hands a staged file, or a staged folder packed as .tar.gz, to the browser's downloads;
   * the path that was offered.
   */
  private async deliver(localPath: string, name?: string): Promise<string> {
    let path = localPath;
    let shown = name ?? baseName(localPath);
    const isFolder = await this.port.invoke<boolean>('is_directory', { path: localPath }).catch(() => false);
    if (isFolder) {
      const archive = `${localPath.replace(/\/+$/, '')}.tar.gz`;
      await this.port.invoke('archive_compress_folder', { folderPath: localPath, outputPath: archive, opId: `browser_pack_${this.port.random()}` });
      await this.removeQuietly(localPath);
      path = archive;
      shown = `${shown}.tar.gz`;
    }
    const url = await this.port.offer(path, shown);
    this.port.download(url, shown);
    return path;
  }
}

// ---- the page's own surroundings ---------------------------------------------------------

function pickWithInput(options: { multiple: boolean; directory: boolean; accept: string }): Promise<File[] | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = options.multiple;
    if (options.directory) input.setAttribute('webkitdirectory', '');
    if (options.accept) input.accept = options.accept;
    input.style.display = 'none';
    input.dataset.testid = 'local-file-input';
    let settled = false;
    const finish = (files: File[] | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(files);
    };
    input.addEventListener('change', () => finish(input.files && input.files.length ? Array.from(input.files) : null));
    input.addEventListener('cancel', () => finish(null));
    document.body.appendChild(input);
    input.click();
  });
}

async function fileRequest(url: string, init: RequestInit): Promise<Response> {
  const response = await fetch(url, { ...init, headers: { ...(init.headers ?? {}), 'X-Marvolt-Token': serveToken() } });
  if (!response.ok) throw new Error((await response.text().catch(() => '')) || `${response.status} ${response.statusText}`);
  return response;
}

export const browserPort: LocalFilesPort = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  pickFiles: pickWithInput,
  async upload(path, file) {
    await fileRequest(`/__files/upload?path=${encodeURIComponent(path)}`, { method: 'PUT', body: file });
  },
  async offer(path, name) {
    const response = await fileRequest('/__files/offer', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path, name }),
    });
    const { url } = (await response.json()) as { url: string };
    return url;
  },
  download(href, name) {
    const url = typeof href === 'string' ? href : URL.createObjectURL(href);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.rel = 'noopener';
    document.body.appendChild(a);
    a.click();
    a.remove();
    if (typeof href !== 'string') setTimeout(() => URL.revokeObjectURL(url), 60_000);
  },
  random: () => `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`,
};

/** The page's one instance. */
export const localFiles = new LocalFiles(browserPort);
