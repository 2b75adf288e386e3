// Setting up bash and zsh to report their working directory (OSC 7) after each command:
// the line typed for the running shell, the block appended to the start-up file, the
// diagnosis of a start-up file and its fix, and the parsing of what the shell reports.

import { cleanTerminalText } from '../../file-transfers/remoteShell';
import { usableReportedDir } from '../useSftpDirectory';
import { tw } from '../../../i18n/twins';

export type ShellKind = 'bash' | 'zsh';

export const MARKER_FUNCTION = '__osc7_cwd';

export function rcFile(shell: ShellKind): string {
  return shell === 'bash' ? '~/.bashrc' : '~/.zshrc';
}

/** Typed into the running shell for a one-time set-up. */
export function oneTimeLine(shell: ShellKind): string {
  return shell === 'bash'
    ? `PROMPT_COMMAND='printf "\\033]7;file://%s%s\\033\\\\" "\${HOSTNAME}" "\${PWD}"'`
    : `precmd() { printf "\\033]7;file://%s%s\\033\\\\" "\${HOST}" "\${PWD}" }`;
}

export function permanentBlock(shell: ShellKind): string[] {
  const host = shell === 'bash' ? 'HOSTNAME' : 'HOST';
  return [
    '',
    '# OSC 7 for SFTP directory sync',
    `${MARKER_FUNCTION}() { printf "\\033]7;file://%s%s\\033\\\\" "\${${host}}" "\${PWD}"; }`,
    shell === 'bash' ? `PROMPT_COMMAND="${MARKER_FUNCTION}\${PROMPT_COMMAND:+;$PROMPT_COMMAND}"` : `precmd_functions+=(${MARKER_FUNCTION})`,
  ];
}

/** Appends the block once (a file holding the marker stays as it is) and echoes `added`. */
export function permanentCommand(shell: ShellKind, added: string): string {
  const file = rcFile(shell);
  return [
    `grep -q '${MARKER_FUNCTION}' ${file} 2>/dev/null || cat >> ${file} << 'EOF'`,
    ...permanentBlock(shell),
    'EOF',
    `echo "${added.replace(/["\\$`]/g, '\\$&')} ${file}"`,
  ].join('\n');
}

/** Replaces directly assigned report lines by the block; the old file is kept as file.bak. */
export function upgradeCommand(shell: ShellKind): string {
  const file = rcFile(shell);
  const pattern = shell === 'bash' ? 'PROMPT_COMMAND.*033\\]7' : 'precmd.*033\\]7';
  return ['# 可选：升级 OSC 7 为新格式', `sed -i.bak '/${pattern}/d' ${file} && cat >> ${file} << 'EOF'`, ...permanentBlock(shell), 'EOF'].join('\n');
}

export function readRcCommand(shell: ShellKind): string {
  return `cat ${rcFile(shell)} 2>/dev/null || echo "FILE_NOT_FOUND"`;
}

/** The shell named by "echo $0" ("-zsh" for a login zsh), or null. */
export function detectShell(output: string): ShellKind | null {
  const name = cleanTerminalText(output).trim().replace(/^-/, '');
  if (name.includes('zsh')) return 'zsh';
  if (name.includes('bash')) return 'bash';
  return null;
}

export interface Diagnosis {
  shell: ShellKind;
  file: string;
  content: string;
  issues: string[];
  suggestions: string[];
  fixCommand: string | null;
}

export function diagnose(shell: ShellKind, output: string): Diagnosis {
  const file = rcFile(shell);
  const content = cleanTerminalText(output);
  const issues: string[] = [];
  const suggestions: string[] = [];
  let fixCommand: string | null = null;
  if (content === 'FILE_NOT_FOUND') {
    issues.push(tw('配置文件 {{file}} 不存在', { file }));
    suggestions.push(tw('创建配置文件并添加 OSC 7 配置'));
    return { shell, file, content: '', issues, suggestions, fixCommand };
  }
  const hasNew = content.includes(MARKER_FUNCTION);
  const oldForm = shell === 'bash' ? /PROMPT_COMMAND=.*033\]7/ : /precmd.*033\]7/;
  const hasOld = !hasNew && oldForm.test(content);
  if (!hasNew && !hasOld) {
    issues.push(tw('未找到 OSC 7 目录同步配置'));
    suggestions.push(tw('添加 OSC 7 配置'));
  }
  if (hasOld) {
    issues.push(tw('检测到旧格式的 OSC 7 配置（直接赋值方式）'));
    suggestions.push(tw('建议升级为函数追加方式以便更好地管理'));
    fixCommand = upgradeCommand(shell);
  }
  const plain = content
    .split('\n')
    .filter((line) => /^\s*PROMPT_COMMAND\s*=/.test(line) && !line.includes('${PROMPT_COMMAND') && !line.includes('$PROMPT_COMMAND'));
  if (plain.length > 1) {
    issues.push(tw('发现 {{count}} 处 PROMPT_COMMAND 直接赋值，后面的会覆盖前面的', { count: plain.length }));
    suggestions.push(tw('建议使用追加方式而非直接赋值'));
  }
  if (issues.length === 0) {
    issues.push(tw('配置文件语法正确，可能需要重新加载'));
    suggestions.push(tw('执行 source {{file}} 或重新连接以使配置生效', { file }));
  }
  return { shell, file, content, issues, suggestions, fixCommand };
}

/**
 * A directory a shell reported, when it can be used: absolute and free of control
 * characters (a hostile server could report anything).
 */
export function usableDirectory(raw: unknown): string | null {
  return typeof raw === 'string' ? usableReportedDir(raw.trim()) : null;
}
