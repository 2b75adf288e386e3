// Compress and extract on the server from the archive dialog, with the offer to install the
// zip tools when none is there.

import { useCallback, useState } from 'react';
import type { SftpEntry } from '../../models/records';
import { normalizeError } from '../file-transfers/sftpPort';
import type { ArchiveFormat } from './names';
import {
  compressCommand,
  compressTarget,
  extractCommand,
  extractTargetName,
  installZipToolsCommand,
  proposedExtractName,
  removeArchiveCommand,
  UNSUPPORTED_ARCHIVE,
  type CompressConflict,
  type ExtractDirPolicy,
  type ExtractFilePolicy,
} from './remoteArchive';
import { archiveNameFor, freeName } from './names';
import { tw } from '../../i18n/twins';

export type ShowFn = (text: string, kind: 'success' | 'error' | 'info') => void;
export interface ConfirmOptions {
  title: string;
  description: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}
export type ConfirmFn = (options: ConfirmOptions) => Promise<boolean>;
/** Runs a shell command on the server; fails with its output on a non-zero exit. */
export type RunShFn = (command: string, timeoutSecs: number) => Promise<string>;

export interface ArchiveDeps {
  run: RunShFn;
  show: ShowFn;
  refresh: () => void;
  confirm: ConfirmFn;
  token?: () => string;
}

export class ArchiveError extends Error {}

function needsZipTools(message: string, mode: 'compress' | 'extract'): boolean {
  if (mode === 'compress') return message.includes('缺少依赖') && (message.includes('创建 zip') || message.includes('zip/'));
  return message.includes('缺少') && message.includes('解压') && message.includes('zip');
}

/** Runs `command`; a missing zip tool offers the install and then one more try. */
async function runWithInstallOffer(deps: ArchiveDeps, command: string, mode: 'compress' | 'extract', isZip: boolean): Promise<void> {
  try {
    await deps.run(command, 600);
    return;
  } catch (raw) {
    const failure = normalizeError(raw);
    if (!isZip || !needsZipTools(failure.message, mode)) throw failure;
    const lines =
      mode === 'compress'
        ? [tw('远端没有可用的 zip 工具（zip/7z/bsdtar/jar/python3）。'), tw('是否尝试安装 zip/unzip？（需要远端有包管理器且具备权限）')]
        : [tw('远端缺少可用的 zip 解压工具，或当前策略需要更强的工具支持。'), tw('是否尝试安装 unzip/zip？（需要远端有包管理器且具备权限）')];
    const accepted = await deps.confirm({
      title: mode === 'compress' ? tw('远端缺少压缩工具') : tw('远端缺少解压工具'),
      description: lines.join('\n'),
      confirmText: tw('尝试安装'),
      cancelText: tw('不安装'),
    });
    if (!accepted) throw failure;
    try {
      await deps.run(installZipToolsCommand(), 1200);
    } catch (installRaw) {
      deps.show(tw('工具安装失败: {{error}}', { error: normalizeError(installRaw).message }), 'error');
      throw failure;
    }
    await deps.run(command, 600);
  }
}

export interface CompressRequest {
  entry: Pick<SftpEntry, 'name'>;
  sourceNames?: readonly string[];
  name: string;
  format?: ArchiveFormat;
  conflictPolicy?: CompressConflict;
  cwd: string;
  existingNames: readonly string[];
}

export async function compress(deps: ArchiveDeps, req: CompressRequest): Promise<void> {
  const sources = req.sourceNames && req.sourceNames.length > 0 ? [...req.sourceNames] : req.entry.name ? [req.entry.name] : [];
  if (sources.length === 0) {
    deps.show(tw('未找到可压缩的项目'), 'error');
    throw new ArchiveError(tw('未找到可压缩的项目'));
  }
  const format = req.format ?? 'tar.gz';
  const target = compressTarget(req.name, format, req.conflictPolicy ?? 'overwrite', req.existingNames);
  if (target.skip) {
    deps.show(tw('已存在同名压缩包，已跳过'), 'success');
    return;
  }
  try {
    if (target.exists) await deps.run(removeArchiveCommand(req.cwd, target.archive), 120);
    await runWithInstallOffer(deps, compressCommand(req.cwd, sources, target.archive, format), 'compress', format === 'zip');
  } catch (raw) {
    const message = normalizeError(raw).message;
    deps.show(tw('压缩失败: {{error}}', { error: tw(message) }), 'error');
    throw new ArchiveError(message);
  }
  deps.show(tw('压缩完成'), 'success');
  deps.refresh();
}

