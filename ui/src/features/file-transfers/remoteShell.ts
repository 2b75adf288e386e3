// Remote shell texts of the folder transfers: the exit-code marker of commands run through
// `sh -lc`, and the staging script that unpacks an uploaded archive on the server. The
// quoting is the page's one helper, re-exported for the file manager.
import { shellQuote } from '../../lib/shellQuote';
import { tw } from '../../i18n/twins';

export { shellQuote };

export const EXIT_MARKER = '__CALVEX_EXIT_CODE__:';
export const UPLOAD_ROOT_MARKER = '__MARVOLT_FOLDER_UPLOAD_ROOT__=';
export const DEFAULT_EXEC_TIMEOUT_SECS = 300;

/** Removes terminal escape sequences and control characters a login shell may print. */
export function cleanTerminalText(text: string): string {
  return text
    .replace(/\x1b\][0-9;]*[^\x07\x1b]*(?:\x07|\x1b\\)/g, '')
    .replace(/\]133;[A-Z]/g, '')
    .replace(/\x1b\[[0-9;]*[A-Za-z]/g, '')
    .replace(/\x1b[^[\]]/g, '')
    .replace(/[\x00-\x08\x0b\x0c\x0e-\x1f]/g, '')
    .trim();
}

/** The output before the last exit marker and the code after it (0 without a marker). */
export function parseExitMarker(raw: string): { output: string; code: number } {
  const text = cleanTerminalText(raw);
  const at = text.lastIndexOf(EXIT_MARKER);
  if (at < 0) return { output: text.trimEnd(), code: 0 };
  const digits = /\d+/.exec(text.slice(at + EXIT_MARKER.length));
  return { output: text.slice(0, at).trimEnd(), code: digits ? Number(digits[0]) : 0 };
}

export type ExecFn = (command: string, timeoutSecs: number | null) => Promise<string>;

/** `command` under `sh -lc`, printing the exit-code marker after it. */
export function markedCommand(command: string): string {
  return `sh -lc ${shellQuote(`(${command}) ; code=$?; echo ${EXIT_MARKER}$code; exit $code`)}`;
}

/** Runs `command` under `sh -lc` and fails with its output when it exits non-zero. */
export async function execWithExitCode(
  exec: ExecFn,
  command: string,
  timeoutSecs: number = DEFAULT_EXEC_TIMEOUT_SECS,
  silentFailure: (code: number) => string = (code) => tw('远端命令失败（exit {{code}}）', { code }),
): Promise<string> {
  const raw = await exec(markedCommand(command), timeoutSecs);
  const { output, code } = parseExitMarker(typeof raw === 'string' ? raw : String(raw ?? ''));
  if (code !== 0) throw new Error(output || silentFailure(code));
  return output;
}

/** The staging folder of an upload, a plain name built from the operation id. */
export function stagingFolderName(opId: string): string {
  const safe = opId.replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 96);
  return `.marvolt_extract_${safe || 'upload'}`;
}

/**
 * Unpacks `archive` into a fresh staging folder inside `remoteDir`, moves its root folder
 * `folderName` to a free name there (the name, else name_1 … name_1000), removes the
 * staging folder and the archive, and prints the chosen name after the marker. A failing
 * step removes the staging folder and leaves the archive.
 */
export function buildExtractScript(remoteDir: string, archive: string, folderName: string, opId: string): string {
  return [
    `cd ${shellQuote(remoteDir)} || exit 1`,
    `stage=${shellQuote(stagingFolderName(opId))}`,
    `base=${shellQuote(folderName)}`,
    `archive=${shellQuote(archive)}`,
    'rm -rf "$stage"',
    'mkdir "$stage" || exit 1',
    'cleanup() { status=$?; if [ "$status" -ne 0 ]; then rm -rf "$stage"; fi; exit "$status"; }',
    'trap cleanup EXIT HUP INT TERM',
    'tar --no-same-owner -xzf "$archive" -C "$stage" || exit 1',
    'if [ ! -d "$stage/$base" ]; then echo "Archive missing expected root directory: $base" >&2; exit 1; fi',
    'candidate=$base',
    'suffix=0',
    'while [ -e "$candidate" ] || [ -L "$candidate" ]; do',
    '  suffix=$((suffix + 1))',
    '  if [ "$suffix" -gt 1000 ]; then echo "Too many conflicting target names for $base" >&2; exit 1; fi',
    '  candidate="${base}_$suffix"',
    'done',
    'mv "$stage/$base" "./$candidate" || exit 1',
    'rmdir "$stage" 2>/dev/null || rm -rf "$stage"',
    'rm -f "$archive"',
    'trap - EXIT HUP INT TERM',
    `printf '%s%s\\n' ${shellQuote(UPLOAD_ROOT_MARKER)} "$candidate"`,
  ].join('\n');
}

/** The archive's name inside the private folder a folder download packs into. */
export const REMOTE_ARCHIVE_FILE = 'folder.tar.gz';

/**
 * Packs `folderName` of `parent` into REMOTE_ARCHIVE_FILE inside a new private folder
 * (`mktemp -d`: mode 0700, an unpredictable name in the server's temporary folder) and
 * prints that folder. The entry goes to tar as "./name", so no name becomes an option; a
 * failing tar removes the folder and exits with tar's status.
 */
export function buildCompressScript(parent: string, folderName: string): string {
  return [
    'd=$(mktemp -d) || exit 1',
    `if cd ${shellQuote(parent)} && tar -czf "$d/${REMOTE_ARCHIVE_FILE}" ${shellQuote(`./${folderName}`)}; then`,
    `  printf '%s\\n' "$d"`,
    'else',
    '  status=$?; rm -rf -- "$d"; exit "$status"',
    'fi',
  ].join('\n');
}

/** The folder the compress script printed: its last line, when an absolute path. */
export function parseCompressFolder(output: string): string | null {
  const lines = output.split('\n').map((line) => line.trim()).filter(Boolean);
  const last = lines[lines.length - 1] ?? '';
  return last.startsWith('/') && !last.includes('\0') ? last : null;
}

/** The folder name the staging script printed, or `fallback`. */
export function parseUploadRoot(output: string, fallback: string): string {
  const at = output.lastIndexOf(UPLOAD_ROOT_MARKER);
  if (at < 0) return fallback;
  const rest = output.slice(at + UPLOAD_ROOT_MARKER.length);
  const line = rest.split('\n', 1)[0].trim();
  return line || fallback;
}
