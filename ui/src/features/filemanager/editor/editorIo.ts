// Reading and saving one remote text file for the editor. Reads take `sftp_read_file` and
// fall back to a shell read; saves upload the new content by SFTP to a temporary beside the
// file (or write it there with shell commands when the upload cannot run), and the finish
// script replaces the file's content only once that temporary is complete and converted.

import i18n from '../../../i18n';
import { execWithExitCode, markedCommand } from '../../file-transfers/remoteShell';
import { normalizeError, type InvokeFn } from '../../file-transfers/sftpPort';
import type { SftpProgressEvent } from '../../file-transfers/folderTransfer';
import { base64ToBytes, bytesToBase64, encodeForSave, type DecodedFile } from './encoding';
import {
  appendChunkCommands,
  cleanupScript,
  finishScript,
  prepareUploadScript,
  readOutputBase64,
  readScript,
  saveTemps,
} from './saveCommands';
import { tw } from '../../../i18n/twins';

export const READ_MAX_BYTES = 5_242_880;
export const EDIT_MAX_BYTES = 3_145_728;
export const COMMAND_TIMEOUT_SECS = 60;
const UPLOAD_WAIT_MS = 120_000;
// The web-view shell's path service: base directory 14 is the application data folder.
const APP_DATA_DIRECTORY = 14;
const STAGING_FOLDER = 'editor-staging';

export type ExecForSession = (sessionId: string, command: string, timeoutSecs: number | null) => Promise<string>;
export type ListenFn = <T>(event: string, callback: (event: { payload: T }) => void) => Promise<() => void>;

export interface EditorIo {
  invoke: InvokeFn;
  listen: ListenFn;
  exec: ExecForSession;
  /** Random token for temporary names. */
  token?: () => string;
}

const randomToken = () => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;

function runner(io: EditorIo, sessionId: string) {
  return (command: string) =>
    execWithExitCode((c, secs) => io.exec(sessionId, c, secs), command, COMMAND_TIMEOUT_SECS, (code) =>
      i18n.t('fileManager.messages.remoteCommandFailed', { code }),
    );
}

export interface ReadResult {
  bytes: Uint8Array;
  truncated: boolean;
}

export async function readRemoteFile(io: EditorIo, sessionId: string, path: string): Promise<ReadResult> {
  try {
    const result = await io.invoke<{ dataBase64?: string; truncated?: boolean }>('sftp_read_file', {
      sessionId,
      path,
      maxBytes: READ_MAX_BYTES,
    });
    return { bytes: base64ToBytes(result?.dataBase64 ?? ''), truncated: !!result?.truncated };
  } catch (raw) {
    console.warn('[editor] sftp_read_file failed, reading through the shell', normalizeError(raw).message);
  }
  const output = await runner(io, sessionId)(readScript(path));
  const bytes = base64ToBytes(readOutputBase64(output));
  // The shell read has no limit of its own; the same cut as the SFTP read applies.
  return bytes.length > READ_MAX_BYTES ? { bytes: bytes.subarray(0, READ_MAX_BYTES), truncated: true } : { bytes, truncated: false };
}

export interface SaveFormat extends Pick<DecodedFile, 'eol' | 'hadBom' | 'rawBom'> {
  encoding: string;
}

/** Waits for the one final progress event of a transfer. */
export function transferFinished(io: Pick<EditorIo, 'listen'>, sessionId: string, opId: string): { done: Promise<void>; stop: () => void } {
  let stop = () => {};
  const done = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(tw('传输超时'))), UPLOAD_WAIT_MS);
    const unlisten = io.listen<SftpProgressEvent>('sftp-progress', ({ payload }) => {
      if (!payload || payload.session_id !== sessionId || payload.op_id !== opId) return;
      if (payload.stage === 'done') resolve();
      else if (payload.stage === 'error') reject(new Error(payload.error || tw('传输失败')));
      else if (payload.stage === 'cancelled') reject(new Error(tw('传输已取消')));
    });
    stop = () => {
      clearTimeout(timer);
      void unlisten.then((fn) => fn()).catch(() => {});
    };
  });
  return { done, stop };
}

async function stageLocally(io: EditorIo, name: string, body: Uint8Array): Promise<string> {
  // The file commands take their flags and base folder under `options`.
  await io.invoke('plugin:fs|mkdir', { path: STAGING_FOLDER, options: { recursive: true, baseDir: APP_DATA_DIRECTORY } });
  // Owner-only and never an existing file (a planted link would be followed otherwise).
  await io.invoke('plugin:fs|write_file', {
    path: `${STAGING_FOLDER}/${name}`, data: Array.from(body), options: { mode: 0o600, createNew: true, baseDir: APP_DATA_DIRECTORY },
  });
  const folder = await io.invoke<string>('plugin:path|resolve_directory', { directory: APP_DATA_DIRECTORY });
  return io.invoke<string>('plugin:path|join', { paths: [folder, STAGING_FOLDER, name] });
}

async function uploadBySftp(io: EditorIo, sessionId: string, remote: string, body: Uint8Array, token: string): Promise<void> {
  const name = `edit-${token}`;
  let staged = false;
  try {
    const local = await stageLocally(io, name, body);
    staged = true;
    const opId = `${Date.now()}_${token}`;
    const watch = transferFinished(io, sessionId, opId);
    try {
      await io.invoke('sftp_upload', { sessionId, localPath: local, remotePath: remote, opId });
      await watch.done;
    } finally {
      watch.stop();
    }
  } finally {
    if (staged) {
      await io.invoke('plugin:fs|remove', { path: `${STAGING_FOLDER}/${name}`, options: { baseDir: APP_DATA_DIRECTORY } }).catch(() => {});
    }
  }
}

/**
 * Writes `text` to `path` in the tab's encoding, mark and line ends. On any failure the file
 * keeps its old content and the failure is raised.
 */
export async function saveRemoteFile(io: EditorIo, sessionId: string, path: string, text: string, format: SaveFormat): Promise<void> {
  const run = runner(io, sessionId);
  const token = (io.token ?? randomToken)();
  const temps = saveTemps(path, token);
  const { body, rawBom } = encodeForSave(text, format);
  const finish = (fromBase64: boolean) =>
    finishScript({ target: path, temps, size: body.length, encoding: format.encoding, rawBom, fromBase64 });
  // The finish script removes its own temporaries, except a complete copy it keeps on purpose.
  let finishing = false;
  try {
    await run(prepareUploadScript(temps));
    let fromBase64 = false;
    try {
      await uploadBySftp(io, sessionId, temps.upload, body, token);
    } catch (raw) {
      console.warn('[editor] upload of the new content failed, writing it through the shell', normalizeError(raw).message);
      for (const command of appendChunkCommands(temps, bytesToBase64(body), markedCommand)) await run(command);
      fromBase64 = true;
    }
    finishing = true;
    await run(finish(fromBase64));
  } catch (raw) {
    if (!finishing) await run(cleanupScript(temps)).catch(() => {});
    throw raw;
  }
}
