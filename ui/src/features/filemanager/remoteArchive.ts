// Packing and unpacking archives on the server with the server's own tools. Every name goes
// to a tool as "./name" (a listed name can never become an option), each tool is tried only
// when `command -v` finds it, and a missing tool ends with a "缺少依赖" text and exit 127.

import { shellQuote } from '../../lib/shellQuote';
import { archiveNameFor, freeName, stripArchiveExtension, type ArchiveFormat } from './names';
import { archiveEntryArg, archiveEntryArgs, tempBeside } from './shellCommands';

export type CompressConflict = 'overwrite' | 'keepBoth' | 'skip';
export type ExtractDirPolicy = 'merge' | 'replace' | 'keepBoth';
export type ExtractFilePolicy = 'overwrite' | 'skip';

export const MISSING_ZIP_TOOL = '缺少依赖: zip/7z/bsdtar/jar/python3（无法在远端创建 zip）';
export const MISSING_UNZIP_TOOL = '缺少依赖: unzip/7z/bsdtar/python3（无法在远端解压 zip）';
export const UNSUPPORTED_ARCHIVE = '不支持的压缩格式，目前仅支持 .zip / .tar / .tar.gz / .tgz';

const has = (tool: string) => `command -v ${tool} >/dev/null 2>&1`;
const missing = (text: string) => `echo ${shellQuote(text)}; exit 127`;
const cdInto = (folder: string) => `cd ${shellQuote(folder || '/')} || exit 1`;

// The Python fall-backs read their program from standard input; names come as arguments
// (never through a newline-separated variable, so a name holding a line break stays one name).
const PY_ZIP = [
  'import os, sys, zipfile',
  'out = sys.argv[1]',
  'with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:',
  '    for src in sys.argv[2:]:',
  '        base = os.path.dirname(os.path.normpath(src))',
  '        if os.path.isdir(src) and not os.path.islink(src):',
  '            for root, dirs, files in os.walk(src):',
  '                for f in files:',
  '                    p = os.path.join(root, f)',
  '                    z.write(p, os.path.relpath(p, base))',
  '        else:',
  '            z.write(src, os.path.relpath(os.path.normpath(src), base))',
  'print("OK")',
].join('\n');

const PY_UNZIP = [
  'import os, sys, zipfile',
  'arc, dest, policy = os.environ["ZIP"], os.environ["DEST"], os.environ["POLICY"]',
  'with zipfile.ZipFile(arc) as z:',
  '    for info in z.infolist():',
  '        name = info.filename',
  '        if name.startswith("/") or ".." in name.replace("\\\\", "/").split("/"):',
  '            continue',
  '        target = os.path.join(dest, name)',
  '        if name.endswith("/"):',
  '            os.makedirs(target, exist_ok=True)',
  '            continue',
  '        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)',
  '        if policy == "skip" and os.path.exists(target):',
  '            continue',
  '        with z.open(info) as r, open(target, "wb") as w:',
  '            w.write(r.read())',
  'print("OK")',
].join('\n');

const PY_END = '__CALVEX_PY__';
const heredoc = (program: string) => `<<'${PY_END}'\n${program}\n${PY_END}`;

/** The command that packs `sources` (names in `folder`) into `archive` there. */
export function compressCommand(folder: string, sources: readonly string[], archive: string, format: ArchiveFormat): string {
  const out = archiveEntryArg(archive);
  const srcs = archiveEntryArgs(sources);
  if (format === 'tar.gz') {
    return [
      cdInto(folder),
      `if ${has('tar')}; then tar -czf ${out} ${srcs} 2>/dev/null || { ${has('gzip')} && tar -cf - ${srcs} | gzip -c > ${out}; }; else ${missing('缺少依赖: tar')}; fi`,
    ].join(' ; ');
  }
  return [
    cdInto(folder),
    [
      `if ${has('zip')}; then zip -r -q ${out} ${srcs}`,
      `elif ${has('7z')}; then 7z a -tzip -y -bd ${out} ${srcs} >/dev/null`,
      `elif ${has('bsdtar')}; then bsdtar -a -cf ${out} ${srcs}`,
      `elif ${has('jar')}; then jar cfM ${out} ${srcs}`,
      `elif ${has('python3')}; then python3 - ${out} ${srcs} ${heredoc(PY_ZIP)}`,
      `else ${missing(MISSING_ZIP_TOOL)}; fi`,
    ].join('\n'),
  ].join(' ; ');
}

/** Removes an existing archive before it is written again. */
export function removeArchiveCommand(folder: string, archive: string): string {
  return `${cdInto(folder)} ; rm -f -- ${shellQuote(archive)}`;
}

export type ArchiveKind = 'zip' | 'tar.gz' | 'tar';
export function archiveKind(name: string): ArchiveKind | null {
  const lower = name.toLowerCase();
  if (lower.endsWith('.zip')) return 'zip';
  if (lower.endsWith('.tar.gz') || lower.endsWith('.tgz')) return 'tar.gz';
  if (lower.endsWith('.tar')) return 'tar';
  return null;
}