export interface ExtractRequest {
  entry: Pick<SftpEntry, 'name'>;
  name: string;
  dirPolicy?: ExtractDirPolicy;
  filePolicy?: ExtractFilePolicy;
  cwd: string;
  existingNames: readonly string[];
  entries: readonly Pick<SftpEntry, 'name' | 'kind'>[];
}

export async function extract(deps: ArchiveDeps, req: ExtractRequest): Promise<void> {
  const fail = (message: string): never => {
    deps.show(tw('解压失败: {{error}}', { error: tw(message) }), 'error');
    throw new ArchiveError(message);
  };
  let target = extractTargetName(req.name, req.entry.name);
  const dirPolicy = req.dirPolicy ?? 'merge';
  const existing = req.entries.find((e) => e.name === target);
  let replace = false;
  if (existing) {
    if (dirPolicy === 'keepBoth') {
      target = freeName(target, req.existingNames);
    } else if (dirPolicy === 'replace') {
      const isFile = existing.kind !== 'folder';
      const ok = await deps.confirm({
        title: tw('替换目标'),
        description: isFile
          ? tw('目标名称已存在且为文件：{{target}}\n继续将删除该文件并创建同名目录。', { target })
          : tw('目标目录已存在：{{target}}\n继续将删除该目录下已有内容。', { target }),
        confirmText: tw('删除并继续'),
        cancelText: tw('取消'),
        danger: true,
      });
      if (!ok) fail(tw('已取消'));
      replace = true;
    } else if (existing.kind !== 'folder') {
      fail(tw('目标名称已存在且为文件：{{target}}。请选择"替换"或"保留两者"。', { target }));
    }
  }
  const command = extractCommand({
    folder: req.cwd,
    archive: req.entry.name,
    target,
    replaceExisting: replace,
    filePolicy: req.filePolicy ?? 'overwrite',
    token: (deps.token ?? (() => Date.now().toString(36)))(),
  });
  if (!command) fail(UNSUPPORTED_ARCHIVE);
  try {
    await runWithInstallOffer(deps, command!, 'extract', req.entry.name.toLowerCase().endsWith('.zip'));
  } catch (raw) {
    fail(normalizeError(raw).message);
  }
  deps.show(tw('解压完成'), 'success');
  deps.refresh();
}

export interface ArchiveModal {
  mode: 'compress' | 'extract';
  entry: SftpEntry;
  sources: string[];
  defaultName: string;
}

export interface ArchiveForm {
  name: string;
  format?: ArchiveFormat;
  compressConflictPolicy?: CompressConflict;
  extractDirPolicy?: ExtractDirPolicy;
  extractFilePolicy?: ExtractFilePolicy;
}

export function useRemoteArchive(deps: ArchiveDeps) {
  const [archiveModal, setArchiveModal] = useState<ArchiveModal | null>(null);
  const openCompress = useCallback((entry: SftpEntry, sources: string[] = []) => {
    setArchiveModal({ mode: 'compress', entry, sources, defaultName: archiveNameFor(entry.name, 'tar.gz') });
  }, []);
  const openExtract = useCallback((entry: SftpEntry) => {
    setArchiveModal({ mode: 'extract', entry, sources: [], defaultName: proposedExtractName(entry.name) });
  }, []);
  const closeArchiveModal = useCallback(() => setArchiveModal(null), []);
  const handleArchiveSubmit = useCallback(
    async (form: ArchiveForm, folder: string, entries: readonly SftpEntry[]) => {
      if (!archiveModal) return;
      const cwd = folder || '/';
      const existingNames = entries.map((e) => e.name);
      if (archiveModal.mode === 'compress') {
        await compress(deps, {
          entry: archiveModal.entry,
          sourceNames: archiveModal.sources,
          name: form.name,
          format: form.format ?? 'tar.gz',
          conflictPolicy: form.compressConflictPolicy ?? 'overwrite',
          cwd,
          existingNames,
        });
      } else {
        await extract(deps, {
          entry: archiveModal.entry,
          name: form.name,
          dirPolicy: form.extractDirPolicy ?? 'merge',
          filePolicy: form.extractFilePolicy ?? 'overwrite',
          cwd,
          existingNames,
          entries,
        });
      }
    },
    [archiveModal, deps],
  );
  return { archiveModal, openCompress, openExtract, closeArchiveModal, handleArchiveSubmit };
}