/** The unpacking of `archive` into the folder `into` (both names in the current folder). */
function unpackCommand(kind: ArchiveKind, archive: string, into: string, filePolicy: ExtractFilePolicy): string {
  const arc = archiveEntryArg(archive);
  const dir = archiveEntryArg(into);
  const skip = filePolicy === 'skip';
  if (kind === 'tar.gz') {
    return `if ${has('tar')}; then tar -xzf ${arc} -C ${dir} 2>/dev/null || { ${has('gzip')} && gzip -dc ${arc} | tar -xf - -C ${dir}; }; else ${missing('缺少依赖: tar')}; fi`;
  }
  if (kind === 'tar') return `if ${has('tar')}; then tar -xf ${arc} -C ${dir}; else ${missing('缺少依赖: tar')}; fi`;
  return [
    `if ${has('unzip')}; then unzip -q ${skip ? '-n' : '-o'} ${arc} -d ${dir}`,
    `elif ${has('7z')}; then 7z x -y -bd ${skip ? '-aos' : '-aoa'} ${shellQuote(`-o./${into}`)} ${arc} >/dev/null`,
    `elif ${has('bsdtar')}; then bsdtar ${skip ? '--keep-old-files ' : ''}-xf ${arc} -C ${dir}`,
    `elif ${has('python3')}; then ZIP=${arc} DEST=${dir} POLICY=${skip ? 'skip' : 'overwrite'} python3 - ${heredoc(PY_UNZIP)}`,
    skip
      ? `elif ${has('jar')}; then ${missing('缺少支持跳过策略的解压工具（unzip/7z/bsdtar/python3）。当前仅有 jar，不支持跳过。')}`
      : `elif ${has('jar')}; then (cd ${dir} && jar xf ${shellQuote(`../${archive}`)})`,
    skip
      ? `elif ${has('busybox')}; then ${missing('busybox unzip 不保证支持跳过策略；请安装 unzip/7z 或改用覆盖。')}`
      : `elif ${has('busybox')}; then busybox unzip -o ${arc} -d ${dir}`,
    `else ${missing(MISSING_UNZIP_TOOL)}; fi`,
  ].join('\n');
}

export interface ExtractPlan {
  folder: string;
  archive: string;
  target: string;
  /** Replace an existing entry named `target`; the old one goes only once the new one is whole. */
  replaceExisting: boolean;
  filePolicy: ExtractFilePolicy;
  token: string;
}

/** The whole extract command, or null for a name that is no known archive. */
export function extractCommand(plan: ExtractPlan): string | null {
  const kind = archiveKind(plan.archive);
  if (!kind) return null;
  const target = archiveEntryArg(plan.target);
  if (!plan.replaceExisting) {
    return [cdInto(plan.folder), `mkdir -p -- ${target} || exit 1`, unpackCommand(kind, plan.archive, plan.target, plan.filePolicy)].join(' ; ');
  }
  // The new content is unpacked beside the old target first; a failure leaves the old target.
  const stageName = tempBeside(`/${plan.target}`, plan.token).slice(1);
  const stage = archiveEntryArg(stageName);
  return [
    cdInto(plan.folder),
    `rm -rf -- ${stage}`,
    `mkdir -- ${stage} || exit 1`,
    `( ${unpackCommand(kind, plan.archive, stageName, plan.filePolicy)}\n) || { code=$?; rm -rf -- ${stage}; exit $code; }`,
    `rm -rf -- ${target} || { rm -rf -- ${stage}; exit 1; }`,
    `mv -- ${stage} ${target} || exit 1`,
  ].join(' ; ');
}

/** Installs zip and unzip with the first package manager found. */
export function installZipToolsCommand(): string {
  const managers: Array<[string, string]> = [
    ['apt-get', '$SUDO apt-get update -y && $SUDO apt-get install -y zip unzip'],
    ['dnf', '$SUDO dnf install -y zip unzip'],
    ['yum', '$SUDO yum install -y zip unzip'],
    ['apk', '$SUDO apk add --no-cache zip unzip'],
    ['pacman', '$SUDO pacman -Sy --noconfirm zip unzip'],
    ['zypper', '$SUDO zypper -n in zip unzip'],
  ];
  return [
    `SUDO=""`,
    `if ${has('sudo')}; then SUDO="sudo"; fi`,
    ...managers.map(([tool, run]) => `if ${has(tool)}; then ${run}; exit $?; fi`),
    `echo "未检测到常见包管理器，无法自动安装。"`,
    'exit 2',
  ].join(' ; ');
}

/** The name `openCompress` proposes and the final archive name with the conflict policy applied. */
export function compressTarget(
  name: string,
  format: ArchiveFormat,
  policy: CompressConflict,
  existing: readonly string[],
): { archive: string; exists: boolean; skip: boolean } {
  let archive = archiveNameFor(name.trim(), format);
  const exists = existing.includes(archive);
  if (exists && policy === 'skip') return { archive, exists, skip: true };
  if (exists && policy === 'keepBoth') return { archive: freeName(archive, existing), exists: false, skip: false };
  return { archive, exists, skip: false };
}

export function extractTargetName(name: string, archive: string): string {
  const trimmed = name.trim();
  if (trimmed !== archive) return trimmed;
  return stripArchiveExtension(archive) || 'extracted';
}

export function proposedExtractName(archive: string): string {
  return stripArchiveExtension(archive) || 'extracted';
}

export type { ArchiveFormat };
